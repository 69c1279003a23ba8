// One analysis of the spectrum analyser, the job's own data: the newest
// fftSize samples of the capture ring, transformed (no window), as dB per bin
// with the level offset, a peak-hold curve (a new peak holds for two seconds,
// then falls 30 dB per second), and both curves as path text for the display.
// Everything is sized at construction; Capture and ClearHold run on the audio
// thread while no job holds the task, Calculate on the worker thread. Nothing
// allocates after construction.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/StagedFftPlan.h"

namespace vorn::analysis {

class SpectrumTask
{
public:
    // Level of a bin with no signal in it, and the lowest a peak falls to.
    static constexpr float kSilentDb = -200.0f;
    // Magnitudes below this read as silence rather than as a logarithm of almost 0.
    static constexpr float kSilentMagnitude = 1e-10f;

    // [instantiation] `samplesPerJob`: audio samples between two jobs, which
    // the hold time and the fall per job are counted in.
    SpectrumTask(double rate, std::size_t fftSize, std::uint64_t samplesPerJob);

    // [audio] What the next job takes: the ring the audio thread writes with
    // relaxed atomic stores (the job reads the fftSize samples before
    // `writeIndex` the same way), whether to clear the peak hold first, and the
    // displayed frequency range.
    void Capture(const float* ring, std::size_t ringLength, std::uint64_t writeIndex, bool resetPeaks, float lowest,
                 float highest);
    // [audio] Every held peak starts falling at the next job.
    void ClearHoldTimes();

    // [worker] The analysis and both texts.
    void Calculate(float offsetDb);

    const std::vector<float>& Levels() const { return levels_; }
    const std::vector<float>& Peaks() const { return peaks_; }
    const std::string& SpectrumText() const { return spectrumText_; }
    const std::string& PeakText() const { return peakText_; }
    std::int64_t HoldSamples() const { return holdSamples_; }
    float DecayPerJob() const { return decayPerJob_; }

private:
    void CopyFromCaptureBuffer();

    const float* ring_ = nullptr;
    std::size_t ringLength_ = 0;
    std::uint64_t writeIndex_ = 0;
    std::vector<float> levels_;
    std::vector<float> peaks_;
    std::vector<std::int64_t> holdCountdowns_;
    std::vector<std::complex<double>> buffer_;
    std::int64_t samplesPerJob_;
    std::size_t fftSize_;
    double magnitudeScale_;
    double rate_;
    std::int64_t holdSamples_;
    float decayPerJob_;
    bool resetPeaks_ = true;
    float lowest_ = 10.0f;
    float highest_ = 22000.0f;
    QmNumerics::Implementation::StagedFftPlan* plan_;
    QmNumerics::Implementation::StagedFftPlan::InstanceData planData_;
    std::string spectrumText_;
    std::string peakText_;
};

}  // namespace vorn::analysis
