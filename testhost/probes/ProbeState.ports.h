// Port table of the state probe: a file property loaded on the worker (a file
// holding just a number sets the output gain), a label, a readable curve, a
// per-file note kept in the host's file metadata, and state.
#pragma once

#include "framework/PathLimit.h"
#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

#define VORN_PROBE_STATE_URI VORN_URI_BASE "/test/probe-state"

namespace vorn::probes::state {

using namespace vorn::portgen;

inline constexpr const char* kUri = VORN_PROBE_STATE_URI;
inline constexpr const char* kFile = VORN_PROBE_STATE_URI "#file";
inline constexpr const char* kFileSize = VORN_PROBE_STATE_URI "#fileSize";
inline constexpr const char* kLabel = VORN_PROBE_STATE_URI "#label";
inline constexpr const char* kCurve = VORN_PROBE_STATE_URI "#curve";
inline constexpr const char* kNote = VORN_PROBE_STATE_URI "#note";

inline constexpr std::uint32_t kMaxPath = kPathBufferBytes;
inline constexpr std::uint32_t kMaxText = 256;
inline constexpr std::uint32_t kCurvePoints = 8;

inline constexpr Property kProperties[] = {
    {kFile, "File", ValueType::Path, kReadWrite, kMaxPath},
    {kFileSize, "File size", ValueType::Long, kReadable},
    {kLabel, "Label", ValueType::String, kReadWrite, kMaxText},
    {kCurve, "Curve", ValueType::FloatVector, kReadable, kCurvePoints},
    {kNote, "Note", ValueType::String, kReadWrite, kMaxText},
};

inline constexpr Port kPorts[] = {
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", 4096),
    ControlOut("loads", "Loads", 0.0f, 0.0f, 1e6f),
    ControlOut("clock", "Clock", 0.0f, 0.0f, 1e9f, Unit::S),
};
inline constexpr PortTable kTable{"ProbeState", "state_probe", kPorts, "ProbeStateBase"};

// A block may carry the answers to a patch:Get of everything and, in the same
// block, the notifications of a finished load (file, size, note).
inline constexpr Plugin kPlugin{kUri,
                                "State probe",
                                PluginClass::Utility,
                                kTable,
                                kProperties,
                                true,
                                kUsesFileBrowser | kUsesFileMetadata | kUsesWorker,
                                PatchSetEventBytes(ValueType::Path, kMaxPath) + PatchSetEventBytes(ValueType::Long, 0) +
                                    PatchSetEventBytes(ValueType::String, kMaxText)};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::probes::state
