/*
 * Synthesises impulse responses from a text settings file and writes them as WAV.
 * ReadImpulseSettings fills one settings struct, GenerateImpulse builds the clip from it and
 * WriteImpulse stores the result. A room is two channels of decaying noise with scattered taps and
 * a shared direct pulse; a cabinet is one channel, a unit impulse with a few echoes run through
 * biquad sections. Both kinds end with the same fade and peak scaling. Bad settings and failed
 * writes are reported as std::runtime_error.
 */
#include "plugins/effects/impulses/ImpulseGenerator.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "audiofile/WavWriter.h"

namespace vorn::impulses {

namespace {

constexpr double kPi = std::numbers::pi;
// Sets the decay to 60 dB: exp(-kLn1000) is 1/1000.
const double kLn1000 = std::log(1000.0);

// xorshift32: small, fast and the same everywhere.
class Random
{
public:
    // A state of 0 would stay 0 through every shift and xor, so seed 0 is replaced by a nonzero
    // constant.
    explicit Random(std::uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}

    std::uint32_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next()) / 4294967296.0; }
    // Zero mean, unit variance: the sum of four uniforms (close enough to a
    // Gaussian for noise, and free of library functions).
    double Noise()
    {
        // Each term lies in [-1, 1) with variance 1/3, so four add up to 4/3 and the factor
        // sqrt(0.75) brings that to 1.
        double sum = 0.0;
        for (int i = 0; i < 4; ++i)
            sum += 2.0 * Uniform() - 1.0;
        return sum * std::sqrt(0.75);
    }

private:
    std::uint32_t state_;
};

// Rounds to the nearest frame and maps negative times to frame 0: 0.001 s at 44100 Hz is 44.1 and
// gives 44. The result can lie past the end of a clip, so check it before indexing.
std::size_t FrameOf(double seconds, double rate)
{
    return static_cast<std::size_t>(std::llround(std::max(0.0, seconds) * rate));
}

// Half-cosine fade that ends on zero: phase runs from 1/n to 1, so 4 frames get gains of about
// 0.85, 0.5, 0.15 and 0. A fade longer than the clip covers the whole clip.
void FadeOut(std::vector<float>& samples, std::size_t fadeFrames)
{
    fadeFrames = std::min(fadeFrames, samples.size());
    const std::size_t start = samples.size() - fadeFrames;
    for (std::size_t i = 0; i < fadeFrames; ++i)
    {
        const double phase = static_cast<double>(i + 1) / static_cast<double>(fadeFrames);
        samples[start + i] = static_cast<float>(samples[start + i] * 0.5 * (1.0 + std::cos(kPi * phase)));
    }
}

// One factor for all channels keeps their balance. A silent clip is left as it is, which avoids a
// division by zero.
void ScaleToPeak(AudioData& clip, double peak)
{
    float largest = 0.0f;
    for (const auto& channel : clip.Channels())
        for (float x : channel)
            largest = std::max(largest, std::fabs(x));
    if (largest > 0.0f)
        clip.Scale(static_cast<float>(peak / largest));
}

std::vector<float> RoomChannel(const ImpulseSettings& s, std::size_t frames, unsigned channel)
{
    const double rate = s.sampleRate;
    // Each channel gets its own seed, so the two tails and tap patterns differ.
    Random random(s.seed + 7919u * (channel + 1));
    // The envelope counts from the start of the clip, not from the onset, and reaches 1/1000 at
    // decaySeconds.
    const double decayPerSecond = kLn1000 / s.decaySeconds;
    auto envelope = [&](double t) { return std::exp(-decayPerSecond * t); };

    std::vector<float> out(frames, 0.0f);
    const std::size_t onset = FrameOf(s.onsetSeconds, rate);
    const double riseSeconds = 0.015;

    // Late tail: noise under the envelope, darker as it decays.
    double lowPass = 0.0, highPassIn = 0.0, highPassOut = 0.0;
    const double highPassPole = std::exp(-2.0 * kPi * s.lowCutHz / rate);
    for (std::size_t i = onset; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double sinceOnset = t - s.onsetSeconds;
        const double rise = sinceOnset >= riseSeconds ? 1.0 : 0.5 * (1.0 - std::cos(kPi * sinceOnset / riseSeconds));
        // The cutoff slides geometrically from brightHz to darkHz over decaySeconds: from 8000 to
        // 2000 Hz it passes 4000 at half that time. It goes on falling until 1.5 decay times, here
        // to 1000 Hz, but stays at 500 Hz or more.
        const double cutoff =
            std::max(500.0, s.brightHz * std::pow(s.darkHz / s.brightHz, std::min(t / s.decaySeconds, 1.5)));
        const double pole = std::exp(-2.0 * kPi * cutoff / rate);
        // A one-pole low-pass passes (1 - p) / (1 + p) of white noise's power.
        const double powerKept = (1.0 - pole) / (1.0 + pole);
        const double x = random.Noise();
        lowPass = (1.0 - pole) * x + pole * lowPass;
        // Makes up for the power lost in the low-pass, so the falling cutoff changes the colour
        // and leaves the loudness to the envelope.
        const double shaped = lowPass / std::sqrt(powerKept);
        highPassOut = highPassPole * (highPassOut + shaped - highPassIn);
        highPassIn = shaped;
        out[i] = static_cast<float>(highPassOut * envelope(t) * rise);
    }

    // Early reflections: sparse taps of either sign, each channel its own.
    for (unsigned k = 0; k < s.earlyReflections; ++k)
    {
        // These draws follow those of the tail, so another clip length or onset also gives other
        // reflections.
        const double t = s.onsetSeconds + 0.001 + random.Uniform() * (s.earlyEndSeconds - s.onsetSeconds - 0.001);
        const double gain = (0.8 + 1.6 * random.Uniform()) * envelope(t) * (random.Uniform() < 0.5 ? -1.0 : 1.0);
        const std::size_t at = FrameOf(t, rate);
        if (at < frames)
            out[at] += static_cast<float>(gain);
    }

    // The direct sound, the same in both channels: a short smooth pulse.
    const std::size_t direct = FrameOf(0.001, rate);
    const double pulse[] = {0.25, 0.5, 0.25};
    for (std::size_t k = 0; k < 3 && direct + k < frames; ++k)
        out[direct + k] += static_cast<float>(s.directGain * 4.0 * pulse[k]);
    return out;
}

AudioData GenerateRoom(const ImpulseSettings& s)
{
    const std::size_t frames = FrameOf(s.seconds, s.sampleRate);
    AudioData clip(s.sampleRate, 2, frames);
    for (unsigned c = 0; c < 2; ++c)
        clip.Channel(c) = RoomChannel(s, frames, c);
    return clip;
}

AudioData GenerateCabinet(const ImpulseSettings& s)
{
    const double rate = s.sampleRate;
    const std::size_t frames = FrameOf(s.seconds, rate);
    std::vector<double> x(frames, 0.0);
    // A positive length can still round to 0 frames, and x[0] below needs at least one.
    if (frames == 0)
        return AudioData(s.sampleRate, 1, 0);
    x[0] = 1.0;
    for (std::size_t k = 0; k < s.reflectionSeconds.size(); ++k)
    {
        const std::size_t at = FrameOf(s.reflectionSeconds[k], rate);
        if (at < frames)
            x[at] += s.reflectionGains[k];
    }
    // Cone break-up: a few tiny reflections within the first half millisecond.
    Random random(s.seed);
    for (int k = 0; k < 6; ++k)
    {
        // The added 1 keeps these taps off frame 0; at 48000 Hz they land on frames 1 to 25.
        const std::size_t at = 1 + FrameOf(random.Uniform() * 0.0005, rate);
        if (at < frames)
            x[at] += (0.04 + 0.1 * random.Uniform()) * (random.Uniform() < 0.5 ? -1.0 : 1.0);
    }
    // The sections run in series, each filtering the previous one's output in place from a silent
    // state. The input must go into x1 before v is overwritten.
    for (const BiquadSetting& section : s.sections)
    {
        const Biquad b = DesignBiquad(section, rate);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x)
        {
            const double y = b.b0 * v + b.b1 * x1 + b.b2 * x2 - b.a1 * y1 - b.a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    AudioData clip(s.sampleRate, 1, frames);
    for (std::size_t i = 0; i < frames; ++i)
        clip.Channel(0)[i] = static_cast<float>(x[i]);
    return clip;
}

[[noreturn]] void Fail(const std::filesystem::path& path, int line, const std::string& what)
{
    throw std::runtime_error(path.string() + ":" + std::to_string(line) + ": " + what);
}

}  // namespace

Biquad DesignBiquad(const BiquadSetting& setting, double sampleRate)
{
    const double w0 = 2.0 * kPi * setting.frequency / sampleRate;
    const double cosine = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * setting.q);
    double b0, b1, b2, a0, a1, a2;
    if (setting.kind == "lowpass")
    {
        b0 = b2 = (1.0 - cosine) / 2.0;
        b1 = 1.0 - cosine;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cosine;
        a2 = 1.0 - alpha;
    }
    else if (setting.kind == "highpass")
    {
        b0 = b2 = (1.0 + cosine) / 2.0;
        b1 = -(1.0 + cosine);
        a0 = 1.0 + alpha;
        a1 = -2.0 * cosine;
        a2 = 1.0 - alpha;
    }
    else if (setting.kind == "peak")
    {
        // Half the gain in dB, because the numerator and the denominator each contribute a factor
        // a at the centre: 12 dB gives a of about 2 and a gain of about 4.
        const double a = std::pow(10.0, setting.gainDb / 40.0);
        b0 = 1.0 + alpha * a;
        b1 = -2.0 * cosine;
        b2 = 1.0 - alpha * a;
        a0 = 1.0 + alpha / a;
        a1 = -2.0 * cosine;
        a2 = 1.0 - alpha / a;
    }
    else
        throw std::runtime_error("Unknown filter section \"" + setting.kind + "\".");
    // Dividing by a0 makes the leading feedback coefficient 1, which the filter loop in
    // GenerateCabinet relies on.
    return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

ImpulseSettings ReadImpulseSettings(const std::filesystem::path& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("Cannot read " + path.string());
    ImpulseSettings s;
    // The map points into s, so s must stay in place while lines are read.
    const std::map<std::string, double*> numbers = {
        {"seconds", &s.seconds},
        {"peak", &s.peak},
        {"fade_seconds", &s.fadeSeconds},
        {"decay_seconds", &s.decaySeconds},
        {"direct_gain", &s.directGain},
        {"onset_seconds", &s.onsetSeconds},
        {"early_end_seconds", &s.earlyEndSeconds},
        {"bright_hz", &s.brightHz},
        {"dark_hz", &s.darkHz},
        {"low_cut_hz", &s.lowCutHz},
    };
    std::string text;
    for (int line = 1; std::getline(in, text); ++line)
    {
        text = text.substr(0, text.find('#'));
        std::istringstream fields(text);
        std::string name;
        if (!(fields >> name))
            continue;
        bool ok = true;
        if (name == "kind")
            ok = static_cast<bool>(fields >> s.kind) && (s.kind == "room" || s.kind == "cabinet");
        else if (name == "seed")
            ok = static_cast<bool>(fields >> s.seed);
        else if (name == "sample_rate")
            ok = static_cast<bool>(fields >> s.sampleRate) && s.sampleRate >= 8000;
        else if (name == "early_reflections")
            ok = static_cast<bool>(fields >> s.earlyReflections);
        else if (name == "reflection")
        {
            double at = 0, gain = 0;
            ok = static_cast<bool>(fields >> at >> gain);
            // Times and gains are pushed in pairs, since GenerateCabinet reads both lists with one
            // index. Values of a bad line do no harm, as Fail throws below.
            s.reflectionSeconds.push_back(at);
            s.reflectionGains.push_back(gain);
        }
        else if (name == "section")
        {
            BiquadSetting b;
            ok = static_cast<bool>(fields >> b.kind >> b.frequency >> b.q);
            if (ok && b.kind == "peak")
                ok = static_cast<bool>(fields >> b.gainDb);
            s.sections.push_back(b);
        }
        else if (auto found = numbers.find(name); found != numbers.end())
            ok = static_cast<bool>(fields >> *found->second) && std::isfinite(*found->second);
        else
            Fail(path, line, "unknown setting \"" + name + "\"");
        // Leftover text is an error too, so "peak 0.5 0.7" is refused.
        std::string rest;
        if (!ok || (fields >> rest))
            Fail(path, line, "bad value for \"" + name + "\"");
    }
    if (s.kind.empty())
        throw std::runtime_error(path.string() + ": no kind given");
    // Applies to cabinets as well, although only the room uses decay_seconds.
    if (!(s.seconds > 0.0) || !(s.decaySeconds > 0.0))
        throw std::runtime_error(path.string() + ": seconds and decay_seconds must be positive");
    return s;
}

AudioData GenerateImpulse(const ImpulseSettings& settings)
{
    AudioData clip = settings.kind == "room" ? GenerateRoom(settings) : GenerateCabinet(settings);
    const std::size_t fade = FrameOf(settings.fadeSeconds, settings.sampleRate);
    for (auto& channel : clip.Channels())
        FadeOut(channel, fade);
    // Scaling comes after the fade, so the peak is measured on the samples that are kept, even if
    // the fade lowered the loudest one.
    ScaleToPeak(clip, settings.peak);
    return clip;
}

void WriteImpulse(const AudioData& clip, const std::filesystem::path& path)
{
    WavWriter writer;
    writer.Open(path.string());
    writer.Write(clip, false);
    writer.Close();
    if (writer.Failed())
        throw std::runtime_error("Cannot write " + path.string());
}

}  // namespace vorn::impulses
