/*
 * Runs the flanger model for both the mono and the stereo plug-in, which differ here only in how
 * many ports they accept. Activate leaves a flag that the next Run consumes: controls first, then
 * the model's reset, then audio. The LFO position goes out last, once per block.
 */
#include "plugins/effects/bbd/VornFlanger.h"

namespace vorn {

namespace {

// Indexes the table unchecked, so `port` must be one of its entries.
float DefaultOf(std::uint32_t port)
{
    return flanger_ports::kPorts[port].defaultValue;
}

}  // namespace

VornFlangerBase::VornFlangerBase(double sampleRate, const char* bundlePath, const LV2_Feature* const* features,
                                 std::uint32_t portCount)
    : Lv2Plugin(sampleRate, bundlePath, features, false), portCount_(portCount),
      outputs_(sampleRate, flanger_ports::kPorts[kMix]), flanger_(sampleRate)
{
    // A NaN before any number stands for the default.
    flanger_.SetManual(DefaultOf(kManual));
    flanger_.SetDepth(DefaultOf(kDepth));
    flanger_.SetRate(DefaultOf(kRate));
    flanger_.SetRes(DefaultOf(kResonance));
}

void VornFlangerBase::ConnectPort(uint32_t port, void* data)
{
    // Both URIs share one port numbering: with a count of 8, index 8, the right output, stops
    // here, so the mono plug-in never gets a right buffer.
    if (port >= portCount_)
        return;
    switch (port)
    {
    case kManual: manual_.Connect(static_cast<const float*>(data)); break;
    case kDepth: depth_.Connect(static_cast<const float*>(data)); break;
    case kRate: rate_.Connect(static_cast<const float*>(data)); break;
    case kLfo: lfo_ = static_cast<float*>(data); break;
    case kResonance: resonance_.Connect(static_cast<const float*>(data)); break;
    case kMix: outputs_.ConnectMix(static_cast<const float*>(data)); break;
    case kIn: outputs_.ConnectInput(static_cast<const float*>(data)); break;
    case kOutL: outputs_.ConnectLeft(static_cast<float*>(data)); break;
    case kOutR: outputs_.ConnectRight(static_cast<float*>(data)); break;
    default: break;
    }
}

void VornFlangerBase::Activate()
{
    activated_ = true;
}

void VornFlangerBase::UpdateControls(bool atOnce)
{
    if (atOnce)
    {
        rate_.Forget();
        depth_.Forget();
    }
    // The model keeps its settings through Reset, so a control that reports no change leaves the
    // earlier value in force.
    if (manual_.HasChanged())
        flanger_.SetManual(manual_.lastValue);
    if (resonance_.HasChanged())
        flanger_.SetRes(resonance_.lastValue);
    outputs_.UpdateMix(atOnce);
    if (rate_.HasChanged())
        flanger_.SetRate(rate_.lastValue);
    if (depth_.HasChanged())
        flanger_.SetDepth(depth_.lastValue);
}

void VornFlangerBase::Run(uint32_t frames)
{
    const bool atOnce = activated_;
    activated_ = false;
    UpdateControls(atOnce);
    // After the settings: the cleared clock starts at the period they give.
    if (atOnce)
        flanger_.Reset();
    outputs_.Run(flanger_, frames);
    // The raw triangle, before the 45 Hz smoothing that the delay follows. The port may be
    // unconnected, hence the null check; after a reset with no samples run it reads 0.
    if (lfo_ != nullptr)
        *lfo_ = flanger_.LfoOutput();
}

}  // namespace vorn
