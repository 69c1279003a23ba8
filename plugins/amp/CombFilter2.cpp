#include "plugins/amp/CombFilter2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>
#include <numbers>

#include "dsp/NextPowerOfTwo.h"

namespace vorn {

namespace {

// The comb line holds up to 512 samples of coarse delay at every rate.
constexpr unsigned int kCombLineMinimum = 513;
// The direct line must hold the longest direct delay, kInterpolatorDelay samples.
constexpr unsigned int kDirectLineMinimum = 16;

}  // namespace

CombFilter::CombFilter(const portgen::Port& depth, const portgen::Port& frequency)
    : depth_(depth), frequency_(frequency)
{}

CombFilter::~CombFilter()
{
    direct_.Free();
    comb_.Free();
}

void CombFilter::DelayLine::Resize(std::uint32_t length)
{
    if (buffer != nullptr && mask + 1 == length)
        return;
    float* fresh = static_cast<float*>(std::calloc(length, sizeof(float)));
    if (fresh == nullptr)
        throw std::bad_alloc();
    std::free(buffer);
    buffer = fresh;
    mask = length - 1;
    position = 0;
}

void CombFilter::DelayLine::Free()
{
    std::free(buffer);
    buffer = nullptr;
    mask = 0;
}

void CombFilter::SetSampleRate(double sampleRate)
{
    sampleRate_ = sampleRate;
    sampleTime_ = 1.0 / sampleRate;
    fade_.SetSampleRate(sampleRate);
    // Periodic Hann window of 24 taps, peak 1 at the centre tap, 0 at tap 0.
    window_[0] = 0.0f;
    for (int i = 1; i < kTaps; ++i)
        window_[i] = static_cast<float>((1.0 - std::cos(i * std::numbers::pi / kCentreTap)) / 2.0);

    // The direct path waits at most kInterpolatorDelay samples; its line is sized
    // from the lowest frequency's delay, as the comb path would need at short delays.
    const unsigned int directNeed =
        static_cast<unsigned int>(std::ceil(sampleRate / static_cast<double>(frequency_.min))) + 1u;
    direct_.Resize(QmNumerics::NextPowerOfTwo(std::max(directNeed, kDirectLineMinimum)));
    comb_.Resize(QmNumerics::NextPowerOfTwo(kCombLineMinimum));
}

bool CombFilter::UpdateControls(bool fade)
{
    if (!depth_.data || !frequency_.data)
        return false;
    // The frequency first; the depth is only looked at when the frequency stayed.
    if (!frequency_.HasChanged() && !depth_.HasChanged())
        return false;
    // Both as they are now (the one that moved is already recorded).
    const float depth = depth_.GetValue();
    const float frequency = frequency_.GetValue();
    if (fade)
    {
        old_.directDelay = direct_.delay;
        old_.combDelay = comb_.delay;
        old_.directGain = directGain_;
        std::copy(std::begin(kernel_), std::end(kernel_), std::begin(old_.kernel));
        std::copy(std::begin(history_), std::end(history_), std::begin(old_.history));
        old_.historyPosition = historyPosition_;
        fade_.Start();
    }
    UpdateFilter(frequency, depth);
    return true;
}

float CombFilter::Faded(float direct, float delayed)
{
    const float conv = Interpolate(kernel_, Remember(history_, historyPosition_, delayed));
    const double now = static_cast<double>(direct) * directGain_ + static_cast<double>(conv);
    // The lines already hold this sample: the old delays read from them too.
    const float oldDirect = direct_.buffer[(direct_.position + old_.directDelay) & direct_.mask];
    const float oldDelayed = comb_.buffer[(comb_.position + old_.combDelay) & comb_.mask];
    const float oldConv = Interpolate(old_.kernel, Remember(old_.history, old_.historyPosition, oldDelayed));
    const double was = static_cast<double>(oldDirect) * old_.directGain + static_cast<double>(oldConv);
    return static_cast<float>(fade_.Mix(was, now));
}

void CombFilter::UpdateFilter(float frequencyHz, float depth)
{
    delay_ = static_cast<float>(sampleRate_ / static_cast<double>(2.0f * frequencyHz));
    const long whole = std::lround(delay_);
    const float fraction = delay_ - static_cast<float>(whole);
    if (whole > kInterpolatorDelay - 1)
    {
        comb_.delay = static_cast<std::uint32_t>(whole - kInterpolatorDelay) & comb_.mask;
        direct_.delay = 0;
    }
    else
    {
        // Too short for the interpolator's own delay: hold the direct path back.
        direct_.delay = static_cast<std::uint32_t>(kInterpolatorDelay - whole) & direct_.mask;
        comb_.delay = 0;
    }

    const float half = depth * 0.5f;
    directGain_ = 1.0 - static_cast<double>(half);
    combGain_ = half;

    if (!(fraction < 0.0f || fraction > 0.0f))
    {
        std::fill(std::begin(kernel_), std::end(kernel_), 0.0f);
        kernel_[kCentreTap] = half;
        return;
    }
    float k[kTaps];
    double sum = 0.0;
    for (int i = 0; i < kTaps; ++i)
    {
        const float t = static_cast<float>(std::numbers::pi * (static_cast<double>(fraction) + i - kCentreTap));
        k[i] = std::sin(t) / t * window_[i];
        sum += k[i];
    }
    const double scale = 1.0 / sum;
    for (int i = 0; i < kTaps; ++i)
        kernel_[i] = static_cast<float>(static_cast<double>(k[i] * half) * scale);
}

void CombFilter::Reset()
{
    std::fill(std::begin(history_), std::end(history_), 0.0f);
    historyPosition_ = 0;
    fade_.Finish();
}

void CombFilter::Clear()
{
    Reset();
    for (DelayLine* line : {&direct_, &comb_})
        if (line->buffer)
            std::fill(line->buffer, line->buffer + line->mask + 1, 0.0f);
}

double CombFilter::GetFrequencyResponse(float frequencyHz) const
{
    const double theta = 2.0 * std::numbers::pi * static_cast<double>(frequencyHz) * sampleTime_;
    const double phase = static_cast<double>(delay_) * theta;
    const double re = directGain_ + combGain_ * std::cos(phase);
    const double im = combGain_ * std::sin(phase);
    return std::sqrt(re * re + im * im);
}

}  // namespace vorn
