// The clock of a bucket-brigade delay: the signal takes as long to cross the
// chip as its last 1024 clock periods took. Kept as a ring of the times at
// which the ticks fell (sums of all periods so far, in whole units of 2^-42 s
// that wrap around), so that the delay is one difference, the time of the
// latest tick less the time of the tick 1024 before it: a sample costs one
// read, and a few stores of the times its ticks fall at, whatever its tick
// count. Integer times add up exactly, so the delay is the exact sum of the
// last 1024 periods however long the clock runs (every float period from
// 2^-19 s, about 1.9 us, up to 2048 s is a whole number of units). The clock
// runs faster or slower than the host rate, so each sample carries the
// fraction of a tick left over into the next one (in units of 2^-48 tick).
// Audio thread only; allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace vorn::bbd {

class BbdClock
{
public:
    static constexpr std::uint32_t kStages = 1024;

    // [audio] Every stage at `period` seconds, index and carried fraction 0.
    void Fill(float period)
    {
        const std::uint64_t step = Units(period);
        // The ticks from 1024 before now up to now, at `period` from each other.
        for (std::uint32_t k = 0; k <= kStages; ++k)
            times_[(kRing - kStages + k) & kMask] = (k - std::uint64_t{kStages}) * step;
        tick_ = 0;
        now_ = 0;
        fraction_ = 0;
        delay_ = Seconds(times_[0] - times_[kRing - kStages]);
    }

    // [audio] One host sample: `ticksPerSample` clock ticks fall in it (a clock
    // frequency over the host rate, 0 to 65535), plus the fraction carried from
    // the last sample. Each whole tick lasts `period` seconds.
    void Advance(double ticksPerSample, float period) { Advance(&ticksPerSample, &period, &delay_, 1); }

    // [audio] `samples` host samples as above, with their delays in seconds
    // (the Delay after each; `delays` may be one of the inputs).
    void Advance(const double* ticksPerSample, const float* periods, double* delays, std::uint32_t samples)
    {
        // Held in locals: the stores into the ring could otherwise be taken
        // to change them, and every sample would wait for them to be reloaded.
        std::uint64_t fraction = fraction_;
        std::uint64_t tick = tick_;
        std::uint64_t now = now_;
        double delay = delay_;
        for (std::uint32_t i = 0; i < samples; ++i)
        {
            fraction += static_cast<std::uint64_t>(static_cast<std::int64_t>(ticksPerSample[i] * kFractionOne));
            const std::uint64_t ticks = fraction >> kFractionBits;
            fraction &= kFractionMask;
            const std::uint64_t step = Units(periods[i]);
            // The next ticks' times, kBurst at a time whatever the count: those
            // past this sample's last tick are written again by the next sample
            // before anything reads them, and the ring is long enough that they
            // never reach the ticks still inside the chip.
            std::uint64_t written = 0;
            do
            {
                WriteBurst(tick + 1u + written, now + written * step, step);
                written += kBurst;
            } while (written < ticks);
            tick += ticks;
            now += ticks * step;
            delay = Seconds(now - times_[(tick - kStages) & kMask]);
            delays[i] = delay;
        }
        fraction_ = fraction;
        tick_ = tick;
        now_ = now;
        delay_ = delay;
    }

    // Seconds the signal takes through the stages: the sum of the last 1024 periods.
    double Delay() const { return delay_; }
    double CarriedFraction() const { return static_cast<double>(fraction_) / kFractionOne; }
    // Stages replaced since the last Fill, modulo 1024.
    std::uint32_t Index() const { return static_cast<std::uint32_t>(tick_) & (kStages - 1u); }
    // For tests: the periods in the chip, oldest first.
    std::array<float, kStages> Periods() const
    {
        std::array<float, kStages> periods{};
        for (std::uint32_t k = 0; k < kStages; ++k)
        {
            const std::uint64_t first = tick_ - kStages + k;
            periods[k] = static_cast<float>(Seconds(times_[(first + 1u) & kMask] - times_[first & kMask]));
        }
        return periods;
    }

private:
    static constexpr std::uint32_t kBurst = 8;
    static constexpr std::uint32_t kRing = 2048;
    static constexpr std::uint64_t kMask = kRing - 1u;
    static_assert(kRing >= kStages + kBurst && (kRing & kMask) == 0, "bursts stay clear of the chip's ticks");
    static constexpr int kFractionBits = 48;
    static constexpr double kFractionOne = 281474976710656.0;  // 2^48
    static constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kFractionBits) - 1u;
    static constexpr double kUnitsPerSecond = 4398046511104.0;  // 2^42
    static constexpr double kSecondsPerUnit = 1.0 / kUnitsPerSecond;

    static std::uint64_t Units(float period)
    {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<double>(period) * kUnitsPerSecond));
    }
    // A difference of two times (below 2^63 units).
    static double Seconds(std::uint64_t units)
    {
        return static_cast<double>(static_cast<std::int64_t>(units)) * kSecondsPerUnit;
    }

    // Times start + step, start + 2 step, ... for kBurst ticks from `tick` on.
    void WriteBurst(std::uint64_t tick, std::uint64_t start, std::uint64_t step)
    {
        using Lanes = std::uint64_t __attribute__((vector_size(16)));
        const std::uint64_t twice = step + step;
        const Lanes two = Lanes{} + twice;
        Lanes lanes = Lanes{start + step, start + twice};
        const auto at = static_cast<std::uint32_t>(tick & kMask);
        if (at + kBurst <= kRing)
        {
            for (std::uint32_t k = 0; k < kBurst; k += 2, lanes += two)
                std::memcpy(&times_[at + k], &lanes, sizeof lanes);
            return;
        }
        for (std::uint32_t k = 0; k < kBurst; k += 2, lanes += two)
        {
            times_[(at + k) & kMask] = lanes[0];
            times_[(at + k + 1u) & kMask] = lanes[1];
        }
    }

    std::uint64_t tick_ = 0;      // ticks since the last Fill: times_ holds the latest at tick_
    std::uint64_t now_ = 0;       // the time of that tick
    std::uint64_t fraction_ = 0;  // of a tick, in units of 2^-48
    double delay_ = 0.0;          // seconds
    std::array<std::uint64_t, kRing> times_{};
};

}  // namespace vorn::bbd
