// audiofile-info: checks an audio file the way the impulse loader reads it.
//
//   audiofile-info [--max-frames N] FILE
//
// Files that start with "fLaC" go to the FLAC reader, everything else to the
// WAV reader. Prints "channels=C rate=R frames=N peak=P" (P the largest
// magnitude of any sample, printed so that it reads back as the same float)
// and exits 0, or prints the reader's error on standard error and exits 1.
// At most N frames are read (default 16777216, about 6 minutes at 48 kHz);
// a longer file, or samples that are not finite, add a warning on standard
// error.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "audiofile/FlacReader.h"
#include "audiofile/InputFile.h"
#include "audiofile/WavReader.h"

namespace {

constexpr std::size_t kDefaultMaxFrames = std::size_t{1} << 24;

bool StartsWithFlacMarker(const char* path)
{
    vorn::InputFile file;
    char marker[4];
    return file.Open(path) && file.ReadExactly(marker, sizeof marker) && std::memcmp(marker, "fLaC", 4) == 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: audiofile-info [--max-frames N] FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t maxFrames = kDefaultMaxFrames;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--max-frames") == 0 && i + 1 < argc)
        {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || n == 0)
                return Usage();
            maxFrames = static_cast<std::size_t>(n);
        }
        else if (path == nullptr && argv[i][0] != '\0')
        {
            path = argv[i];
        }
        else
        {
            return Usage();
        }
    }
    if (path == nullptr)
        return Usage();

    try
    {
        bool truncated = false;
        const vorn::AudioData clip = StartsWithFlacMarker(path) ? vorn::FlacReader::Load(path, maxFrames, &truncated)
                                                                : vorn::WavReader::Load(path, maxFrames, &truncated);
        float peak = 0.0f;
        std::uint64_t notFinite = 0;
        for (const auto& channel : clip.Channels())
        {
            for (float x : channel)
            {
                if (!std::isfinite(x))
                    ++notFinite;
                else if (std::fabs(x) > peak)
                    peak = std::fabs(x);
            }
        }
        std::printf("channels=%zu rate=%llu frames=%llu peak=%.9g\n", clip.GetChannelCount(),
                    static_cast<unsigned long long>(clip.GetSampleRate()),
                    static_cast<unsigned long long>(clip.GetFrameCount()), static_cast<double>(peak));
        if (truncated)
            std::fprintf(stderr, "Warning: the file is longer than %zu frames; only those were read.\n", maxFrames);
        if (notFinite != 0)
            std::fprintf(stderr, "Warning: %llu samples are not finite (left out of the peak).\n",
                         static_cast<unsigned long long>(notFinite));
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
