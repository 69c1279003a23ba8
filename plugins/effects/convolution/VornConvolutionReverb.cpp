/*
 * Sets up the mono and stereo reverbs, which differ here only in the type, port table and role
 * list they hand to the shared base. Ports and roles must come from the same variant, because the
 * two lists are matched by position.
 */
#include "plugins/effects/convolution/VornConvolutionReverb.h"

namespace vorn {

namespace {

// Both constructors pass this name, so it does not tell the mono reverb from the stereo one.
constexpr const char* kLogName = "VorN Convolution Reverb";

}  // namespace

VornConvolutionReverbMono::VornConvolutionReverbMono(double sampleRate, const char* bundlePath,
                                                     const LV2_Feature* const* features)
    : VornConvolutionReverbBase(
          sampleRate, bundlePath, features,
          {kReverbMono, kLogName, convolution_reverb_ports::kMonoPorts, convolution_reverb_ports::kMonoRoles})
{}

VornConvolutionReverbStereo::VornConvolutionReverbStereo(double sampleRate, const char* bundlePath,
                                                         const LV2_Feature* const* features)
    : VornConvolutionReverbBase(
          sampleRate, bundlePath, features,
          {kReverbStereo, kLogName, convolution_reverb_ports::kStereoPorts, convolution_reverb_ports::kStereoRoles})
{}

}  // namespace vorn
