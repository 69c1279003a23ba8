/*
 * Low-passes host-rate blocks and stores one result in every factor_ in a ring, from which the
 * newest stretch is copied out in time order. writeIndex_ is the next slot to fill, and CopyFrame
 * counts back from it. count_ carries the decimation phase across blocks, so block sizes need not
 * be multiples of the factor.
 */
#include "plugins/effects/analysis/DecimatingCapture.h"

#include <algorithm>
#include <cmath>

namespace vorn::analysis {

double DecimatingCapture::DecimatedRateFor(double hostRate)
{
    double rate = hostRate;
    while (rate > kMaxDecimatedRate)
        rate *= 0.5;
    return rate;
}

// Halving is exact in binary floating point, so the quotient is a whole power of two: 192000 /
// 24000 = 8.
DecimatingCapture::DecimatingCapture(double hostRate)
    : decimatedRate_(DecimatedRateFor(hostRate)),
      factor_(static_cast<std::int32_t>(hostRate / DecimatedRateFor(hostRate))), ring_(kRingSize, 0.0f)
{
    filter_.Design(hostRate, kRippleDb, kCutoffHz, kStopDb, decimatedRate_ * 0.5);
}

void DecimatingCapture::Clear()
{
    filter_.reset();
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    writeIndex_ = 0;
    count_ = 0;
}

bool DecimatingCapture::Push(const float* samples, std::uint32_t count)
{
    double y = 0.0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // The filter is recursive, so it has to run even for samples whose output is dropped.
        y = filter_.filter(static_cast<double>(samples[i]));
        if (++count_ >= factor_)
        {
            ring_[writeIndex_] = static_cast<float>(y);
            writeIndex_ = (writeIndex_ + 1) % kRingSize;
            count_ = 0;
        }
    }
    // Testing the last output is enough, as feedback keeps a non-finite state non-finite. An empty
    // block returns true.
    return std::isfinite(y);
}

void DecimatingCapture::CopyFrame(float* frame) const
{
    const std::size_t w = static_cast<std::size_t>(writeIndex_);
    if (w >= kFrameSize)
    {
        std::copy(ring_.begin() + static_cast<std::ptrdiff_t>(w - kFrameSize),
                  ring_.begin() + static_cast<std::ptrdiff_t>(w), frame);
        return;
    }
    // The frame wraps: with w = 1000, the ring's last 3096 samples come first, then slots 0 to
    // 999.
    const std::size_t older = kFrameSize - w;
    std::copy(ring_.end() - static_cast<std::ptrdiff_t>(older), ring_.end(), frame);
    std::copy(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(w), frame + older);
}

}  // namespace vorn::analysis
