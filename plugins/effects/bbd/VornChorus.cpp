#include "plugins/effects/bbd/VornChorus.h"

#include <algorithm>

namespace vorn {

namespace {

float Clamped(float value)
{
    return std::clamp(value, 0.0f, 1.0f);
}

}  // namespace

VornChorus::VornChorus(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false), outputs_(sampleRate, chorus_ports::kPorts[kMix].defaultValue),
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
    if (atOnce)
    {
        rate_.Forget();
        depth_.Forget();
    }
    float value;
    if (rate_.Take(&value))
        chorus_.SetRate(Clamped(value));
    if (depth_.Take(&value))
        chorus_.SetDepth(Clamped(value));
    outputs_.UpdateMix(atOnce);
}

void VornChorus::Run(uint32_t frames)
{
    const bool atOnce = activated_;
    activated_ = false;
    UpdateControls(atOnce);
    if (atOnce)
        chorus_.Reset();
    outputs_.Run(chorus_, frames);
}

}  // namespace vorn
