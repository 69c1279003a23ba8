/*
 * Builds impulses, encodes them to WAV or FLAC, and works out the numbers a test compares against.
 * A case picks the encoding and rate, TestImpulse makes planar samples at that rate, and
 * WriteImpulseFile quantises them once for both the file and the clip it returns.
 * EnergyNormalisedAtRate turns such a clip into the expected impulse, ReferenceConvolution applies
 * one channel of it to an input, and LargestDifferenceRelativeToPeak reduces the comparison to one
 * number. The functions share no state, and the noise comes from a seeded generator, so equal
 * arguments give equal samples.
 */
#include "plugins/effects/impulses/testing/ImpulseFixtures.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audiofile/tests/TestFiles.h"

namespace vorn::test {

namespace {

bool IsFlac(ImpulseEncoding e)
{
    return e == ImpulseEncoding::Flac16 || e == ImpulseEncoding::Flac24;
}

// Zero stands for float: WriteImpulseFile tests for it to skip quantising and to choose the float
// layout.
unsigned IntegerBits(ImpulseEncoding e)
{
    switch (e)
    {
    case ImpulseEncoding::Wav16:
    case ImpulseEncoding::Flac16: return 16;
    case ImpulseEncoding::Wav24:
    case ImpulseEncoding::Flac24: return 24;
    case ImpulseEncoding::Wav32: return 32;
    case ImpulseEncoding::WavFloat: return 0;
    }
    return 0;
}

// x in [-1, 1) as a `bits`-bit integer, rounded and clamped; the readers
// divide by 2^(bits - 1).
std::int64_t Quantise(float x, unsigned bits)
{
    const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const double q = std::nearbyint(static_cast<double>(x) * full);
    // The positive side has one code fewer than the negative. At 16 bits 1.0 scales to 32768 and
    // is clamped to 32767, while -1.0 stays at -32768. Working in double keeps the 32-bit limits
    // exact.
    return static_cast<std::int64_t>(std::clamp(q, -full, full - 1.0));
}

// A 32-bit xorshift generator; its state must never be zero.
class Random
{
public:
    // Zero would be stuck, since shifting and xoring it gives zero again, so it is replaced by 1.
    explicit Random(std::uint32_t seed) : state_(seed == 0 ? 1u : seed) {}
    double Uniform()  // [-1, 1)
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // The state runs from 1 to 2^32 - 1, so dividing by 2^31 gives a value above 0 and below 2
        // before the shift down by 1.
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

}  // namespace

std::string ImpulseFileCase::Name() const
{
    const char* kind = "";
    switch (encoding)
    {
    case ImpulseEncoding::Wav16: kind = "wav16"; break;
    case ImpulseEncoding::Wav24: kind = "wav24"; break;
    case ImpulseEncoding::Wav32: kind = "wav32"; break;
    case ImpulseEncoding::WavFloat: kind = "wavfloat"; break;
    case ImpulseEncoding::Flac16: kind = "flac16"; break;
    case ImpulseEncoding::Flac24: kind = "flac24"; break;
    }
    return std::string(kind) + "_" + std::to_string(fileRate);
}

const char* ImpulseFileCase::Extension() const
{
    return IsFlac(encoding) ? ".flac" : ".wav";
}

std::vector<ImpulseFileCase> ExactnessCases()
{
    std::vector<ImpulseFileCase> cases;
    for (unsigned rate : {44100u, 48000u})
        for (ImpulseEncoding e : {ImpulseEncoding::Wav16, ImpulseEncoding::Wav24, ImpulseEncoding::Wav32,
                                  ImpulseEncoding::WavFloat, ImpulseEncoding::Flac16, ImpulseEncoding::Flac24})
            cases.push_back({e, rate});
    return cases;
}

// One pass per channel adds noise and then five taps at sixths of the length; with 9600 frames the
// first lands at 1599 and the last at 7999. Scaling waits until every channel is made, because it
// needs the largest sample of all.
std::vector<std::vector<float>> TestImpulse(std::size_t channels, unsigned rate, double seconds, std::uint32_t seed)
{
    // At least one frame, so that frames - 1 below cannot wrap round.
    const std::size_t frames = std::max<std::size_t>(1, static_cast<std::size_t>(seconds * rate));
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    float largest = 0.0f;
    for (std::size_t c = 0; c < channels; ++c)
    {
        // Each channel gets its own start state from the seed and its index; the unsigned
        // arithmetic may wrap harmlessly.
        Random random(seed * 2654435761u + static_cast<std::uint32_t>(c) + 1);
        for (std::size_t i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            // The time constant is about a quarter of the length, which leaves roughly e^-4 of the
            // level at the end. The added millisecond keeps the divisor above zero when seconds is
            // 0.
            out[c][i] = static_cast<float>(random.Uniform() * std::exp(-t / (0.25 * seconds + 1e-3)));
        }
        // Sharp taps spread over the impulse, so its late sections carry weight.
        for (std::size_t k = 1; k <= 5; ++k)
            out[c][(frames - 1) * k / 6] += static_cast<float>(0.5 * random.Uniform());
        for (float x : out[c])
            largest = std::max(largest, std::fabs(x));
    }
    // One factor for all channels keeps their levels relative to each other.
    for (auto& channel : out)
        for (float& x : channel)
            x *= 0.9f / largest;
    return out;
}

AudioData WriteImpulseFile(const std::filesystem::path& path, const ImpulseFileCase& fileCase,
                           const std::vector<std::vector<float>>& channels)
{
    if (channels.empty())
        throw std::invalid_argument("an impulse file needs a channel");
    // The first channel's length is used for all, so the others must be at least as long.
    const std::size_t frames = channels[0].size();
    const unsigned bits = IntegerBits(fileCase.encoding);
    AudioData held(fileCase.fileRate, channels.size(), frames);
    std::vector<std::vector<std::int32_t>> integers(channels.size(), std::vector<std::int32_t>(frames));
    for (std::size_t c = 0; c < channels.size(); ++c)
        for (std::size_t i = 0; i < frames; ++i)
        {
            if (bits == 0)
            {
                held.Channel(c)[i] = channels[c][i];
                continue;
            }
            const std::int64_t q = Quantise(channels[c][i], bits);
            integers[c][i] = static_cast<std::int32_t>(q);
            // Undoes the scaling in Quantise: at 16 bits, 16384 becomes 0.5. The clip therefore
            // carries the rounding and clamping that the file has.
            held.Channel(c)[i] =
                static_cast<float>(static_cast<double>(q) * std::ldexp(1.0, 1 - static_cast<int>(bits)));
        }

    const auto channelCount = static_cast<std::uint16_t>(channels.size());
    std::vector<std::uint8_t> bytes;
    if (IsFlac(fileCase.encoding))
        bytes = FlacBytes(integers, bits, fileCase.fileRate);
    else
    {
        WavLayout layout;
        if (bits == 0)
            layout = FloatLayout(channelCount, 32, Float32Samples(channels));
        else
        {
            // Samples are interleaved frame by frame, low byte first, in bits / 8 bytes each. At
            // 16 bits, -2 goes out as FE FF.
            ByteWriter data;
            for (std::size_t i = 0; i < frames; ++i)
                for (std::size_t c = 0; c < channels.size(); ++c)
                {
                    const auto u = static_cast<std::uint32_t>(integers[c][i]);
                    for (unsigned b = 0; b < bits; b += 8)
                        data.U8(static_cast<std::uint8_t>(u >> b));
                }
            layout = PcmLayout(channelCount, static_cast<std::uint16_t>(bits), data.Data());
        }
        // Neither layout call is given the rate, so it is set here for both.
        layout.sampleRate = fileCase.fileRate;
        bytes = WavBytes(layout);
    }
    WriteBytes(path, bytes);
    return held;
}

AudioData EnergyNormalisedAtRate(AudioData clip, double hostRate, float level)
{
    // The loudest channel's norm scales every channel, which preserves the balance between them.
    // It is measured before resampling, at the clip's own rate.
    double norm = 0.0;
    for (const auto& channel : clip.Channels())
    {
        double sum = 0.0;
        for (float x : channel)
            sum += static_cast<double>(x) * x;
        norm = std::max(norm, std::sqrt(sum));
    }
    // A silent clip has norm 0 and skips the division.
    if (norm > 0.0)
        clip.Scale(static_cast<float>(1.0 / norm));
    if (static_cast<double>(clip.GetSampleRate()) != hostRate)
        clip.Resample(hostRate);
    clip.SetSampleRate(static_cast<std::uint64_t>(hostRate));
    clip.Scale(level);
    return clip;
}

std::vector<double> ReferenceConvolution(const std::vector<float>& input, const std::vector<float>& impulse)
{
    std::vector<double> out(input.size(), 0.0);
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        // Stops at k = n, so n - k never goes below zero and input before the start counts as
        // silence.
        const std::size_t taps = std::min(impulse.size(), n + 1);
        double sum = 0.0;
        for (std::size_t k = 0; k < taps; ++k)
            sum += static_cast<double>(impulse[k]) * input[n - k];
        out[n] = sum;
    }
    return out;
}

double LargestDifferenceRelativeToPeak(const std::vector<float>& actual, const std::vector<double>& expected)
{
    if (actual.size() != expected.size())
        throw std::invalid_argument("the outputs to compare differ in length");
    double peak = 0.0, difference = 0.0;
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        peak = std::max(peak, std::fabs(expected[i]));
        difference = std::max(difference, std::fabs(static_cast<double>(actual[i]) - expected[i]));
    }
    // With an all-zero reference there is no peak to divide by, so the absolute difference is
    // returned.
    return peak > 0.0 ? difference / peak : difference;
}

}  // namespace vorn::test
