// Port table of the misbehaving probe: a pass-through that, on request, does
// in run what the real-time check must catch.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::probes::misbehave {

using namespace vorn::portgen;

enum Fault
{
    kNone,
    kMalloc,
    kNew,
    kMutex,
    kFile,
    kSleep,
    kCondVar,
    kProcess
};

inline constexpr ScalePoint kFaults[] = {
    {kNone, "None"}, {kMalloc, "Malloc"}, {kNew, "New"},         {kMutex, "Mutex"},
    {kFile, "File"}, {kSleep, "Sleep"},   {kCondVar, "CondVar"}, {kProcess, "Process"},
};

inline constexpr Port kPorts[] = {
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    Choice("fault", "Fault", kFaults, kNone),
};
inline constexpr PortTable kTable{"ProbeMisbehave", "misbehave_probe", kPorts, "ProbeMisbehaveBase"};
inline constexpr Plugin kPlugin{VORN_URI_BASE "/test/probe-misbehave", "Misbehaving probe", PluginClass::Utility,
                                kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::probes::misbehave
