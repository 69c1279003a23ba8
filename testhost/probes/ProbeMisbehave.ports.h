// Port table of the misbehaving probe: a pass-through that, on request, does
// in run what the real-time check must catch, or throws there (the framework
// swallows it; the finite-output check must see the lost block).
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
    kProcess,
    kThrow,
    kLog,    // an error to the host's log
    kTrace,  // a log:Trace message, which a real-time context may send
};

inline constexpr ScalePoint kFaults[] = {
    {kNone, "None"},   {kMalloc, "Malloc"}, {kNew, "New"},         {kMutex, "Mutex"},
    {kFile, "File"},   {kSleep, "Sleep"},   {kCondVar, "CondVar"}, {kProcess, "Process"},
    {kThrow, "Throw"}, {kLog, "Log"},       {kTrace, "Trace"},
};

inline constexpr Port kPorts[] = {
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    Choice("fault", "Fault", kFaults, kNone),
    // Blocks run, written at the end of each.
    As(ControlOut("blocks", "Blocks", 0.0f, 0.0f, 1e9f), Member::Pointer),
};
inline constexpr PortTable kTable{"ProbeMisbehave", "misbehave_probe", kPorts, "ProbeMisbehaveBase"};
inline constexpr Plugin kPlugin{VORN_URI_BASE "/test/probe-misbehave", "Misbehaving probe", PluginClass::Utility,
                                kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::probes::misbehave
