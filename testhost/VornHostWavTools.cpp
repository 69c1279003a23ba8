/*
 * Makes, describes and compares WAV files and prints levels for people to read. The three tools
 * return the exit code of the program, 0 for success and 1 for files that disagree or hold
 * non-finite samples. Files that cannot be read or written surface as exceptions from ReadWav and
 * WriteWav, which are not caught here.
 */
#include "testhost/VornHostWavTools.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vorn::host::cli {

namespace {

// Silence has no logarithm and is printed as -inf; 0.5 gives -6.02 dB.
std::string Db(double linear)
{
    char buf[32];
    if (linear <= 0)
        return "-inf dB";
    std::snprintf(buf, sizeof buf, "%.2f dB", 20 * std::log10(linear));
    return buf;
}

}  // namespace

void PrintLevels(const std::string& what, const Levels& l)
{
    std::printf("%-40s peak %.6f (%s)  rms %.6f (%s)%s\n", what.c_str(), l.peak, Db(l.peak).c_str(), l.rms,
                Db(l.rms).c_str(), l.finite ? "" : "  NON-FINITE SAMPLES");
}

int MakeTestWav(const std::string& path, int channels, double seconds, double rate, SampleFormat format)
{
    AudioData a;
    a.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    a.channels.assign(channels, std::vector<float>(frames));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        // Falls from 1 to exp(-1.5), about 0.22, before the next pluck.
        const double envelope = std::exp(-3.0 * std::fmod(t, 0.5));  // a pluck every half second
        // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same noise on each
        // run. The top 24 bits become a value in [0, 1), then one within 0.01 of zero, shared by
        // all channels of the frame.
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
        for (int c = 0; c < channels; ++c)
        {
            const double f = 110.0 * (c + 1);
            // At most 0.4 * 1.3 + 0.01 = 0.53, so the PCM formats do not clip.
            a.channels[c][i] = static_cast<float>(
                0.4 * envelope * (std::sin(2 * M_PI * f * t) + 0.3 * std::sin(2 * M_PI * 3 * f * t)) + n);
        }
    }
    WriteWav(path, a, format);
    return 0;
}

int CompareWavs(const std::string& pathA, const std::string& pathB, double tolerance)
{
    const AudioData a = ReadWav(pathA);
    const AudioData b = ReadWav(pathB);
    // The loops below index b with a's counts, so the shapes have to match first.
    if (a.ChannelCount() != b.ChannelCount() || a.Frames() != b.Frames() || a.sampleRate != b.sampleRate)
    {
        std::printf("%s and %s differ in shape: %zu/%zu channel(s), %zu/%zu frames, %.0f/%.0f Hz\n", pathA.c_str(),
                    pathB.c_str(), a.ChannelCount(), b.ChannelCount(), a.Frames(), b.Frames(), a.sampleRate,
                    b.sampleRate);
        return 1;
    }
    double largest = 0;
    std::size_t atChannel = 0, atFrame = 0;
    bool finite = true;
    for (std::size_t c = 0; c < a.ChannelCount(); ++c)
        for (std::size_t i = 0; i < a.Frames(); ++i)
        {
            const double x = a.channels[c][i], y = b.channels[c][i];
            finite = finite && std::isfinite(x) && std::isfinite(y);
            const double d = std::fabs(x - y);
            // A NaN compares false with everything, so it is tested by itself; once largest is
            // NaN, only a later NaN moves the reported position.
            if (d > largest || std::isnan(d))
            {
                largest = d;
                atChannel = c;
                atFrame = i;
            }
        }
    const bool agree = finite && largest <= tolerance;
    std::printf("%s vs %s: %zu channel(s), %zu frames, largest difference %.3g (channel %zu, frame %zu), "
                "tolerance %.3g: %s\n",
                pathA.c_str(), pathB.c_str(), a.ChannelCount(), a.Frames(), largest, atChannel, atFrame, tolerance,
                agree ? "agree" : (finite ? "DIFFER" : "NON-FINITE"));
    return agree ? 0 : 1;
}

int WavInfo(const std::string& path)
{
    AudioData a = ReadWav(path);
    const Levels l = Measure(a);
    std::printf("%s: %zu channel(s), %.0f Hz, %zu frames, peak %.6f, rms %.6f, %s\n", path.c_str(), a.ChannelCount(),
                a.sampleRate, a.Frames(), l.peak, l.rms, l.finite ? "finite" : "NON-FINITE");
    return l.finite ? 0 : 1;
}

}  // namespace vorn::host::cli
