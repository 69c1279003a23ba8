// vorn_amp_clip: the main job's audio helper.
//
//   vorn_amp_clip pluck OUT.wav [--seconds S] [--rate R]
//       writes a guitar-like mono clip made by plucked-string synthesis: six
//       strings, each a tuned delay-line loop with a damping filter, excited by a
//       filtered noise burst shaped by the picking position; strummed chords
//       (E minor, C, G, D) and a single-note line at 100 beats per minute, peak
//       -6 dBFS, 32-bit float. The same arguments always give the same file.
//   vorn_amp_clip compare A.wav B.wav [--tolerance T]
//       prints the largest sample difference; fails above T (default 1e-5), or
//       when the lengths differ or either file holds a non-finite sample.
//   vorn_amp_clip check FILE.wav
//       prints peak and RMS; fails for non-finite samples or silence.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numbers>
#include <string>
#include <vector>

#include "testhost/WavFile.h"

namespace {

using vorn::host::AudioData;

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
    explicit String(double rate) : rate_(rate), loop_(static_cast<std::size_t>(rate / 40.0) + 4, 0.0) {}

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

int Pluck(const std::string& path, double seconds, double rate)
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
    AudioData audio;
    audio.sampleRate = rate;
    audio.channels.assign(1, std::vector<float>(frames));
    const double gain = peak > 0.0 ? 0.5 / peak : 0.0;
    for (std::size_t n = 0; n < frames; ++n)
        audio.channels[0][n] = static_cast<float>(mix[n] * gain);
    vorn::host::WriteWav(path, audio);
    std::printf("%s: %.1f s plucked-string clip at %.0f Hz, peak -6.0 dBFS\n", path.c_str(), seconds, rate);
    return 0;
}

int Compare(const std::string& a, const std::string& b, double tolerance)
{
    const AudioData x = vorn::host::ReadWav(a);
    const AudioData y = vorn::host::ReadWav(b);
    if (x.ChannelCount() != y.ChannelCount() || x.Frames() != y.Frames())
    {
        std::printf("%s and %s differ in shape\n", a.c_str(), b.c_str());
        return 1;
    }
    double worst = 0.0;
    bool finite = true;
    for (std::size_t c = 0; c < x.ChannelCount(); ++c)
        for (std::size_t i = 0; i < x.Frames(); ++i)
        {
            finite = finite && std::isfinite(x.channels[c][i]) && std::isfinite(y.channels[c][i]);
            worst = std::fmax(worst, std::fabs(static_cast<double>(x.channels[c][i]) - y.channels[c][i]));
        }
    std::printf("largest difference %.3g (tolerance %.3g)%s\n", worst, tolerance, finite ? "" : ", NON-FINITE");
    return finite && worst <= tolerance ? 0 : 1;
}

int Check(const std::string& path)
{
    const AudioData a = vorn::host::ReadWav(path);
    const vorn::host::Levels l = vorn::host::Measure(a);
    const bool silent = !(l.rms > 1e-4);
    std::printf("%s: %zu frames, peak %.4f (%.1f dBFS), rms %.4f (%.1f dBFS)%s%s\n", path.c_str(), a.Frames(), l.peak,
                20.0 * std::log10(l.peak + 1e-30), l.rms, 20.0 * std::log10(l.rms + 1e-30),
                l.finite ? "" : ", NON-FINITE SAMPLES", silent ? ", SILENT" : "");
    return l.finite && !silent ? 0 : 1;
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr, "usage: vorn_amp_clip pluck OUT.wav [--seconds S] [--rate R]\n"
                         "       vorn_amp_clip compare A.wav B.wav [--tolerance T]\n"
                         "       vorn_amp_clip check FILE.wav\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        Usage();
    const std::string command = argv[1];
    std::vector<std::string> files;
    double seconds = 20.0, rate = 48000.0, tolerance = 1e-5;
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--seconds" && hasValue)
            seconds = std::strtod(argv[++i], nullptr);
        else if (a == "--rate" && hasValue)
            rate = std::strtod(argv[++i], nullptr);
        else if (a == "--tolerance" && hasValue)
            tolerance = std::strtod(argv[++i], nullptr);
        else if (a.rfind("--", 0) == 0)
            Usage();
        else
            files.push_back(a);
    }
    try
    {
        if (command == "pluck" && files.size() == 1 && seconds > 0.0 && rate >= 8000.0)
            return Pluck(files[0], seconds, rate);
        if (command == "compare" && files.size() == 2)
            return Compare(files[0], files[1], tolerance);
        if (command == "check" && files.size() == 1)
            return Check(files[0]);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "vorn_amp_clip: %s\n", e.what());
        return 2;
    }
    Usage();
}
