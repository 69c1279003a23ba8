// Debugging aid: shows an array of samples as a line graph by writing a data
// file and a gnuplot script into the current working directory and starting
// gnuplot on them. Blocks for file writing and process start-up, so never call
// it from the audio thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DebugPlotter
{
public:
    // Writes "debug_data.tmp" (one "index value" line per value) and
    // "plot_script.gnu", then starts "gnuplot plot_script.gnu" in the
    // background without waiting for it. A gnuplot that cannot be started is
    // reported on standard error.
    static void plot(const std::vector<float>& values, const std::string& title, const std::string& xLabel,
                     const std::string& yLabel);
};

// Exported from the plug-in library (symbol version VERS_1.0) so that code
// outside it can plot any float array: plots `count` values titled "Debug
// Plot". A count of 0 or less, or a null pointer, plots nothing but still
// starts gnuplot on an empty data file.
extern "C" __attribute__((visibility("default"))) void plotArray(const float* values, int32_t count);
