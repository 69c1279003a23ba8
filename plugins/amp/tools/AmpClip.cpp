// vorn_amp_clip: the main job's audio helper.
//
//   vorn_amp_clip pluck OUT.wav [--seconds S] [--rate R]
//       writes the guitar-like mono clip of testsupport/Signals.h (six plucked
//       strings strumming E minor, C, G and D and a single-note line at 100
//       beats per minute, peak -6 dBFS) as 32-bit float. The same arguments
//       always give the same file.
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
#include <string>
#include <vector>

#include "testhost/WavFile.h"
#include "testsupport/Signals.h"

namespace {

using vorn::host::AudioData;

int Pluck(const std::string& path, double seconds, double rate)
{
    AudioData audio;
    audio.sampleRate = rate;
    audio.channels.push_back(vorn::test::PluckedClip(seconds, rate));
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
