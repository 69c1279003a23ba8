// The convolution engine as the convolution plug-ins use it: one
// BalancedConvolution with the audio thread's processing around it (Tick),
// three gain ramps (bypass, dry, wet) and the tails switch.
//
// Per frame, with g the bypass gain (1 when the effect is on), d the dry and w
// the wet gain, each advanced once per frame: the engine's input is x * g with
// tails on, and with tails off x while the effect is on and 0 once it is off;
// the wet signal y is the assembled section output plus the head FIR over the
// engine's input, the current frame included (no added latency); the output
// is y*w + x*(g*d + 1 - g) with tails on, g*(y*w + x*d) + (1 - g)*x with tails
// off. A non-finite input sample counts as 0, so the engine and the output
// only ever hold finite values.
//
// Threads: construction and destruction [worker] (they start and join the
// engine's threads); SetSampleRate, the setters and Tick [audio], once the
// object is installed. Tick allocates nothing; it takes two locks per piece
// of at most 64 frames and waits only when the engine's output is late (and
// gives up on a background that makes no progress for
// BalancedConvolution::kStallLimit).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "convolution/BalancedConvolution.h"
#include "convolution/GainRamp.h"

namespace QmNumerics {

class ConvolutionReverb
{
public:
    // [worker] The engine of the first `size` impulse samples (all of them)
    // for a host at `sampleRate` with blocks of at most `maxAudioBufferSize`.
    // Throws what BalancedConvolution throws.
    ConvolutionReverb(SchedulerPolicy policy, size_t size, const std::vector<float>& impulse, size_t sampleRate,
                      size_t maxAudioBufferSize);
    ConvolutionReverb(SchedulerPolicy policy, size_t size, const std::vector<float>& impulseLeft,
                      const std::vector<float>& impulseRight, size_t sampleRate, size_t maxAudioBufferSize);

    ConvolutionReverb(const ConvolutionReverb&) = delete;
    ConvolutionReverb& operator=(const ConvolutionReverb&) = delete;

    // [audio] The host's rate for the ramps; the effect jumps fully on and the
    // dry and wet gains to 0 (a new reverb fades in through the setters that
    // follow). A rate that is not a positive number makes every ramp jump.
    void SetSampleRate(double rate);
    // [audio] Fade the dry or the wet gain to `gain`; before SetSampleRate,
    // at once. The gain it already heads for changes nothing, even mid-fade.
    void SetDirectMix(float gain);
    void SetReverbMix(float gain);
    // [audio] Switch the effect on or off, with a fade or at once.
    void SetBypass(bool enabled, bool immediate);
    // [audio] Whether the reverberation under way rings out when the effect
    // is switched off.
    void SetTails(bool tails);

    // [audio] n frames; outputs may be the inputs. The one-channel form for a
    // reverb built from one impulse, the two-channel form for two.
    void Tick(size_t frames, const float* input, float* output);
    void Tick(size_t frames, const float* inputLeft, const float* inputRight, float* outputLeft, float* outputRight);

    BalancedConvolution& Engine() noexcept { return engine; }
    const GainRamp& BypassRamp() const noexcept { return bypassRamp; }
    const GainRamp& DryRamp() const noexcept { return dryRamp; }
    const GainRamp& WetRamp() const noexcept { return wetRamp; }
    bool Enabled() const noexcept { return enabled; }
    bool Tails() const noexcept { return tails; }
    double SampleRate() const noexcept { return sampleRate; }

private:
    template <bool Stereo>
    void TickPieces(size_t frames, const float* inputLeft, const float* inputRight, float* outputLeft,
                    float* outputRight);
    void SetMix(GainRamp& ramp, float gain);

    static constexpr size_t kPiece = BalancedConvolution::kMaxPiece;

    bool tails = true;
    bool enabled = true;
    GainRamp bypassRamp;
    double sampleRate = 0.0;
    GainRamp dryRamp;
    GainRamp wetRamp{44100.0f, 1.0f, 1.0f, 0.0f, 0};
    BalancedConvolution engine;
    // One piece's inputs (read before any output is written) and gains.
    std::array<float, kPiece> dryLeft{};
    std::array<float, kPiece> dryRight{};
    std::array<float, kPiece> bypassGain{};
    std::array<float, kPiece> wetLeft{};
    std::array<float, kPiece> wetRight{};
    std::array<float, kPiece> unusedOutput{};  // a channel the caller has no buffer for
};

}  // namespace QmNumerics
