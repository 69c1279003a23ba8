// The finite-output check: after each block, PluginInstance looks at what the
// plug-in wrote (its audio outputs over the block's frames and its control
// outputs) and notes every block that holds a NaN or an infinity. With the NaN
// fill (InstanceOptions::nanFill, on by default) every output starts the block
// as NaN, so a block the plug-in did not write - because run failed and the
// framework swallowed the exception - shows here instead of passing as silence.
//
// Like the real-time check it counts for the whole program between Reset and
// Snapshot, so a check can wrap code that makes its own instances.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::host::finite {

struct Report
{
    std::uint64_t blocks = 0;  // blocks with a non-finite output
    std::string first;         // the first of them: plug-in, port and block
};

void Reset();
Report Snapshot();

// Called by PluginInstance after a block with a non-finite output.
void Note(const std::string& where);

}  // namespace vorn::host::finite
