/*
 * Ties the host's ports to the chorus model and its dry/wet outputs. ConnectPort hands each
 * pointer to the object that uses it, and Activate only raises a flag. Run takes that flag, brings
 * the controls up to date, resets the model if the flag was set, then renders the block.
 */
#include "plugins/effects/bbd/VornChorus.h"

namespace vorn {

VornChorus::VornChorus(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false), outputs_(sampleRate, chorus_ports::kPorts[kMix]),
      chorus_(sampleRate)
{
    // A NaN before any number stands for the default.
    chorus_.SetRate(chorus_ports::kPorts[kRate].defaultValue);
    chorus_.SetDepth(chorus_ports::kPorts[kDepth].defaultValue);
}

void VornChorus::ConnectPort(uint32_t port, void* data)
{
    switch (port)
    {
    case kRate: rate_.Connect(static_cast<const float*>(data)); break;
    case kDepth: depth_.Connect(static_cast<const float*>(data)); break;
    case kMix: outputs_.ConnectMix(static_cast<const float*>(data)); break;
    case kIn: outputs_.ConnectInput(static_cast<const float*>(data)); break;
    case kOutL: outputs_.ConnectLeft(static_cast<float*>(data)); break;
    case kOutR: outputs_.ConnectRight(static_cast<float*>(data)); break;
    default: break;
    }
}

void VornChorus::Activate()
{
    activated_ = true;
}

void VornChorus::UpdateControls(bool atOnce)
{
    // Must come before the checks below, so that they treat the ports' present values as new.
    if (atOnce)
    {
        rate_.Forget();
        depth_.Forget();
    }
    if (rate_.HasChanged())
        chorus_.SetRate(rate_.lastValue);
    if (depth_.HasChanged())
        chorus_.SetDepth(depth_.lastValue);
    outputs_.UpdateMix(atOnce);
}

void VornChorus::Run(uint32_t frames)
{
    // Copied before it is cleared, because both the controls and the reset need it; later blocks
    // then ramp the mix.
    const bool atOnce = activated_;
    activated_ = false;
    UpdateControls(atOnce);
    if (atOnce)
        chorus_.Reset();
    outputs_.Run(chorus_, frames);
}

}  // namespace vorn
