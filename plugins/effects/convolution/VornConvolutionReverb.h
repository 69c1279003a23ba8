// The mono and stereo convolution reverbs: a room from an impulse file,
// loaded on the host's worker and swapped in behind a fade, saved in state and
// offered through the host's file browser (all in VornConvolutionReverbBase).
// The bundle's default room plays until the user picks another.
#pragma once

#include "plugins/effects/convolution/ConvolutionPluginBase.h"
#include "plugins/effects/convolution/VornConvolutionReverb.ports.h"

namespace vorn {

class VornConvolutionReverbMono : public VornConvolutionReverbBase
{
public:
    static constexpr const char* URI = convolution_reverb_ports::kMono.uri;
    VornConvolutionReverbMono(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);
};

class VornConvolutionReverbStereo : public VornConvolutionReverbBase
{
public:
    static constexpr const char* URI = convolution_reverb_ports::kStereo.uri;
    VornConvolutionReverbStereo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);
};

}  // namespace vorn
