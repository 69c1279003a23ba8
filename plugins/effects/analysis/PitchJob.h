// The tuner's worker-thread side of the analysis: one frame of decimated
// samples, gated by the detection threshold, through the pitch detector and
// the six-in-a-row history. The audio thread fills Frame() only while no job
// holds it; the threshold may change under a running job (one float stored
// and loaded whole).
#pragma once

#include <atomic>
#include <vector>

#include "dsp/PitchDetector.h"
#include "plugins/effects/analysis/PitchHistory.h"

namespace vorn::analysis {

class PitchJob
{
public:
    // The newest samples of a frame (about 43 ms at 24 kHz), of which one
    // must be over the threshold for the frame to be analysed.
    static constexpr std::size_t kRecentSamples = 1024;

    // [instantiation] Allocates the frame and the detector's buffers.
    PitchJob(double decimatedRate, std::size_t frameSize);

    float* Frame() { return frame_.data(); }
    std::size_t FrameSize() const { return frame_.size(); }

    // [audio] The linear level a frame's peak must exceed to be analysed.
    void SetThreshold(float linear) { threshold_.store(linear, std::memory_order_relaxed); }
    float Threshold() const { return threshold_.load(std::memory_order_relaxed); }

    // [worker] The frame's pitch in Hz as the history lets it through: 0 when
    // the frame's newest kRecentSamples are at or below the threshold, when it
    // holds no pitch, or when it comes too soon after one that held none.
    float Analyse();

private:
    std::vector<float> frame_;
    QmNumerics::PitchDetector detector_;
    // The pitches the detector's lag search can find; anything outside is no reading.
    float lowestPitch_;
    float highestPitch_;
    PitchHistory history_;
    std::atomic<float> threshold_{0.0f};
};

}  // namespace vorn::analysis
