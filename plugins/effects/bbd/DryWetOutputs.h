// The audio side the bucket-brigade plug-ins share: one mono input, the left
// output always and the right one when the host connects it (looked at afresh
// in every block), each the input blended with a model's output by the mix,
// ramped over 0.1 s. The model's Run(in, left, right, frames) gives a
// stretch of its outputs (mono when right is null), and Reset() makes it
// forget its past.
// Built on the instantiation thread; everything else on the audio thread,
// where nothing allocates.
#pragma once

#include <algorithm>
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
    // The model runs a stretch at a time into local buffers (the host's
    // input may be one of its outputs), then the mix blends it with the input.
    template <class Model>
    void Mix(Model& model, std::uint32_t frames)
    {
        static constexpr std::uint32_t kStretch = 128;
        float left[kStretch];
        float right[kStretch];
        const bool stereo = outR_ != nullptr;
        for (std::uint32_t done = 0; done < frames;)
        {
            const std::uint32_t n = std::min(frames - done, kStretch);
            const float* in = in_ + done;
            float* outL = outL_ + done;
            model.Run(in, left, stereo ? right : nullptr, n);
            if (stereo)
            {
                float* outR = outR_ + done;
                for (std::uint32_t i = 0; i < n; ++i)
                {
                    const float x = in[i];
                    const float m = mixRamp_.Step();
                    outL[i] = (1.0f - m) * x + m * left[i];
                    outR[i] = (1.0f - m) * x + m * right[i];
                }
            }
            else
            {
                for (std::uint32_t i = 0; i < n; ++i)
                {
                    const float x = in[i];
                    const float m = mixRamp_.Step();
                    outL[i] = (1.0f - m) * x + m * left[i];
                }
            }
            done += n;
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
