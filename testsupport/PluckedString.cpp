// The plucked-string synthesis behind PluckedNote and PluckedClip.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "testsupport/Signals.h"

namespace vorn::test {
namespace {

constexpr double kBeatSeconds = 0.6;  // 100 beats per minute

double MidiToHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// One string: a loop of an integer delay, a first-order all-pass for the
// fractional part of the period, and a two-point average with a loss factor
// (the string's damping: high partials die first). A pluck fills the loop with
// a noise burst, low-passed by the pick's softness and comb-filtered by the
// picking position.
class String
{
public:
    explicit String(double rate, double lowestHz = 40.0)
        : rate_(rate), loop_(static_cast<std::size_t>(rate / lowestHz) + 4, 0.0)
    {}

    void Pluck(double frequency, double velocity, double decaySeconds, std::uint32_t& seed)
    {
        const double period = rate_ / frequency - 0.5;  // the average delays by half a sample
        length_ = static_cast<std::size_t>(period - 0.1);
        const double fraction = period - static_cast<double>(length_);
        allpass_ = (1.0 - fraction) / (1.0 + fraction);
        loss_ = std::pow(10.0, -3.0 / (decaySeconds * frequency));  // -60 dB after decaySeconds
        damping_ = loss_;

        std::vector<double> burst(length_);
        double lowpass = 0.0;
        const double softness = 0.5 - 0.35 * velocity;  // harder picking, brighter burst
        for (double& b : burst)
        {
            seed = seed * 1664525u + 1013904223u;
            const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
            lowpass += (1.0 - softness) * (noise - lowpass);
            b = lowpass;
        }
        const auto pick = static_cast<std::size_t>(0.13 * static_cast<double>(length_));
        for (std::size_t i = 0; i < length_; ++i)
        {
            const double combed = burst[i] - (i >= pick ? burst[i - pick] : 0.0);
            loop_[i] = velocity * combed;
        }
        position_ = 0;
        previous_ = 0.0;
        allpassState_ = 0.0;
        allpassInput_ = 0.0;
    }

    // Lifting the finger: the note dies within a few periods.
    void Mute() { damping_ = 0.9; }

    double Tick()
    {
        if (length_ == 0)
            return 0.0;
        const double y = loop_[position_];
        const double averaged = damping_ * 0.5 * (y + previous_);
        previous_ = y;
        // All-pass: v = c x + x1 - c v1.
        const double v = allpass_ * averaged + allpassInput_ - allpass_ * allpassState_;
        allpassInput_ = averaged;
        allpassState_ = v;
        loop_[position_] = v;
        position_ = position_ + 1 == length_ ? 0 : position_ + 1;
        return y;
    }

private:
    double rate_;
    std::vector<double> loop_;
    std::size_t length_ = 0, position_ = 0;
    double allpass_ = 0.0, allpassState_ = 0.0, allpassInput_ = 0.0;
    double previous_ = 0.0, loss_ = 1.0, damping_ = 1.0;
};

struct Event
{
    double beat;
    int string;  // 0 = low E ... 5 = high E
    int note;    // MIDI; -1 mutes the string
    double velocity;
};

// Twelve beats, repeated: four strummed chords of two beats (down, up, down),
// then a single-note line in eighths.
std::vector<Event> Riff()
{
    const int chords[4][6] = {{40, 47, 52, 55, 59, 64},   // E minor
                              {-1, 48, 52, 55, 60, 64},   // C
                              {43, 47, 50, 55, 59, 67},   // G
                              {-1, -1, 50, 57, 62, 66}};  // D
    std::vector<Event> events;
    for (int c = 0; c < 4; ++c)
    {
        const double bar = 2.0 * c;
        const struct
        {
            double beat, velocity;
            bool down;
        } strums[] = {{0.0, 0.9, true}, {1.0, 0.5, false}, {1.5, 0.75, true}};
        for (const auto& s : strums)
            for (int k = 0; k < 6; ++k)
            {
                const int string = s.down ? k : 5 - k;
                if (chords[c][string] < 0)
                    continue;
                // 12 ms between strings, as a pick crosses them.
                events.push_back({bar + s.beat + k * 0.02, string, chords[c][string], s.velocity});
            }
    }
    for (int s = 0; s < 6; ++s)
        events.push_back({7.9, s, -1, 0.0});
    const int line[] = {64, 67, 69, 67, 64, 62, 59, 57};
    for (int i = 0; i < 8; ++i)
        events.push_back({8.0 + 0.5 * i, i % 2 == 0 ? 5 : 4, line[i], i % 2 == 0 ? 0.85 : 0.7});
    return events;
}

std::vector<float> Scaled(const std::vector<double>& samples, double peak, double target)
{
    const double gain = peak > 0.0 ? target / peak : 0.0;
    std::vector<float> out(samples.size());
    for (std::size_t n = 0; n < samples.size(); ++n)
        out[n] = static_cast<float>(samples[n] * gain);
    return out;
}

}  // namespace

std::vector<float> PluckedNote(double frequencyHz, double sampleRate, std::size_t frames, float peak, double velocity,
                               double decaySeconds, std::uint32_t seed)
{
    if (!(frequencyHz > 0.0) || !(sampleRate / frequencyHz >= 2.6) || !(decaySeconds > 0.0))
        throw std::invalid_argument("PluckedNote: the period must hold at least two samples and the decay be positive");
    String string(sampleRate, frequencyHz);
    string.Pluck(frequencyHz, velocity, decaySeconds, seed);
    std::vector<double> samples(frames);
    double largest = 0.0;
    for (double& x : samples)
    {
        x = string.Tick();
        largest = std::fmax(largest, std::fabs(x));
    }
    return Scaled(samples, largest, peak);
}

std::vector<float> PluckedClip(double seconds, double rate)
{
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<String> strings(6, String(rate));
    std::vector<double> mix(frames, 0.0);
    const std::vector<Event> riff = Riff();
    constexpr double kRiffBeats = 12.0;
    std::uint32_t seed = 20240611u;

    std::size_t next = 0;
    double riffStart = 0.0;  // seconds
    for (std::size_t n = 0; n < frames; ++n)
    {
        const double t = static_cast<double>(n) / rate;
        while (t >= riffStart + riff[next].beat * kBeatSeconds)
        {
            const Event& e = riff[next];
            if (e.note < 0)
                strings[e.string].Mute();
            else
                strings[e.string].Pluck(MidiToHz(e.note), e.velocity, e.note < 50 ? 4.0 : 2.5, seed);
            if (++next == riff.size())
            {
                next = 0;
                riffStart += kRiffBeats * kBeatSeconds;
            }
        }
        double sum = 0.0;
        for (String& s : strings)
            sum += s.Tick();
        mix[n] = sum;
    }

    // Remove any DC (a one-pole high-pass at 20 Hz), then peak at -6 dBFS.
    const double r = std::exp(-2.0 * std::numbers::pi * 20.0 / rate);
    double x1 = 0.0, y1 = 0.0, peak = 0.0;
    for (double& x : mix)
    {
        const double y = x - x1 + r * y1;
        x1 = x;
        y1 = y;
        x = y;
        peak = std::fmax(peak, std::fabs(y));
    }
    return Scaled(mix, peak, 0.5);
}

}  // namespace vorn::test
