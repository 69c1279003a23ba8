// The cabinet impulse loader: up to three cabinet impulse files, each at its
// own level, mixed into one impulse that the input is convolved with. Files
// load on the host's worker and swap in behind a fade, are saved in state and
// offered through the host's file browser (all in VornConvolutionReverbBase).
// There is no default file: until one is named the output is silent.
#pragma once

#include "plugins/effects/convolution/ConvolutionPluginBase.h"
#include "plugins/effects/convolution/VornConvolutionCabIr.ports.h"

namespace vorn {

class VornConvolutionCabIr : public VornConvolutionReverbBase
{
public:
    static constexpr const char* URI = cab_ir_ports::kPlugin.uri;
    VornConvolutionCabIr(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);
};

}  // namespace vorn
