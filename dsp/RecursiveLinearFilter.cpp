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

float** DSP::_GetPointers()
{
    for (std::size_t c = 0; c < mOutputs.size(); ++c)
        mOutputPointers[c] = mOutputs[c].data();
    return mOutputPointers.get();
}

}  // namespace tonestack_dsp

namespace recursive_linear_filter {

double BiquadParams::GetA() const
{
    return std::exp(0.025 * mGainDb * std::numbers::ln10);
}

double BiquadParams::GetOmega0() const
{
    return 2.0 * std::numbers::pi * mFrequency / mSampleRate;
}

Base::Base(std::size_t inputDegree, std::size_t outputDegree)
    : mInputCoefficients(inputDegree, 0.0), mOutputCoefficients(outputDegree, 0.0), mInputStart(inputDegree),
      mOutputStart(outputDegree)
{}

void Base::_PrepareBuffers(std::size_t numChannels, std::size_t numFrames)
{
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

void Base::ClearHistories()
{
    for (std::vector<float>& h : mInputHistory)
        std::fill(h.begin(), h.end(), 0.0f);
    for (std::vector<float>& h : mOutputHistory)
        std::fill(h.begin(), h.end(), 0.0f);
}

float** Base::Process(float** inputs, std::size_t numChannels, std::size_t numFrames)
{
    PrepareBuffers(numChannels, numFrames);
    const std::size_t inputDegree = mInputCoefficients.size();
    const std::size_t outputDegree = mOutputCoefficients.size();
    std::size_t inputStart = mInputStart;
    std::size_t outputStart = mOutputStart;
    for (std::size_t c = 0; c < numChannels; ++c)
    {
        inputStart = mInputStart;
        outputStart = mOutputStart;
        const float* x = inputs[c];
        float* y = mOutputs[c].data();
        float* inputHistory = mInputHistory[c].data();
        float* outputHistory = mOutputHistory[c].data();
        for (std::size_t n = 0; n < numFrames; ++n)
        {
            inputStart = inputStart == 0 ? inputDegree - 1 : inputStart - 1;
            inputHistory[inputStart] = x[n];
            float acc = 0.0f;
            for (std::size_t k = 0; k < inputDegree; ++k)
                acc = static_cast<float>(mInputCoefficients[k] * inputHistory[(inputStart + k) % inputDegree] + acc);
            if (outputDegree >= 1)
            {
                outputStart = outputStart == 0 ? outputDegree - 1 : outputStart - 1;
                for (std::size_t k = 1; k < outputDegree; ++k)
                    acc = static_cast<float>(mOutputCoefficients[k] * outputHistory[(outputStart + k) % outputDegree] +
                                             acc);
                outputHistory[outputStart] = acc;
            }
            y[n] = acc;
        }
    }
    mInputStart = inputStart;
    mOutputStart = outputStart;
    return _GetPointers();
}

bool Biquad::AssignedUnity(const BiquadParams& params)
{
    // At 0 dB every design is the identity, but its written-out coefficients
    // do not cancel exactly in float sums (the output drifts by about 1e-5 on
    // noise); the identity's own coefficients pass the input bit for bit.
    if (params.mGainDb != 0.0)
        return false;
    _AssignCoefficients(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
    return true;
}

void Biquad::_AssignCoefficients(double a0, double a1, double a2, double b0, double b1, double b2)
{
    mInputCoefficients[0] = b0 / a0;
    mInputCoefficients[1] = b1 / a0;
    mInputCoefficients[2] = b2 / a0;
    mOutputCoefficients[0] = 0.0;
    mOutputCoefficients[1] = -a1 / a0;
    mOutputCoefficients[2] = -a2 / a0;
}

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

void LowShelf::SetParams(const BiquadParams& params)
{
    if (AssignedUnity(params))
        return;
    const double a = params.GetA();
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
