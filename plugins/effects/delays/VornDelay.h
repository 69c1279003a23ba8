// The delay: one line with a single tap and a feedback path; the dry signal
// always passes at unity and the echoes are added at the level control's
// gain. Both percent controls act through their square, so a negative value
// sounds like its magnitude. The line holds 1.6 s after activation and grows
// up to 4 s when the delay asks for more; the room for 4 s is reserved when
// the plug-in is built, so growing never allocates on the audio thread. Audio
// thread only after construction; no state, no worker.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/Crossfade.h"
#include "dsp/LinearRamp.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "plugins/effects/delays/VornDelay.ports.h"
#include "ports/VornDelayPorts.h"

namespace vorn {

class VornDelay : public plexa::lv2_plugin::Lv2Plugin, private delay_plugin::VornDelayPorts
{
public:
    static constexpr const char* URI = delay_ports::kPlugin.uri;

    static constexpr double kActivatedSeconds = 1.6;  // the line after activation
    static constexpr double kLongestMs = 4000.0;
    // The feedback gain at or beyond +-99.9 %: 0.999 squared.
    static constexpr float kFeedbackCap = 0.998001f;
    // Added to every sample written into the line: the recirculating signal
    // settles at a tiny constant instead of decaying into subnormal numbers.
    static constexpr float kAntiDenormal = 1e-11f;

    // [instantiation] Reserves the line for the longest delay at this rate.
    VornDelay(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // Indices beyond the table are ignored.
    void ConnectPort(uint32_t port, void* data) override;
    // [instantiation] Sizes the line for 1.6 s and clears it; the controls are
    // applied by the next block (hosts may connect them after activating).
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}

    // Settings in effect, for tests.
    std::uint32_t DelaySamples() const { return delaySamples_; }
    float LevelGain() const { return levelGain_; }
    float FeedbackGain() const { return feedbackGain_; }
    std::size_t LineLength() const { return line_.size(); }
    // [any] Calls visit(value) for every sample the line holds.
    template <class Visit>
    void VisitLine(Visit&& visit) const
    {
        for (float v : line_)
            visit(v);
    }

    // The mappings from control values to settings.
    static std::uint32_t SamplesFor(float ms, double sampleRate);
    static float LevelGainFor(float percent);
    static float FeedbackGainFor(float percent);

private:
    // [audio] Applies each control whose value moved (a NaN never does); with
    // `all`, every control, a NaN standing for the last setting or, before
    // any, the table's default.
    void ApplyControls(bool all);
    void SetDelay(float ms);
    void Clear();

    plexa::lv2_plugin::RangedInputPort delay_{delay_ports::kPorts[kDelay]};
    plexa::lv2_plugin::RangedInputPort level_{delay_ports::kPorts[kLevel]};
    plexa::lv2_plugin::RangedInputPort feedback_{delay_ports::kPorts[kFeedback]};
    const float* in_ = nullptr;
    float* out_ = nullptr;

    std::uint32_t delaySamples_ = 1;
    float levelGain_ = 0.0f;
    float feedbackGain_ = 0.0f;
    vorn::LinearRamp levelRamp_;
    vorn::LinearRamp feedbackRamp_;
    // A new delay time: the echo crossfades from the tap at the old one.
    vorn::Crossfade delayFade_;
    std::uint32_t oldDelaySamples_ = 1;
    std::vector<float> line_;
    std::uint32_t write_ = 0;
    bool controlsPending_ = true;
};

}  // namespace vorn
