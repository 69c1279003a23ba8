// The clock of a bucket-brigade delay: the signal takes as long to cross the
// chip as its last 1024 clock periods took. Kept as a ring of those periods
// and their running sum, updated by differences as each tick replaces the
// oldest period, so a sample costs a few ring updates instead of a 1024-term
// sum. The clock runs faster or slower than the host rate, so each sample
// carries the fraction of a tick left over into the next one.
// Audio thread only; allocates nothing.
#pragma once

#include <array>
#include <cstdint>

namespace vorn::bbd {

// Sum is the type the running sum is kept in. Double for the models: a tick
// changes the sum by the difference of two nearly equal periods, which in
// float falls below the sum's rounding step whenever the sweep is slow.
template <class Sum>
class BbdClock
{
public:
    static constexpr std::uint32_t kStages = 1024;

    // [audio] Every stage at `period` seconds, the sum from scratch, index and
    // carried fraction 0.
    void Fill(float period)
    {
        ring_.fill(period);
        sum_ = static_cast<Sum>(kStages) * static_cast<Sum>(period);
        index_ = 0;
        fraction_ = 0.0;
    }

    // [audio] One host sample: `ticksPerSample` clock ticks fall in it (a clock
    // frequency over the host rate), plus the fraction carried from the last
    // sample. Each whole tick records `period` in place of the oldest one.
    void Advance(double ticksPerSample, float period)
    {
        const double acc = ticksPerSample + fraction_;
        const auto ticks = static_cast<std::uint32_t>(acc);
        fraction_ = acc - static_cast<double>(ticks);
        for (std::uint32_t k = 0; k < ticks; ++k)
        {
            const float replaced = ring_[index_];
            ring_[index_] = period;
            index_ = (index_ + 1u) & (kStages - 1u);
            sum_ += static_cast<Sum>(period) - static_cast<Sum>(replaced);
        }
    }

    // Seconds the signal takes through the stages: the running sum.
    Sum Delay() const { return sum_; }
    double CarriedFraction() const { return fraction_; }
    std::uint32_t Index() const { return index_; }
    const std::array<float, kStages>& Periods() const { return ring_; }

private:
    static_assert((kStages & (kStages - 1u)) == 0, "the index wraps by masking");

    std::uint32_t index_ = 0;  // next slot to overwrite: the oldest period
    Sum sum_ = 0;              // seconds
    std::array<float, kStages> ring_{};
    double fraction_ = 0.0;  // of a tick, 0 to 1
};

}  // namespace vorn::bbd
