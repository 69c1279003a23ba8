// vornhost's tools for WAV files: a test signal, a file's shape and levels,
// two files compared, and the level lines of a run.
#pragma once

#include <string>

#include "testhost/WavFile.h"

namespace vorn::host::cli {

int MakeTestWav(const std::string& path, int channels, double seconds, double rate, SampleFormat format);

// Two files agree when they have the same shape and no sample differs by more
// than the tolerance; the largest difference is printed either way.
int CompareWavs(const std::string& pathA, const std::string& pathB, double tolerance);

int WavInfo(const std::string& path);

void PrintLevels(const std::string& what, const Levels& l);

}  // namespace vorn::host::cli
