/*
 * Runs blocks of float audio through recursive filters and designs the second-order ones from
 * gain, frequency and sample rate. SetParams turns the parameters into coefficients; Process then
 * sizes the buffers, filters each channel over its own histories and returns pointers to outputs
 * the object owns. All channels share one pair of ring positions, saved at the end of a block so
 * that the next block continues the same signal. SetParams leaves the histories alone, while a
 * change of the channel count clears them.
 */
#include "dsp/RecursiveLinearFilter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tonestack_dsp {

void DSP::PrepareBuffers(std::size_t numChannels, std::size_t numFrames)
{
    _PrepareBuffers(numChannels, numFrames);
}

// Resizes only when the shape differs from the last call, so repeated blocks of one shape allocate
// nothing here. All channels have the same length, which is why looking at channel 0 is enough.
void DSP::_PrepareBuffers(std::size_t numChannels, std::size_t numFrames)
{
    const bool channelsChanged = numChannels != mOutputs.size();
    if (channelsChanged)
    {
        mOutputs.resize(numChannels);
        if (numChannels != mOutputPointersSize)
        {
            mOutputPointers = std::make_unique<float*[]>(numChannels);
            mOutputPointersSize = numChannels;
        }
    }
    const bool framesChanged = !mOutputs.empty() && mOutputs[0].size() != numFrames;
    if (channelsChanged || framesChanged)
        for (std::vector<float>& channel : mOutputs)
            channel.resize(numFrames, 0.0f);
}

// The pointers are refreshed on each call because a resize may have moved the channels' storage.
// They stay owned by this object, and a later change of shape can invalidate them.
float** DSP::_GetPointers()
{
    for (std::size_t c = 0; c < mOutputs.size(); ++c)
        mOutputPointers[c] = mOutputs[c].data();
    return mOutputPointers.get();
}

}  // namespace tonestack_dsp

namespace recursive_linear_filter {

// 10^(gain / 40), the square root of the linear gain: 40 dB gives 10, and its square, 100, is the
// amplitude ratio the designs below reach.
double BiquadParams::GetA() const
{
    return std::exp(0.025 * mGainDb * std::numbers::ln10);
}

// Centre or corner frequency in radians per sample: 1000 Hz at 48000 Hz gives about 0.131.
double BiquadParams::GetOmega0() const
{
    return 2.0 * std::numbers::pi * mFrequency / mSampleRate;
}

// Both ring positions start one past the last slot. Base::Process steps back before it writes, so
// with three slots the first sample lands in slot 2.
Base::Base(std::size_t inputDegree, std::size_t outputDegree)
    : mInputCoefficients(inputDegree, 0.0), mOutputCoefficients(outputDegree, 0.0), mInputStart(inputDegree),
      mOutputStart(outputDegree)
{}

void Base::_PrepareBuffers(std::size_t numChannels, std::size_t numFrames)
{
    // Must be read before the call below, which resizes mOutputs and would hide the change. A new
    // block length alone returns early and keeps the histories, so the signal runs on without a
    // break.
    const bool channelsChanged = numChannels != mOutputs.size();
    DSP::_PrepareBuffers(numChannels, numFrames);
    if (!channelsChanged)
        return;
    mInputHistory.resize(numChannels);
    mOutputHistory.resize(numChannels);
    for (std::size_t c = 0; c < numChannels; ++c)
    {
        mInputHistory[c].assign(mInputCoefficients.size(), 0.0f);
        mOutputHistory[c].assign(mOutputCoefficients.size(), 0.0f);
    }
}

// The ring positions can stay where they are, since every slot holds 0 afterwards.
void Base::ClearHistories()
{
    for (std::vector<float>& h : mInputHistory)
        std::fill(h.begin(), h.end(), 0.0f);
    for (std::vector<float>& h : mOutputHistory)
        std::fill(h.begin(), h.end(), 0.0f);
}

namespace {

// Slot `start + k` of a ring of `degree` slots, for start and k below degree
// (a subtraction instead of a division).
inline std::size_t RingSlot(std::size_t start, std::size_t k, std::size_t degree)
{
    const std::size_t i = start + k;
    return i >= degree ? i - degree : i;
}

}  // namespace

// Direct-form recursion for any degree: weighted inputs plus weighted earlier outputs. The
// feedback terms are added, so mOutputCoefficients must hold them already negated; its element 0
// is never read.
float** Base::Process(float** inputs, std::size_t numChannels, std::size_t numFrames)
{
    PrepareBuffers(numChannels, numFrames);
    const std::size_t inputDegree = mInputCoefficients.size();
    const std::size_t outputDegree = mOutputCoefficients.size();
    const double* b = mInputCoefficients.data();
    const double* a = mOutputCoefficients.data();
    std::size_t inputStart = mInputStart;
    std::size_t outputStart = mOutputStart;
    for (std::size_t c = 0; c < numChannels; ++c)
    {
        // Each channel starts from the saved positions and steps equally often, so all of them end
        // at the same slot and one pair of positions serves them all.
        inputStart = mInputStart;
        outputStart = mOutputStart;
        const float* x = inputs[c];
        float* y = mOutputs[c].data();
        float* inputHistory = mInputHistory[c].data();
        float* outputHistory = mOutputHistory[c].data();
        for (std::size_t n = 0; n < numFrames; ++n)
        {
            // The ring is filled backwards, which puts the newest sample at inputStart and the
            // sample k frames older k slots further on. With three slots the writes go 2, 1, 0, 2.
            inputStart = inputStart == 0 ? inputDegree - 1 : inputStart - 1;
            inputHistory[inputStart] = x[n];
            // Each product is formed in double, but the sum is rounded to float after each term,
            // so reordering the terms can change the output bits.
            float acc = 0.0f;
            for (std::size_t k = 0; k < inputDegree; ++k)
                acc = static_cast<float>(b[k] * inputHistory[RingSlot(inputStart, k, inputDegree)] + acc);
            if (outputDegree >= 1)
            {
                // Stepping first reserves the slot for the new output; the loop therefore starts
                // at k = 1, where the previous output now lies.
                outputStart = outputStart == 0 ? outputDegree - 1 : outputStart - 1;
                for (std::size_t k = 1; k < outputDegree; ++k)
                    acc = static_cast<float>(a[k] * outputHistory[RingSlot(outputStart, k, outputDegree)] + acc);
                outputHistory[outputStart] = acc;
            }
            y[n] = acc;
        }
    }
    mInputStart = inputStart;
    mOutputStart = outputStart;
    return _GetPointers();
}

namespace {

// One channel's biquad histories, newest first.
struct BiquadHistory
{
    float x0, x1, x2, y0, y1, y2;

    // [audio] The recursion's sums in Base's order, with float partial sums.
    float Step(float x, double b0, double b1, double b2, double a1, double a2)
    {
        // Oldest first, so that no value is overwritten before it has moved on. y0 still holds the
        // previous output until the sum is complete.
        x2 = x1;
        x1 = x0;
        x0 = x;
        y2 = y1;
        y1 = y0;
        float acc = 0.0f;
        acc = static_cast<float>(b0 * x0 + acc);
        acc = static_cast<float>(b1 * x1 + acc);
        acc = static_cast<float>(b2 * x2 + acc);
        acc = static_cast<float>(a1 * y1 + acc);
        acc = static_cast<float>(a2 * y2 + acc);
        y0 = acc;
        return acc;
    }
};

}  // namespace

// The recursion of Base::Process for three slots each way. The rings are unpacked into local
// values, run over the whole block and packed again, which avoids ring arithmetic per sample.
float** Biquad::Process(float** inputs, std::size_t numChannels, std::size_t numFrames)
{
    PrepareBuffers(numChannels, numFrames);
    const double b0 = mInputCoefficients[0], b1 = mInputCoefficients[1], b2 = mInputCoefficients[2];
    const double a1 = mOutputCoefficients[1], a2 = mOutputCoefficients[2];
    // Where the rings start after the block: one slot back per frame.
    const std::size_t inputStart = (mInputStart + 3 - numFrames % 3) % 3;
    // Adding 3 before subtracting keeps the unsigned value from wrapping. From start 3, four
    // frames give (3 + 3 - 1) % 3 = 2, the slot that single steps 2, 1, 0, 2 also reach.
    const std::size_t outputStart = (mOutputStart + 3 - numFrames % 3) % 3;
    auto load = [&](std::size_t c) {
        // The newest sample is at the ring's start, the older ones after it.
        const float* in = mInputHistory[c].data();
        const float* out = mOutputHistory[c].data();
        // The remainder is needed even for the first element, because the position is 3 until the
        // first block has run.
        return BiquadHistory{in[mInputStart % 3],   in[(mInputStart + 1) % 3],   in[(mInputStart + 2) % 3],
                             out[mOutputStart % 3], out[(mOutputStart + 1) % 3], out[(mOutputStart + 2) % 3]};
    };
    // Packs relative to the new start, as the next load expects: with inputStart 2, x0 goes to
    // slot 2, x1 to slot 0 and x2 to slot 1.
    auto store = [&](std::size_t c, const BiquadHistory& h) {
        float* in = mInputHistory[c].data();
        float* out = mOutputHistory[c].data();
        in[inputStart] = h.x0;
        in[(inputStart + 1) % 3] = h.x1;
        in[(inputStart + 2) % 3] = h.x2;
        out[outputStart] = h.y0;
        out[(outputStart + 1) % 3] = h.y1;
        out[(outputStart + 2) % 3] = h.y2;
    };
    std::size_t c = 0;
    // A flat design (the identity AssignedUnity sets) gives each finite input
    // plus 0, so all but the last three frames are copied that way; those
    // three go through the recursion, which leaves the histories as it always
    // would (they then hold only this block's samples).
    const bool identity = b0 == 1.0 && b1 == 0.0 && b2 == 0.0 && a1 == 0.0 && a2 == 0.0;
    // Three frames are the fewest that replace all six history values. A shorter block takes the
    // general loops below, which keep the older samples.
    if (identity && numFrames >= 3)
    {
        const std::size_t copied = numFrames - 3;
        for (; c < numChannels; ++c)
        {
            BiquadHistory h = load(c);
            const float* x = inputs[c];
            float* y = mOutputs[c].data();
            // Adding 0 turns -0 into +0, as the recursion does by starting its sum at +0.
            for (std::size_t n = 0; n < copied; ++n)
                y[n] = x[n] + 0.0f;
            for (std::size_t n = copied; n < numFrames; ++n)
                y[n] = h.Step(x[n], b0, b1, b2, a1, a2);
            store(c, h);
        }
    }
    // Two channels side by side: their recursions overlap in the processor.
    for (; c + 1 < numChannels; c += 2)
    {
        BiquadHistory left = load(c), right = load(c + 1);
        const float* xl = inputs[c];
        const float* xr = inputs[c + 1];
        float* yl = mOutputs[c].data();
        float* yr = mOutputs[c + 1].data();
        for (std::size_t n = 0; n < numFrames; ++n)
        {
            yl[n] = left.Step(xl[n], b0, b1, b2, a1, a2);
            yr[n] = right.Step(xr[n], b0, b1, b2, a1, a2);
        }
        store(c, left);
        store(c + 1, right);
    }
    // Takes the channel left over from the pairs when their number is odd. c runs on through all
    // three loops, so no channel is filtered twice.
    for (; c < numChannels; ++c)
    {
        BiquadHistory h = load(c);
        const float* x = inputs[c];
        float* y = mOutputs[c].data();
        for (std::size_t n = 0; n < numFrames; ++n)
            y[n] = h.Step(x[n], b0, b1, b2, a1, a2);
        store(c, h);
    }
    // Without channels no history has advanced, so the positions must not move either.
    if (numChannels > 0)
    {
        mInputStart = inputStart;
        mOutputStart = outputStart;
    }
    return _GetPointers();
}

bool Biquad::AssignedUnity(const BiquadParams& params)
{
    // At 0 dB every design is the identity, but its written-out coefficients
    // do not cancel exactly in float sums (the output drifts by about 1e-5 on
    // noise); the identity's own coefficients pass the input bit for bit.
    if (params.mGainDb != 0.0)
        return false;
    // The feedback terms are negated to -0 when stored; that still compares equal to 0, so Process
    // recognises the identity.
    _AssignCoefficients(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
    return true;
}

// Scales everything so that the current output has weight 1, and flips the feedback signs because
// Process adds those terms. With a0 = 2 and a1 = -1 the stored feedback is 0.5. a0 must not be 0.
void Biquad::_AssignCoefficients(double a0, double a1, double a2, double b0, double b1, double b2)
{
    mInputCoefficients[0] = b0 / a0;
    mInputCoefficients[1] = b1 / a0;
    mInputCoefficients[2] = b2 / a0;
    mOutputCoefficients[0] = 0.0;
    mOutputCoefficients[1] = -a1 / a0;
    mOutputCoefficients[2] = -a2 / a0;
}

// Magnitude of the response at an angle in radians per sample. The rotation runs in the positive
// direction; with real coefficients that only conjugates the quotient and leaves its magnitude
// unchanged. The feedback is subtracted because it is stored negated.
double Biquad::GetFrequencyResponse(double angle) const
{
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    std::complex<double> rotation = 1.0;
    std::complex<double> numerator = 0.0;
    std::complex<double> denominator = 1.0;
    for (std::size_t k = 0; k < mInputCoefficients.size(); ++k)
    {
        numerator += mInputCoefficients[k] * rotation;
        if (k >= 1 && k < mOutputCoefficients.size())
            denominator -= mOutputCoefficients[k] * rotation;
        rotation *= step;
    }
    return std::abs(numerator / denominator);
}

// Shelf below the corner frequency. The alpha terms cancel at both ends of the spectrum: at 0 Hz
// the coefficient sums are in the ratio a * a, the full gain, and at half the sample rate the
// ratio is 1.
void LowShelf::SetParams(const BiquadParams& params)
{
    if (AssignedUnity(params))
        return;
    const double a = params.GetA();
    // The square root of a, taken by halving the exponent.
    const double sqrtA = std::exp(0.5 * 0.025 * params.mGainDb * std::numbers::ln10);
    const double w0 = params.GetOmega0();
    const double cosW0 = std::cos(w0);
    const double alpha = params.GetAlpha(std::sin(w0));
    const double b0 = a * ((a + 1.0) - (a - 1.0) * cosW0 + 2.0 * sqrtA * alpha);
    const double b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cosW0);
    const double b2 = a * ((a + 1.0) - (a - 1.0) * cosW0 - 2.0 * sqrtA * alpha);
    const double a0 = (a + 1.0) + (a - 1.0) * cosW0 + 2.0 * sqrtA * alpha;
    const double a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cosW0);
    const double a2 = (a + 1.0) + (a - 1.0) * cosW0 - 2.0 * sqrtA * alpha;
    _AssignCoefficients(a0, a1, a2, b0, b1, b2);
}

// Bell around the centre frequency: there the response is (alpha * a) / (alpha / a) = a * a, so 20
// dB gives 10, while 0 Hz and half the sample rate stay at 1. Negating the gain turns a into 1 / a
// and swaps numerator and denominator, so a cut mirrors the equal boost.
void Peaking::SetParams(const BiquadParams& params)
{
    if (AssignedUnity(params))
        return;
    const double a = params.GetA();
    const double w0 = params.GetOmega0();
    const double cosW0 = std::cos(w0);
    const double alpha = params.GetAlpha(std::sin(w0));
    _AssignCoefficients(1.0 + alpha / a, -2.0 * cosW0, 1.0 - alpha / a, 1.0 + alpha * a, -2.0 * cosW0, 1.0 - alpha * a);
}

// Mirror image of the low shelf, with the signs of the cosine terms reversed: the ratio is 1 at 0
// Hz and a * a at half the sample rate.
void HighShelf::SetParams(const BiquadParams& params)
{
    if (AssignedUnity(params))
        return;
    const double a = params.GetA();
    const double sqrtA = std::exp(0.5 * 0.025 * params.mGainDb * std::numbers::ln10);
    const double w0 = params.GetOmega0();
    const double cosW0 = std::cos(w0);
    const double alpha = params.GetAlpha(std::sin(w0));
    const double b0 = a * ((a + 1.0) + (a - 1.0) * cosW0 + 2.0 * sqrtA * alpha);
    const double b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW0);
    const double b2 = a * ((a + 1.0) + (a - 1.0) * cosW0 - 2.0 * sqrtA * alpha);
    const double a0 = (a + 1.0) - (a - 1.0) * cosW0 + 2.0 * sqrtA * alpha;
    const double a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosW0);
    const double a2 = (a + 1.0) - (a - 1.0) * cosW0 - 2.0 * sqrtA * alpha;
    _AssignCoefficients(a0, a1, a2, b0, b1, b2);
}

}  // namespace recursive_linear_filter
