// One tap of the multi-echo on one channel: a feedback delay line whose content
// is heard once per pass, so the first echo comes one delay after the input and
// each later one a delay after that, scaled by the feedback. Knows nothing of
// LV2: the plug-in hands it the tap's settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn_multi_echo {

class VornMultiEchoDelayUnit
{
public:
    // Mono ignores the pan; the left unit of a stereo tap is turned down by a
    // pan to the right, the right unit by a pan to the left.
    enum class Mode
    {
        Mono = 0,
        Left = 1,
        Right = 2
    };

    // [instantiation] Host rate; the line holds `reservedMs` without growing.
    // A delay beyond that grows the line once, with room for `maxDelayMs`.
    // Throws std::bad_alloc when the reservation fails.
    void Prepare(double sampleRate, float reservedMs, float maxDelayMs);

    // [audio] Takes a tap's settings. A delay of another length in samples
    // clears the line (what it was about to give fades out over 10 ms, and
    // input arriving mid-sound fades in over as long); the same length keeps
    // its echoes. A new level or feedback that would step the echoes glides
    // there over 10 ms. When the line cannot
    // grow (no memory), it keeps its old length and content. Allocates only
    // when the line grows beyond its capacity.
    void Activate(Mode mode, float delayMs, float levelPercent, float feedbackPercent, float pan);

    // [audio] Adds the line's output for `frames` samples into `output` and
    // feeds `input` into the line. `input` and `output` must not overlap.
    void Run(std::uint32_t frames, const float* input, float* output);

    // [audio] Silences the line; its length stays.
    void Clear();

    std::uint64_t Length() const { return length_; }
    float Level() const { return level_; }
    float Feedback() const { return feedback_; }
    std::size_t Capacity() const { return line_.capacity(); }
    // True when the line holds only zeros and takes nothing in: running it
    // would add nothing, so Run skips it.
    bool Silent() const { return level_ == 0.0f && feedback_ == 0.0f && !Ramping() && quietSamples_ >= length_; }

private:
    // Samples for a delay, at least one.
    std::uint64_t SamplesFor(float delayMs) const;
    // [audio] Before a new length clears the line: the coming echoes, faded.
    void KeepTail();
    bool Ramping() const { return rampPosition_ < rampLength_; }
    // Level and feedback at the current sample, and a glide's value there.
    float CurrentLevel() const;
    float CurrentFeedback() const;
    float RampValue(float from, float to) const;
    static constexpr float kTailMs = 10.0f;

    double sampleRate_ = 48000.0;
    std::uint64_t writeIndex_ = 0;
    std::uint64_t length_ = 0;
    float level_ = 0.0f;
    float feedback_ = 0.0f;
    std::vector<float> line_;
    std::size_t growTo_ = 0;   // samples a growing line makes room for
    std::vector<float> tail_;  // the old line's last echoes, faded, after a new length
    std::uint64_t tailLength_ = 0;
    std::uint64_t tailPosition_ = 0;
    std::uint64_t fadeInPosition_ = ~std::uint64_t{0};  // input fading in after a new length
    float lastInput_ = 0.0f;                            // the input's last sample
    // Level and feedback gliding to their new values after a change.
    float levelFrom_ = 0.0f;
    float feedbackFrom_ = 0.0f;
    std::uint64_t rampLength_ = 480;
    std::uint64_t rampPosition_ = 480;  // == rampLength_: no glide
    // Samples run since the unit last took input or feedback (the line is all
    // zeros once this reaches its length).
    std::uint64_t quietSamples_ = 0;
};

}  // namespace vorn_multi_echo
