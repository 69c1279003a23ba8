// Port table of the cabinet impulse loader: the levels of its three impulse
// files, the dry level, the normalisation, the load state, mono audio, and the
// patch ports that carry the three files.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"
#include "plugins/effects/convolution/ConvolutionRole.h"
#include "plugins/effects/convolution/VornConvolutionReverb.ports.h"

namespace vorn::cab_ir_ports {

using namespace vorn::portgen;
using convolution_reverb_ports::kPathBytes;

inline constexpr Property kProperties[] = {
    {uris::kCabIrImpulseFile, "Impulse file 1", ValueType::Path, kReadWrite, kPathBytes,
     "A cabinet's impulse response: a WAV or FLAC file (several channels are mixed down)"},
    {uris::kCabIrImpulseFile2, "Impulse file 2", ValueType::Path, kReadWrite, kPathBytes,
     "A second cabinet impulse, mixed with the first at its own level"},
    {uris::kCabIrImpulseFile3, "Impulse file 3", ValueType::Path, kReadWrite, kPathBytes,
     "A third cabinet impulse, mixed with the others at its own level"},
};

// File 1 plays at 0 dB; files 2 and 3 and the dry signal start off (-40 dB).
inline constexpr Port kPorts[] = {
    ControlIn("level1", "Level 1", -40.0f, 0.0f, 12.0f, Unit::Db),
    ControlIn("level2", "Level 2", -40.0f, -40.0f, 12.0f, Unit::Db, kConnectionOptional),
    ControlIn("level3", "Level 3", -40.0f, -40.0f, 12.0f, Unit::Db, kConnectionOptional),
    convolution_reverb_ports::kExtra,
    ControlIn("dry", "Dry", -40.0f, -40.0f, 12.0f, Unit::Db),
    convolution_reverb_ports::kNormalise,
    convolution_reverb_ports::kLoadState,
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    convolution_reverb_ports::kControl,
    // A block sends at most the state-changed notice and the three path echoes.
    AtomOut("notify", "Notify", kSequenceHeaderBytes + 3 * PatchSetEventBytes(ValueType::Path, kPathBytes) + 24),
};

using Role = ConvolutionRole;
inline constexpr Role kRoles[] = {
    Role::Wet,       Role::Level2, Role::Level3,  Role::Extra,   Role::Dry,    Role::Normalise,
    Role::LoadState, Role::InLeft, Role::OutLeft, Role::Control, Role::Notify,
};
static_assert(std::size(kPorts) == 11 && std::size(kRoles) == 11);

inline constexpr PortTable kTable{"VornConvolutionCabIr", "cab_ir_plugin", kPorts};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-cab-ir"),
                                "Cabinet Impulse Loader",
                                PluginClass::Simulator,
                                kTable,
                                kProperties,
                                true,
                                kUsesWorker | kUsesFileBrowser,
                                24,
                                RunWaits::OnOwnThreads};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::cab_ir_ports
