#include "plugins/effects/analysis/PitchJob.h"

#include <cmath>

namespace vorn::analysis {

PitchJob::PitchJob(double decimatedRate, std::size_t frameSize) : frame_(frameSize, 0.0f)
{
    detector_.Initialize(static_cast<int>(decimatedRate), static_cast<int>(frameSize));
    // A tenth of margin either side for the refined lag.
    lowestPitch_ = static_cast<float>(0.9 * decimatedRate / static_cast<double>(detector_.maxLag));
    highestPitch_ = static_cast<float>(1.1 * decimatedRate / static_cast<double>(detector_.minLag));
}

float PitchJob::Analyse()
{
    // The frame must still sound at its end: a note that stopped (a damped
    // string) leaves frames whose only sound is a short stretch at the start,
    // which the detector can read as a low note that was never played.
    const float threshold = Threshold();
    const std::size_t recentFrom = frame_.size() > kRecentSamples ? frame_.size() - kRecentSamples : 0;
    bool loudEnough = false;
    for (std::size_t i = recentFrom; i < frame_.size(); ++i)
        loudEnough |= std::fabs(frame_[i]) > threshold;
    float pitch = 0.0f;
    if (loudEnough)
        pitch = static_cast<float>(detector_.debias(detector_.detectPitch(frame_.data())));
    // A frame that held something non-finite reads as no pitch, and so does a
    // pitch outside the lags searched (a frame with a tone in only its first
    // few percent can be read as one).
    if (!(pitch >= lowestPitch_ && pitch <= highestPitch_))
        pitch = 0.0f;
    return history_.Filter(pitch);
}

}  // namespace vorn::analysis
