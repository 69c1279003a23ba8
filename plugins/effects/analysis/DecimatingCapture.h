// The tuner's audio-thread side of the analysis: every input sample goes
// through a Chebyshev low-pass (1200 Hz, 60 dB down at the new Nyquist) and
// every `Factor()`-th output lands in a ring of eight analysis frames at the
// decimated rate (the host rate halved until it is at most 24 kHz). A frame of
// the most recent decimated samples is copied out for each analysis, so the
// worker never reads the ring. Sized at construction; nothing allocates later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/ChebyshevDownsamplingFilter.h"

namespace vorn::analysis {

class DecimatingCapture
{
public:
    static constexpr std::size_t kFrameSize = 4096;
    static constexpr std::size_t kRingSize = 8 * kFrameSize;
    static constexpr double kCutoffHz = 1200.0;
    static constexpr double kRippleDb = 0.1;
    static constexpr double kStopDb = -60.0;
    static constexpr double kMaxDecimatedRate = 24000.0;

    // The host rate halved until it is at most 24000 Hz (48000 -> 24000,
    // 44100 -> 22050, 16000 stays).
    static double DecimatedRateFor(double hostRate);

    // [instantiation] Designs the filter; throws std::invalid_argument
    // ("Downsampling filter design failed.") when no order meets the stop level.
    explicit DecimatingCapture(double hostRate);

    double DecimatedRate() const { return decimatedRate_; }
    std::int32_t Factor() const { return factor_; }
    int FilterOrder() const { return filter_.getNumStages(); }

    // [audio] Filter state, ring, write position and decimation count to zero.
    void Clear();

    // [audio] One block of host-rate samples. False when the filter's state
    // is no longer finite (a sample too large for it): the caller then clears.
    bool Push(const float* samples, std::uint32_t count);

    // [audio] The kFrameSize most recent decimated samples, oldest first.
    void CopyFrame(float* frame) const;

    std::uint64_t WriteIndex() const { return writeIndex_; }

private:
    ChebyshevDownsamplingFilter filter_;
    double decimatedRate_;
    std::int32_t factor_;
    std::int32_t count_ = 0;
    std::vector<float> ring_;
    std::uint64_t writeIndex_ = 0;
};

}  // namespace vorn::analysis
