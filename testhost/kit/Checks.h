// The checks every plug-in's host test runs on a scripted run of its own: one
// input, control moves and requests through an instance made with the given
// options in the given host. Each check also requires finite output.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "testhost/PluginInstance.h"
#include "testhost/kit/Bundles.h"

namespace vorn::test {

// A plug-in's scripted run: returns its (first) audio output and, when asked,
// how many notifications it sent.
using ScriptedRun =
    std::function<std::vector<float>(const host::InstanceOptions&, host::Host&, std::size_t* notifications)>;

// The host modes real hosts use (in-place buffers, ports connected after
// activation, atom ports left unconnected, map only with a NULL feature entry)
// give the same samples as the plain run; without atom ports nothing is sent.
// Returns how many notifications the plain run sent, for a plug-in whose test
// wants the unconnected-atom mode to mean something (a script that sends).
std::size_t ExpectHostModesGiveTheSameOutput(const ScriptedRun& run, const host::InstanceOptions& options,
                                             host::Host& host = MainHost());

// The x86-64-v3 and baseline libraries give the same samples (within 1e-6).
void ExpectBothBuildsGiveTheSameOutput(const ScriptedRun& run, const host::InstanceOptions& options);

// Nothing is allocated, locked or blocked on inside run, beyond what
// RtPermissions() admits for the plug-in `uri` (nothing when it is empty),
// within each permission's bound per block.
void ExpectRunPassesTheRealTimeCheck(const ScriptedRun& run, const host::InstanceOptions& options,
                                     std::string_view uri = {}, host::Host& host = MainHost());

// With every output filled with NaN before each run, every block's outputs
// (audio and control) come back finite: run wrote them all. Reports one
// failure at most.
void ExpectFiniteOutput(const ScriptedRun& run, const host::InstanceOptions& options, host::Host& host = MainHost());

}  // namespace vorn::test
