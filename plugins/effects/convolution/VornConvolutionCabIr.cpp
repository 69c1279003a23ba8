/*
 * Sets up the cabinet loader by handing the shared base its type, log name, port table and
 * matching role list.
 */
#include "plugins/effects/convolution/VornConvolutionCabIr.h"

namespace vorn {

VornConvolutionCabIr::VornConvolutionCabIr(double sampleRate, const char* bundlePath,
                                           const LV2_Feature* const* features)
    : VornConvolutionReverbBase(sampleRate, bundlePath, features,
                                {kCabIr, "Vorn Cab IR", cab_ir_ports::kPorts, cab_ir_ports::kRoles})
{}

}  // namespace vorn
