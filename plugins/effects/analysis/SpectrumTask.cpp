/*
 * Turns the newest samples of an audio ring into two path texts, the current levels and their held
 * peaks. Capture stores a pointer and a position, not samples, so the ring must outlive the
 * Calculate that follows. Calculate copies the samples out, transforms them in place, updates each
 * bin, then writes both texts; peaks and countdowns carry over between jobs.
 */
#include "plugins/effects/analysis/SpectrumTask.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "plugins/effects/analysis/SpectrumPath.h"

namespace vorn::analysis {

// At 48000 Hz and 3200 samples per job the hold is 96000 samples, or 30 jobs, and the fall is -60
// * (1600 / 48000) = -2 dB per job.
SpectrumTask::SpectrumTask(double rate, std::size_t fftSize, std::uint64_t samplesPerJob)
    : levels_(fftSize / 2, kSilentDb), peaks_(fftSize / 2, kSilentDb), holdCountdowns_(fftSize / 2, 0),
      buffer_(fftSize), samplesPerJob_(static_cast<std::int64_t>(samplesPerJob)), fftSize_(fftSize),
      magnitudeScale_(2.0 / std::sqrt(static_cast<double>(fftSize))), rate_(rate),
      holdSamples_(std::max<std::int64_t>(static_cast<std::int64_t>(2.0 * rate), static_cast<std::int64_t>(fftSize))),
      decayPerJob_(static_cast<float>(-60.0 * (static_cast<double>(samplesPerJob) * 0.5 / rate))),
      plan_(QmNumerics::Implementation::StagedFftPlan::GetCachedInstance(fftSize))
{
    planData_.buffer.resize(fftSize);
    spectrumText_.reserve(kSpectrumPathMaxBytes);
    peakText_.reserve(kSpectrumPathMaxBytes);
}

void SpectrumTask::Capture(const float* ring, std::size_t ringLength, std::uint64_t writeIndex, bool resetPeaks,
                           float lowest, float highest)
{
    ring_ = ring;
    ringLength_ = ringLength;
    writeIndex_ = writeIndex;
    // A reset stays pending until Calculate consumes it, so a later Capture without one does not
    // cancel it.
    resetPeaks_ = resetPeaks_ || resetPeaks;
    lowest_ = lowest;
    highest_ = highest;
}

void SpectrumTask::ClearHoldTimes()
{
    std::fill(holdCountdowns_.begin(), holdCountdowns_.end(), 0);
}

void SpectrumTask::CopyFromCaptureBuffer()
{
    if (!ring_ || ringLength_ < fftSize_)
    {
        std::fill(buffer_.begin(), buffer_.end(), std::complex<double>());
        return;
    }
    // With writeIndex_ 5000, a ring of 40384 and fftSize_ 16384, reading starts at 29000, wraps
    // after 11384 samples and ends at 4999.
    std::size_t read = writeIndex_ >= fftSize_ ? writeIndex_ - fftSize_ : writeIndex_ + ringLength_ - fftSize_;
    float* ring = const_cast<float*>(ring_);
    for (std::size_t i = 0; i < fftSize_; ++i)
    {
        const float x = std::atomic_ref<float>(ring[read]).load(std::memory_order_relaxed);
        buffer_[i] = {static_cast<double>(x), 0.0};
        if (++read == ringLength_)
            read = 0;
    }
}

void SpectrumTask::Calculate(float offsetDb)
{
    if (resetPeaks_)
    {
        resetPeaks_ = false;
        std::fill(peaks_.begin(), peaks_.end(), kSilentDb);
    }
    CopyFromCaptureBuffer();
    plan_->Compute(planData_, buffer_, buffer_, QmNumerics::Implementation::StagedFftPlan::Forward);

    const std::size_t bins = levels_.size();
    for (std::size_t i = 0; i < bins; ++i)
    {
        const std::complex<double> c = buffer_[i];
        const auto m = static_cast<float>(std::sqrt(c.real() * c.real() + c.imag() * c.imag()) * magnitudeScale_);
        // Not-a-number or infinite magnitudes (from a non-finite input) read as silence.
        const float db =
            (m < kSilentMagnitude || !std::isfinite(m)) ? offsetDb + kSilentDb : 20.0f * std::log10(m) + offsetDb;
        levels_[i] = db;

        std::int64_t& countdown = holdCountdowns_[i];
        countdown -= samplesPerJob_;
        if (countdown <= 0)
        {
            countdown = 0;
            peaks_[i] = std::max(peaks_[i] + decayPerJob_, kSilentDb);
        }
        // Tested after the fall, so a peak ends no lower than the level. A steady tone only equals
        // its held peak, so the countdown runs out, the peak drops one step, is lifted back here
        // and holds again.
        if (db > peaks_[i])
        {
            peaks_[i] = db;
            countdown = holdSamples_;
        }
    }
    SpectrumPathText(spectrumText_, levels_.data(), bins, rate_, fftSize_, lowest_, highest_);
    SpectrumPathText(peakText_, peaks_.data(), bins, rate_, fftSize_, lowest_, highest_);
}

}  // namespace vorn::analysis
