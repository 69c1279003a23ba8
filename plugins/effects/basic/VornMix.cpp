#include "plugins/effects/basic/VornMix.h"

#include <algorithm>

#include "dsp/Finite.h"

VornMix::VornMix(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornMixBase(sampleRate, bundlePath, features), l1_(static_cast<float>(sampleRate)),
      r1_(static_cast<float>(sampleRate)), l2_(static_cast<float>(sampleRate)), r2_(static_cast<float>(sampleRate))
{}

void VornMix::Activate()
{
    VornMixBase::Activate();
    // The controls are read in the next block (hosts may connect them after
    // activating), and the gains jump there.
    jumpToSettings_ = true;
}

void VornMix::Run(uint32_t frames)
{
    Mix(frames);
}

VornMix::ChannelGains VornMix::Gains(float trim, float pan, bool inverted)
{
    const float g = inverted ? -trim : trim;
    if (pan >= 0)
        return {static_cast<float>(g * (1.0 - static_cast<double>(pan))), g};
    return {g, g * (1.0f + pan)};
}

VornMix::ChannelGains VornMix::InputGains(plexa::lv2_plugin::RangedInputPort& trim,
                                          plexa::lv2_plugin::RangedInputPort& pan,
                                          plexa::lv2_plugin::RangedInputPort& polarity)
{
    const bool inverted = !(polarity.GetValue() > 0);
    // The bottom of the trim's range mutes exactly.
    if (trim.HasChanged())
        trim.UpdateDbGain(trim.min);
    return Gains(trim.derivedValue, pan.GetValue(), inverted);
}

void VornMix::Mix(uint32_t frames)
{
    const ChannelGains g1 = InputGains(trim1, pan1, polarity1);
    const ChannelGains g2 = InputGains(trim2, pan2, polarity2);
    if (jumpToSettings_)
    {
        l1_.Jump(g1.left);
        r1_.Jump(g1.right);
        l2_.Jump(g2.left);
        r2_.Jump(g2.right);
        jumpToSettings_ = false;
    }
    else
    {
        l1_.To(g1.left);
        r1_.To(g1.right);
        l2_.To(g2.left);
        r2_.To(g2.right);
    }

    // Local copies: a store through an output could otherwise be one of the
    // pointer members, which would keep the loops from being vectorised. Both
    // inputs are read before either output is written: in place is correct.
    const float* a = in1;
    const float* b = in2;
    float* left = outL;
    float* right = outR;
    uint32_t i = 0;
    for (; i < frames && (l1_.IsRamping() || r1_.IsRamping() || l2_.IsRamping() || r2_.IsRamping()); ++i)
    {
        const float x1 = a[i];
        const float x2 = b[i];
        left[i] = l1_.Step() * x1 + l2_.Step() * x2;
        right[i] = r1_.Step() * x1 + r2_.Step() * x2;
    }
    const float la = l1_.Current(), lb = l2_.Current(), ra = r1_.Current(), rb = r2_.Current();
    for (; i < frames; ++i)
    {
        const float x1 = a[i];
        const float x2 = b[i];
        left[i] = la * x1 + lb * x2;
        right[i] = ra * x1 + rb * x2;
    }

    // A non-finite input sample: silence on both sides for the block.
    if (!vorn::AllFinite(outL, frames) || !vorn::AllFinite(outR, frames))
    {
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
    }
}
