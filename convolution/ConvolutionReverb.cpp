/*
 * Fits the caller's channels to the engine's and mixes dry and wet sound under gain ramps. Both
 * Tick forms hand over to TickPieces, which first saves a piece's dry samples and bypass gains in
 * the member arrays while writing the engine's input, then combines them with the wet signal. The
 * setters only change ramps and flags, which TickPieces reads frame by frame, so a change made
 * between two Ticks takes effect from the next frame processed.
 */
#include "convolution/ConvolutionReverb.h"

#include <algorithm>
#include <cmath>

namespace QmNumerics {

namespace {

// Above this a fade's length would not fit its counter; no host runs near it.
constexpr double kLargestRampRate = 1e7;

// Stops NaN and infinities at the entrance, since inside a transform a single one would spread
// over a whole block of outputs.
float FiniteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

}  // namespace

// The rate goes to the engine only; the ramps get theirs from SetSampleRate, and until then SetMix
// jumps.
ConvolutionReverb::ConvolutionReverb(SchedulerPolicy policy, size_t size, const std::vector<float>& impulse,
                                     size_t rate, size_t maxAudioBufferSize)
    : engine(policy, size, impulse, rate, maxAudioBufferSize)
{}

ConvolutionReverb::ConvolutionReverb(SchedulerPolicy policy, size_t size, const std::vector<float>& impulseLeft,
                                     const std::vector<float>& impulseRight, size_t rate, size_t maxAudioBufferSize)
    : engine(policy, size, impulseLeft, impulseRight, rate, maxAudioBufferSize)
{}

void ConvolutionReverb::SetSampleRate(double rate)
{
    // NaN fails the comparison, so it ends as 0 just as negative and oversized rates do.
    sampleRate = rate > 0.0 && rate <= kLargestRampRate ? rate : 0.0;
    for (GainRamp* ramp : {&bypassRamp, &dryRamp, &wetRamp})
        ramp->sampleRate = static_cast<float>(sampleRate);
    bypassRamp.Jump(1.0f);
    dryRamp.Jump(0.0f);
    wetRamp.Jump(0.0f);
}

void ConvolutionReverb::SetMix(GainRamp& ramp, float gain)
{
    // A non-finite target is ignored and the ramp keeps its course; otherwise it would reach the
    // output through the mix.
    if (!std::isfinite(gain))
        return;
    if (sampleRate == 0.0)
        ramp.Jump(gain);
    else
        ramp.Start(gain);
}

void ConvolutionReverb::SetDirectMix(float gain)
{
    SetMix(dryRamp, gain);
}

void ConvolutionReverb::SetReverbMix(float gain)
{
    SetMix(wetRamp, gain);
}

void ConvolutionReverb::SetBypass(bool enable, bool immediate)
{
    // The flag switches at once while the ramp may still be fading: with tails off, TickPieces
    // cuts the engine's input by the flag and fades the output by the ramp.
    enabled = enable;
    const float level = enable ? 1.0f : 0.0f;
    if (immediate)
        bypassRamp.Jump(level);
    else
        bypassRamp.Start(level);
}

void ConvolutionReverb::SetTails(bool keepTails)
{
    tails = keepTails;
}

void ConvolutionReverb::Tick(size_t frames, const float* input, float* output)
{
    if (!engine.IsStereo())
    {
        TickPieces<false>(frames, input, nullptr, output, nullptr);
        return;
    }
    // A two-channel reverb fed one channel: both inputs the same, the right
    // output dropped.
    for (size_t done = 0; done < frames;)
    {
        // unusedOutput holds just one piece, so longer calls must be split here already.
        const size_t n = std::min(frames - done, kPiece);
        TickPieces<true>(n, input + done, input + done, output + done, unusedOutput.data());
        done += n;
    }
}

void ConvolutionReverb::Tick(size_t frames, const float* inputLeft, const float* inputRight, float* outputLeft,
                             float* outputRight)
{
    if (engine.IsStereo())
    {
        TickPieces<true>(frames, inputLeft, inputRight, outputLeft, outputRight);
        return;
    }
    // A one-channel reverb fed two: the left channel's result on both outputs.
    for (size_t done = 0; done < frames;)
    {
        // Copying piece by piece lets outputRight be the same buffer as inputLeft, because the
        // frames overwritten have been read by then.
        const size_t n = std::min(frames - done, kPiece);
        TickPieces<false>(n, inputLeft + done, nullptr, outputLeft + done, nullptr);
        std::copy_n(outputLeft + done, n, outputRight + done);
        done += n;
    }
}

template <bool Stereo>
void ConvolutionReverb::TickPieces(size_t frames, const float* inputLeft, const float* inputRight, float* outputLeft,
                                   float* outputRight)
{
    if (frames == 0)
        return;
    const bool sections = engine.HasSections();
    size_t done = 0;
    while (done < frames)
    {
        size_t n = std::min(frames - done, kPiece);
        // The assembled output for these frames depends only on input written
        // in earlier pieces, so it is taken first; the queue may hold fewer.
        if (sections)
            n = engine.TakeAssembled(n);

        // Every input of the piece is read before any output is written.
        for (size_t i = 0; i < n; ++i)
        {
            // Advanced once per frame and kept, so that both channels and the mix below use the
            // same gain.
            const float g = bypassRamp.Advance();
            bypassGain[i] = g;
            const float xl = FiniteOrZero(inputLeft[done + i]);
            dryLeft[i] = xl;
            const float cl = tails ? xl * g : (enabled ? xl : 0.0f);
            if constexpr (Stereo)
            {
                const float xr = FiniteOrZero(inputRight[done + i]);
                dryRight[i] = xr;
                const float cr = tails ? xr * g : (enabled ? xr : 0.0f);
                engine.WriteInput(cl, cr);
            }
            else
            {
                engine.WriteInput(cl);
            }
        }
        engine.HeadFir(n, wetLeft.data(), Stereo ? wetRight.data() : nullptr);

        const float* assembledLeft = engine.AssembledLeft();
        const float* assembledRight = engine.AssembledRight();
        for (size_t i = 0; i < n; ++i)
        {
            const float g = bypassGain[i];
            const float d = dryRamp.Advance();
            const float w = wetRamp.Advance();
            const auto mix = [&](float y, float x) {
                // With g = 0.5, d = 0 and w = 1, tails on gives y + 0.5x, the fade having acted on
                // the engine's input, and tails off gives 0.5y + 0.5x. At g = 0 tails on still
                // lets y ring out.
                return tails ? y * w + x * (g * d + 1.0f - g) : g * (y * w + x * d) + (1.0f - g) * x;
            };
            outputLeft[done + i] = mix((sections ? assembledLeft[i] : 0.0f) + wetLeft[i], dryLeft[i]);
            if constexpr (Stereo)
                outputRight[done + i] = mix((sections ? assembledRight[i] : 0.0f) + wetRight[i], dryRight[i]);
        }
        // Later assembled output depends on this input, so it is published before the next
        // TakeAssembled; without sections one publish after the loop is enough.
        if (sections)
            engine.PublishInput();
        done += n;
    }
    if (!sections)
        engine.PublishInput();
}

}  // namespace QmNumerics
