// Float delay line with a fractional read position: a power-of-two ring written
// backwards, read with linear interpolation. Sized on the instantiate thread (or in
// the owner's sample-rate setter); read and written on the audio thread, Get before
// Put for each sample.
#pragma once

#include <cstdint>
#include <vector>

namespace QmNumerics {

class InterpolatingDelay
{
public:
    // One sample of room until sized, so an early read is harmless.
    InterpolatingDelay() : buffer_(1, 0.0f) {}
    explicit InterpolatingDelay(unsigned int maxDelay) { SetMaxDelay(maxDelay); }

    // [instantiation] Room for delays up to maxDelay samples: NextPowerOfTwo(maxDelay
    // + 2) samples, all cleared. Allocates. Throws std::length_error beyond 2^31 - 2.
    void SetMaxDelay(unsigned int maxDelay);

    // [audio] Head to 0 and every sample to 0.
    void Clear();

    // [audio] The sample `delay` samples behind the most recent Put (0: that sample),
    // interpolated linearly; delay in 0 ... maxDelay.
    double Get(double delay) const { return Read(buffer_.data(), mask_, head_, delay); }

    // [audio]
    void Put(float x)
    {
        head_ = (head_ - 1u) & mask_;
        buffer_[head_] = x;
    }

    // The ring as a value, for a caller's loop to Get and Put through (holding
    // the head in a register there, where a member could have to be reloaded
    // after every store the loop makes); handed back with Keep.
    class Cursor
    {
    public:
        // [audio] As InterpolatingDelay::Get and Put: the same numbers.
        double Get(double delay) const { return Read(buffer_, mask_, head_, delay); }
        void Put(float x)
        {
            head_ = (head_ - 1u) & mask_;
            buffer_[head_] = x;
        }

    private:
        friend class InterpolatingDelay;
        Cursor(std::uint32_t head, std::uint32_t mask, float* buffer) : head_(head), mask_(mask), buffer_(buffer) {}
        std::uint32_t head_;
        std::uint32_t mask_;
        float* buffer_;
    };
    // [audio]
    Cursor Take() { return Cursor(head_, mask_, buffer_.data()); }
    // [audio] The head from `cursor`, taken from this line.
    void Keep(const Cursor& cursor) { head_ = cursor.head_; }

    // [audio] For each of `count` samples: out[i] = Get(delays[i]) as a float,
    // then Put(in[i]). The same numbers, with the ring's head held in a local
    // meanwhile. `in` and `out` may be the same.
    void GetPut(const double* delays, const float* in, float* out, std::uint32_t count)
    {
        Cursor line = Take();
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const float x = in[i];
            out[i] = static_cast<float>(line.Get(delays[i]));
            line.Put(x);
        }
        Keep(line);
    }

    // [audio] The reads of `count` samples to come, out[i] = Get(delays[i]) as a
    // float as if i samples had been Put meanwhile; nothing is written. The
    // same numbers as the Gets of that many Get-then-Put samples, when each
    // reads only samples already in the line: delays[i] >= count - 1.
    void GetAhead(const double* delays, float* out, std::uint32_t count) const
    {
        const float* buffer = buffer_.data();
        for (std::uint32_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(Read(buffer, mask_, head_ - i, delays[i]));
    }
    // [audio] Put of each of `count` samples in turn.
    void Put(const float* in, std::uint32_t count)
    {
        Cursor line = Take();
        for (std::uint32_t i = 0; i < count; ++i)
            line.Put(in[i]);
        Keep(line);
    }

    std::uint32_t Size() const { return mask_ + 1u; }

private:
    // The sample `delay` behind `head` in the ring `buffer` (size mask + 1),
    // interpolated linearly.
    static double Read(const float* buffer, std::uint32_t mask, std::uint32_t head, double delay)
    {
        const auto i = static_cast<std::int64_t>(delay);  // toward zero
        const auto index = head + static_cast<std::uint32_t>(i);
        const double s0 = buffer[index & mask];
        const double s1 = buffer[(index + 1u) & mask];
        const double whole = static_cast<double>(i);
        return s0 * (whole + 1.0 - delay) + s1 * (delay - whole);
    }

    std::uint32_t head_ = 0;  // most recently written sample
    std::uint32_t mask_ = 0;  // size - 1
    std::vector<float> buffer_;
};

}  // namespace QmNumerics
