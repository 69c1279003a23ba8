// The audio side the bucket-brigade plug-ins share: one mono input, the left
// output always and the right one when the host connects it (looked at afresh
// in every block), each the input blended with a model's output by the mix,
// ramped over 0.1 s. The model gives one output from Tick(x), two from
// Tick(x, &left, &right), and forgets its past in Reset().
// Built on the instantiation thread; everything else on the audio thread,
// where nothing allocates.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/Finite.h"
#include "dsp/LinearRamp.h"
#include "framework/Ports.h"
#include "framework/portgen/PortTable.h"

namespace vorn::bbd {

class DryWetOutputs
{
public:
    // [instantiation] The mix as its table entry says, at its default until
    // the port gives a number.
    DryWetOutputs(double sampleRate, const portgen::Port& mixPort)
        : mix_(mixPort), mixRamp_(static_cast<float>(sampleRate))
    {
        mixRamp_.Jump(mixPort.defaultValue);
    }

    // [audio] The host's buffers; null until connected.
    void ConnectMix(const float* port) { mix_.Connect(port); }
    void ConnectInput(const float* port) { in_ = port; }
    void ConnectLeft(float* port) { outL_ = port; }
    void ConnectRight(float* port) { outR_ = port; }

    // [audio] A new mix starts a ramp; `atOnce`, right after activation, sets
    // it without one.
    void UpdateMix(bool atOnce)
    {
        if (mix_.HasChanged())
            mixRamp_.To(mix_.lastValue);
        if (atOnce)
            mixRamp_.Jump(mixRamp_.Target());
    }

    // [audio] One block of `model`; nothing when the input or the left output is
    // not connected. Input and outputs may share a buffer, so the input is
    // checked first: when it or an output holds a non-finite sample, the
    // outputs go silent and the model is Reset.
    template <class Model>
    void Run(Model& model, std::uint32_t frames)
    {
        if (in_ == nullptr || outL_ == nullptr)
            return;
        if (!AllFinite(in_, frames))
        {
            Silence(model, frames);
            return;
        }
        Mix(model, frames);
        if (!AllFinite(outL_, frames) || (outR_ != nullptr && !AllFinite(outR_, frames)))
            Silence(model, frames);
    }

private:
    template <class Model>
    void Mix(Model& model, std::uint32_t frames)
    {
        const float* in = in_;
        float* outL = outL_;
        float* outR = outR_;
        if (outR != nullptr)
        {
            for (std::uint32_t i = 0; i < frames; ++i)
            {
                const float x = in[i];
                const float m = mixRamp_.Step();
                float l, r;
                model.Tick(x, &l, &r);
                outL[i] = (1.0f - m) * x + m * l;
                outR[i] = (1.0f - m) * x + m * r;
            }
            return;
        }
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            const float x = in[i];
            const float m = mixRamp_.Step();
            const float w = model.Tick(x);
            outL[i] = (1.0f - m) * x + m * w;
        }
    }

    template <class Model>
    void Silence(Model& model, std::uint32_t frames)
    {
        std::memset(outL_, 0, sizeof(float) * frames);
        if (outR_ != nullptr)
            std::memset(outR_, 0, sizeof(float) * frames);
        model.Reset();
    }

    plexa::lv2_plugin::RangedInputPort mix_;
    LinearRamp mixRamp_;
    const float* in_ = nullptr;
    float* outL_ = nullptr;
    float* outR_ = nullptr;
};

}  // namespace vorn::bbd
