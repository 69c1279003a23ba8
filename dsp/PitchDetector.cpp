#include "dsp/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace QmNumerics {

namespace {

constexpr int kDefaultFrameSize = 4096;

// A peak at a whole fraction of the winner's period takes over when its
// level is at least this share of the winner's.
constexpr double kSubMultipleLevel = 0.95;

int64_t MinLagFor(int rate)
{
    return static_cast<int64_t>(rate * 0.0005415182004267163);
}

int64_t MaxLagFor(int rate)
{
    return static_cast<int64_t>(rate * 0.025);
}

}  // namespace

PitchDetector::PitchDetector(int rate)
{
    Initialize(rate);
}

PitchDetector::PitchDetector(int rate, int frame)
{
    Initialize(rate, frame);
}

void PitchDetector::Initialize(int rate)
{
    Initialize(rate, kDefaultFrameSize);
}

void PitchDetector::Initialize(int rate, int frame)
{
    if (rate > 24000)
        throw std::runtime_error("Must be downsampled to a sample rate of either 24000 or 22050");
    if (rate <= 0)
        throw std::invalid_argument("Pitch detector sample rate must be positive.");
    const int64_t longestLag = MaxLagFor(rate);
    if (frame < 2 || (frame & (frame - 1)) != 0 || frame <= longestLag + 1)
        throw std::invalid_argument("Pitch detector frame size must be a power of two larger than " +
                                    std::to_string(longestLag + 1) + " at a sample rate of " + std::to_string(rate) +
                                    " Hz.");

    const uint64_t newFftSize = 2 * static_cast<uint64_t>(frame);
    const uint64_t half = newFftSize / 2;
    std::vector<std::complex<double>> newRotations(half + 1);
    for (uint64_t k = 0; k <= half; ++k)
    {
        double sine = 0.0;
        double cosine = 0.0;
        ::sincos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(newFftSize), &sine, &cosine);
        newRotations[k] = {cosine, sine};
    }
    uint64_t bits = 0;
    while ((uint64_t{1} << bits) < half)
        ++bits;
    std::vector<uint32_t> newBitReversed(half);
    for (uint64_t i = 0; i < half; ++i)
    {
        uint64_t reversed = 0;
        for (uint64_t b = 0; b < bits; ++b)
            reversed |= ((i >> b) & 1u) << (bits - 1 - b);
        newBitReversed[i] = static_cast<uint32_t>(reversed);
    }
    fft.SetSize(half);
    rotations.swap(newRotations);
    bitReversed.swap(newBitReversed);
    sampleRate = rate;
    frameSize = static_cast<uint64_t>(frame);
    fftSize = newFftSize;
    window.assign(frameSize, 1.0);
    allocateBuffers();
    minLag = MinLagFor(rate);
    maxLag = longestLag;
}

void PitchDetector::allocateBuffers()
{
    RequireInitialized();
    fftInput.resize(fftSize);
    spectrum.resize(fftSize);
    autocorrelation.resize(fftSize);
    correlation.resize(frameSize);
    packed.resize(fftSize / 2);
    packedTransform.resize(fftSize / 2);
    // Sized so that ifPhase reads inside it; nothing fills it.
    previousSpectrum.resize(fftSize);
    // Room for every local maximum of the lag search (at most one per two
    // lags below frameSize), so detectPitch never allocates.
    candidates.resize(frameSize / 2 + 2);
}

void PitchDetector::RequireInitialized() const
{
    if (frameSize == std::numeric_limits<uint64_t>::max())
        throw std::logic_error("Pitch detector used before Initialize.");
}

double PitchDetector::detectPitch(const float* samples)
{
    RequireInitialized();
    for (uint64_t i = 0; i < frameSize; ++i)
        fftInput[i] = {static_cast<double>(samples[i]) * window[i], 0.0};
    return detectPitch();
}

double PitchDetector::detectPitch(const std::vector<float>& samples)
{
    RequireInitialized();
    if (samples.size() < frameSize)
        throw std::invalid_argument("Pitch detector frame is shorter than the frame size.");
    return detectPitch(samples.data());
}

double PitchDetector::detectPitch(const std::vector<double>& samples)
{
    RequireInitialized();
    if (samples.size() < frameSize)
        throw std::invalid_argument("Pitch detector frame is shorter than the frame size.");
    for (uint64_t i = 0; i < frameSize; ++i)
        fftInput[i] = {samples[i] * window[i], 0.0};
    return detectPitch();
}

double PitchDetector::detectPitch()
{
    RequireInitialized();
    const uint64_t n = frameSize;
    std::complex<double>* x = fftInput.data();

    // 1. Trim to whole periods between the first and the last upward zero
    //    crossing, when they span at least 80 % of the frame.
    uint64_t j = 1;
    while (j < n && !(x[j - 1].real() <= 0.0 && x[j].real() > 0.0))
        ++j;
    if (j < n - 1)
    {
        uint64_t i = 0;
        for (uint64_t s = n - 1; s >= j + 2; --s)
        {
            if (x[s - 1].real() <= 0.0 && x[s].real() > 0.0)
            {
                i = s;
                break;
            }
        }
        if (i != 0 && static_cast<double>(i - j) >= 0.8 * static_cast<double>(n))
        {
            std::fill(x, x + j, std::complex<double>(0.0, 0.0));
            std::fill(x + i, x + n, std::complex<double>(0.0, 0.0));
        }
    }

    // 2.-5. Autocorrelation through the power spectrum, then squared, so
    //    that anti-phase lags score like in-phase ones.
    PowerSpectrum();
    AutocorrelationOfPower();
    for (uint64_t k = 0; k < n; ++k)
    {
        const double r = autocorrelation[k].real();
        correlation[k] = r * r;
    }

    // 6.-7. Walk from the longest lag toward the shortest, visiting every
    //    local maximum; Initialize guarantees maxLag + 1 < frameSize.
    //    A frame with a NaN or an infinity has no pitch (and comparisons
    //    with NaN could not move the walk).
    if (minLag >= maxLag || !std::isfinite(correlation[0]))
        return 0.0;
    const double* c = correlation.data();
    auto logOf = [](double v) { return std::log(std::max(v, 1e-300)); };
    double best = -1e8;
    double result = 0.0;
    int64_t e = maxLag;
    size_t candidateCount = 0;
    while (minLag < e)
    {
        while (minLag < e && c[e] > c[e - 1])
            --e;  // down to a trough
        while (minLag < e && c[e - 1] >= c[e])
            --e;  // up to a peak
        if (minLag >= e)
            break;
        const double m = logOf(c[e - 1]);
        const double t = logOf(c[e]);
        const double v = logOf(c[e + 1]);
        if (std::fabs(m - t) < 1e-7 && std::fabs(t - v) < 1e-7)
            continue;
        const double a = (m + v) / 2.0;
        const double offset = (a - v) / (2.0 * (a - t));
        // A negative correlation is a lag of half a period (the signal in
        // anti-phase with itself), a positive one a lag of a whole period.
        const double periods = autocorrelation[e].real() < 0.0 ? 2.0 : 1.0;
        const double frequency = sampleRate / (periods * (static_cast<double>(e) + offset));
        if (frequency == 0.0 || std::isnan(frequency))
        {
            --e;  // only non-finite data get here; step on so the walk ends
            continue;
        }
        const double level = std::exp(t + offset * ((a - t) * offset + v - a));
        if (best < level)
            result = frequency;
        best = std::max(level, best);
        if (candidateCount < candidates.size())  // always: at most one peak per two lags
            candidates[candidateCount++] = {frequency, level};
    }
    if (!(best > -1e8))
        return 0.0;

    // 8. A periodic signal correlates at every multiple of its period, each
    //    a little weaker than the one before; for short periods they are so
    //    close that sampling a sharp peak can let a multiple win (a bright
    //    string above about 600 Hz read an octave low). So when a peak at a
    //    whole fraction 1/k of the winner's period is nearly as strong, the
    //    period is that fraction; the frequency stays k times the winner's,
    //    whose longer lag is the more precise.
    double chosen = result;
    for (size_t i = 0; i < candidateCount; ++i)
    {
        const Candidate& candidate = candidates[i];
        if (candidate.level < kSubMultipleLevel * best || !(candidate.frequency > 1.5 * result))
            continue;
        const double ratio = candidate.frequency / result;
        const double whole = std::round(ratio);
        if (std::fabs(ratio - whole) <= 0.05 * whole && result * whole > chosen)
            chosen = result * whole;
    }
    return chosen;
}

// Both transforms are of real data, so each runs as a complex transform of
// half the size (half the work): the even-indexed values as real parts, the
// odd-indexed ones as imaginary parts, the halves' transforms separated and
// recombined with e^(2 pi i k / fftSize). The values go straight into the
// bit-reversed order the butterfly passes start from, and the passes' missing
// 1/sqrt(fftSize / 2) is folded into the factors below.
void PitchDetector::PowerSpectrum()
{
    const uint64_t half = fftSize / 2;
    const std::complex<double>* x = fftInput.data();
    std::complex<double>* z = packed.data();
    const uint32_t* reverse = bitReversed.data();
    for (uint64_t m = 0; m < half; ++m)
        z[reverse[m]] = {x[2 * m].real(), x[2 * m + 1].real()};
    fft.ComputeInner(packed, Fft::forward);

    // With Z the half-size transform, the even samples' transform is
    // (Z[k] + conj Z[half-k]) / 2, the odd ones' (Z[k] - conj Z[half-k]) / 2i,
    // and the whole transform even + e^(2 pi i k / fftSize) odd. The power is
    // symmetric, |X[fftSize-k]| = |X[k]|, so k = 0 .. half gives all of it.
    // Below the halves are doubled and the transform unscaled, so
    // |X|^2 = (re^2 + im^2) / (4 fftSize).
    const double powerScale = 0.25 / static_cast<double>(fftSize);
    std::complex<double>* power = spectrum.data();
    const std::complex<double>* w = rotations.data();
    // k = 0 and k = half pair Z[0] with itself: X is Re Z[0] +- Im Z[0].
    const double sum0 = z[0].real() + z[0].imag();
    const double difference0 = z[0].real() - z[0].imag();
    power[0] = {powerScale * 4.0 * sum0 * sum0, 0.0};
    power[half] = {powerScale * 4.0 * difference0 * difference0, 0.0};
    for (uint64_t k = 1; k < half; ++k)
    {
        const std::complex<double> a = z[k];
        const std::complex<double> b = z[half - k];  // conjugated below
        const double evenReal = a.real() + b.real();
        const double evenImag = a.imag() - b.imag();
        const double oddReal = a.imag() + b.imag();
        const double oddImag = b.real() - a.real();
        const double re = evenReal + (w[k].real() * oddReal - w[k].imag() * oddImag);
        const double im = evenImag + (w[k].real() * oddImag + w[k].imag() * oddReal);
        const double p = powerScale * (re * re + im * im);
        power[k] = {p, 0.0};
        power[fftSize - k] = {p, 0.0};
    }
}

// The power is real and symmetric, so its transform r is real: r[2m] and
// r[2m+1] come out as the real and imaginary parts of one half-size
// transform of (P[k] + P[k+half]) + i (P[k] - P[k+half]) e^(-2 pi i k / fftSize).
void PitchDetector::AutocorrelationOfPower()
{
    const uint64_t half = fftSize / 2;
    const std::complex<double>* power = spectrum.data();
    const std::complex<double>* w = rotations.data();
    const uint32_t* reverse = bitReversed.data();
    std::complex<double>* y = packedTransform.data();
    const double scale = 1.0 / std::sqrt(static_cast<double>(fftSize));
    for (uint64_t k = 0; k < half; ++k)
    {
        const double low = power[k].real();
        const double high = power[k + half].real();
        const double sum = low + high;
        const double difference = low - high;
        y[reverse[k]] = {scale * (sum + difference * w[k].imag()), scale * (difference * w[k].real())};
    }
    fft.ComputeInner(packedTransform, Fft::backward);
    std::complex<double>* r = autocorrelation.data();
    for (uint64_t m = 0; m < half; ++m)
    {
        r[2 * m] = {y[m].real(), 0.0};
        r[2 * m + 1] = {y[m].imag(), 0.0};
    }
}

bool PitchDetector::findQuadraticMaximumNoLog(int index, const std::vector<double>& values, QuadResult& result) const
{
    if (index < 1 || static_cast<size_t>(index) + 1 >= values.size())
        throw std::out_of_range("findQuadraticMaximumNoLog needs a neighbour on each side.");
    const double a = values[index - 1];
    const double b = values[index];
    const double c = values[index + 1];
    if (std::fabs(a - b) < 1e-7 && std::fabs(b - c) < 1e-7)
        return false;
    const double d = (a + c) / 2.0 - b;
    const double offset = (a - c) / (4.0 * d);
    result = {index + offset, std::exp(b + offset * ((c - a) / 2.0 + d * offset))};
    return true;
}

double PitchDetector::getGrandkeEstimate(double minFrequency, double maxFrequency) const
{
    RequireInitialized();
    const double n = static_cast<double>(fftSize);
    const double fs = sampleRate;
    // The scan reads bin g + 1, so it stays within 0 .. fftSize - 2.
    const double first = std::max(0.0, std::floor(n * minFrequency / fs) - 1.0);
    const double last = std::min(n - 2.0, std::ceil(n * maxFrequency / fs) + 1.0);
    if (!(first <= last))
        return 0.0;
    uint64_t g = static_cast<uint64_t>(first);
    double strongest = -1.0;
    for (uint64_t k = static_cast<uint64_t>(first); k <= static_cast<uint64_t>(last); ++k)
    {
        const double power = std::norm(spectrum[k]);
        if (power > strongest)
        {
            strongest = power;
            g = k;
        }
    }
    const double alpha = std::abs(spectrum[g]) / std::abs(spectrum[g + 1]);
    return (static_cast<double>(g) + 1.0 - (2.0 * alpha - 1.0) / (alpha + 1.0)) * fs / n;
}

double PitchDetector::getGrandkeEstimate(double frequency) const
{
    return getGrandkeEstimate(frequency, frequency);
}

double PitchDetector::ifPhase(uint64_t bin) const
{
    RequireInitialized();
    if (bin >= fftSize)
        throw std::out_of_range("ifPhase bin beyond the transform.");
    return std::arg(spectrum[bin] / previousSpectrum[bin]) / std::numbers::pi;
}

double PitchDetector::frequencyToBin(double frequency) const
{
    return frequency * static_cast<double>(fftSize) / sampleRate;
}

double PitchDetector::binToFrequency(double bin) const
{
    return bin * sampleRate / static_cast<double>(fftSize);
}

}  // namespace QmNumerics
