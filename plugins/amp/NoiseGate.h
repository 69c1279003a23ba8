// Per-sample noise gate of the input stage: opens when the level rises above a
// threshold, is held open by anything above a hysteresis level a quarter of the
// threshold (about 12 dB lower), stays open for a hold time after the last such
// sample, and ramps its gain linearly (1 ms up, 300 ms down). Audio thread
// only, apart from SetSampleRate at instantiation; allocates nothing.
#pragma once

#include <cstdint>

namespace vorn {

class NoiseGate
{
public:
    enum State : std::int32_t
    {
        kOff = 0,
        kClosed = 1,
        kReleasing = 2,
        kAttacking = 3,
        kOpen = 4,
    };

    static constexpr double kAttackSeconds = 0.001;
    static constexpr double kReleaseSeconds = 0.3;
    static constexpr double kHoldSeconds = 0.2;

    // [instantiation] Ramp steps and hold length for the rate; state untouched.
    void SetSampleRate(double rate);

    // Whole samples in `seconds` at the rate (the rate truncated first).
    std::int32_t SecondsToSamples(double seconds) const;
    // Gain change per sample of a ramp across the whole range in `seconds`.
    double SecondsToRate(double seconds) const;

    // [audio] Threshold in dB (single-precision conversion); at or below -200 dB
    // threshold and hysteresis are 0. Leaves the state and the gain alone.
    void SetGateThreshold(float dB);

    // [audio] Switches the gate on or off. Switched on from off, it fades
    // closed over its release time (a sample above the threshold opens it
    // again) rather than cutting the signal at once.
    void SetEnabled(bool enabled)
    {
        const bool switchedOn = enabled && !enabled_;
        enabled_ = enabled;
        Reset();
        if (switchedOn)
        {
            state_ = kReleasing;
            gain_ = 1.0;
            gainStep_ = -releaseStep_;
        }
    }

    // [audio] Closed when enabled, off otherwise; gain, step and hold cleared.
    void Reset()
    {
        state_ = enabled_ ? kClosed : kOff;
        gain_ = 0.0;
        gainStep_ = 0.0;
        holdCounter_ = 0;
    }

    // [audio] One sample through the gate; call only while enabled.
    float Tick(float x)
    {
        const double v = x < 0.0f ? -static_cast<double>(x) : static_cast<double>(x);
        if (v > threshold_)
        {
            if (state_ == kClosed || state_ == kReleasing)
            {
                state_ = kAttacking;
                gainStep_ = attackStep_;
            }
            holdCounter_ = holdLength_;
        }
        else if (v > hysteresis_ && (state_ == kAttacking || state_ == kOpen))
        {
            holdCounter_ = holdLength_;
        }

        if (holdCounter_ != 0 && --holdCounter_ == 0)
        {
            state_ = kReleasing;
            gainStep_ = -releaseStep_;
        }

        gain_ += gainStep_;
        if (gain_ > 1.0)
        {
            state_ = kOpen;
            gain_ = 1.0;
            gainStep_ = 0.0;
            return x;
        }
        if (gain_ < 0.0)
        {
            state_ = kClosed;
            gain_ = 0.0;
            gainStep_ = 0.0;
            return 0.0f;
        }
        return static_cast<float>(static_cast<double>(x) * gain_);
    }

    // [any] Calls visit(value) for each value the gate carries from sample to
    // sample, for checks that it never holds a subnormal number.
    template <class Visit>
    void VisitState(Visit&& visit) const
    {
        visit(gain_);
        visit(gainStep_);
    }

    bool IsEnabled() const { return enabled_; }
    State GetState() const { return static_cast<State>(state_); }
    double Gain() const { return gain_; }
    double Threshold() const { return threshold_; }
    double Hysteresis() const { return hysteresis_; }
    double AttackStep() const { return attackStep_; }
    double ReleaseStep() const { return releaseStep_; }
    std::int32_t HoldLength() const { return holdLength_; }

private:
    bool enabled_ = true;
    double sampleRate_ = 0.0;      // Hz
    double attackStep_ = 0.0;      // gain per sample
    double releaseStep_ = 0.0;     // gain per sample
    std::int32_t holdLength_ = 0;  // samples
    double threshold_ = 0.0;       // linear
    double hysteresis_ = 0.0;      // linear
    std::int32_t state_ = kClosed;
    double gain_ = 0.0;
    double gainStep_ = 0.0;
    std::int32_t holdCounter_ = 0;
};

}  // namespace vorn
