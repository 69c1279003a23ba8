/*
 * Turns one impulse file into the clip a convolution engine is built from. LoadImpulse drives it:
 * it picks a reader by the file's first bytes, reads a capped number of frames, then passes the
 * clip through helpers that each change it in place. Their order matters, because each step works
 * on the samples and rate the one before it left. The only state is the clip and the caller's
 * options. Unusable files end in exceptions, which the load worker's OnWork catches and turns into
 * its error state.
 */
#include "plugins/effects/convolution/ImpulseShaping.h"

#include <FLAC++/metadata.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "audiofile/FlacReader.h"
#include "audiofile/QuotedPath.h"
#include "audiofile/WavReader.h"

namespace vorn {

namespace {

constexpr float kSilent = 1e-9f;
// Rate assumed for a file whose header gives none (its reader then refuses it).
constexpr double kHighestFileRate = 384000.0;

// The first bytes of a regular file; anything else (a folder, a FIFO, a
// device, a file that cannot be opened) is refused before a reader sees it.
// Opened without blocking, so a FIFO with no writer cannot hold the worker.
std::string FileMagic(const std::string& path)
{
    // O_NONBLOCK only matters for the open itself; the fstat below then rejects whatever is not a
    // regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("Can't open file " + QuotedPath(path));
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        throw std::runtime_error("Not a regular file: " + QuotedPath(path));
    }
    char bytes[4] = {};
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    // A short or failed read gives a shorter string, which cannot equal "fLaC", so such a file
    // goes on to the WAV reader.
    return std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
}

// Returns 0 when the stream info is unreadable or names no rate; LoadImpulse then sizes its read
// cap by kHighestFileRate, so the cap errs on the long side.
double FlacRate(const std::string& path)
{
    FLAC::Metadata::StreamInfo info;
    if (FLAC::Metadata::get_streaminfo(path.c_str(), info) && info.get_sample_rate() > 0)
        return info.get_sample_rate();
    return 0.0;
}

void ScaleBy(AudioData& clip, double factor)
{
    // Normalize passes 1/norm or 1/peak, which is infinite when every sample is zero.
    if (!std::isfinite(factor))
        return;  // a silent clip: nothing to scale it by
    clip.Scale(static_cast<float>(factor));
}

}  // namespace

std::size_t ImpulseLimitFrames(double hostRate)
{
    return static_cast<std::size_t>(std::ceil(kImpulseLimitSeconds * hostRate));
}

// Frames to read so that trimming and shrinking still leave limitSeconds of impulse. With a 10 s
// limit, 500 ms trim, 48000 Hz and stretch 0.5: 10.5 * 48000 / 0.5 + 2 = 1008002. Stretch above 1
// counts as 1, since lengthening needs no extra input; the worker's Build cuts the excess
// afterwards.
std::size_t ImpulseReadCap(double fileRate, const MixOptions& options, double limitSeconds)
{
    const double trimSeconds = options.isReverb ? std::max(0.0f, options.trimStartMs) * 0.001 : 0.0;
    const double stretch = options.isReverb ? std::clamp(static_cast<double>(options.stretch), 0.25, 1.0) : 1.0;
    return static_cast<std::size_t>(std::ceil((limitSeconds + trimSeconds) * fileRate / stretch)) + 2;
}

void ArrangeChannels(AudioData& clip, ConvolutionPluginType type, const MixOptions& options)
{
    const std::size_t channels = clip.GetChannelCount();
    if (type != kReverbStereo)
    {
        if (channels == 4)
            clip.AmbisonicDownmix({AmbisonicMicrophone{0.0, 0.0, 0.5}});
        else
            clip.ConvertToMono();
        return;
    }
    if (channels == 1)
    {
        clip.MonoToStereo();
    }
    else if (channels == 4)
    {
        // Direction and width become degrees: direction 0 with width 1 aims the two microphones at
        // -90 and +90, and direction 1 turns both by a further 90.
        const float turn = 90.0f * options.direction;
        const float spread = 90.0f * options.stereoWidth;
        clip.AmbisonicDownmix(
            {AmbisonicMicrophone{turn - spread, 0.0, 0.5}, AmbisonicMicrophone{turn + spread, 0.0, 0.5}});
    }
    else
    {
        clip.SetStereoWidth(options.stereoWidth);
    }
}

// True when the clip opens with an isolated pulse: in each channel the first sample is either at
// least 0.1 or silent, the next four are silent, and at least one channel has the pulse. Later
// samples are not examined, so a reverb tail may follow. The negated comparisons make NaN fail the
// test.
bool IsDiracPulse(const AudioData& clip)
{
    if (clip.GetFrameCount() <= 4 || clip.GetChannelCount() == 0)
        return false;
    bool anyClear = false;
    for (const std::vector<float>& channel : clip.Channels())
    {
        if (channel.size() <= 4)
            return false;
        const float first = std::fabs(channel[0]);
        if (!(first >= 0.1f || first <= kSilent))
            return false;
        for (std::size_t i = 1; i <= 4; ++i)
        {
            if (!(std::fabs(channel[i]) <= kSilent))
                return false;
        }
        anyClear |= first >= 0.1f;
    }
    return anyClear;
}

// One factor serves all channels, taken from the loudest, so their balance survives. Mode 100
// divides by the largest root of summed squares: samples 3, 4 give 5. Other modes divide by the
// largest absolute running sum: samples 1, 1, -3 run 1, 2, -1 and give 2.
void Normalize(AudioData& clip, std::int32_t mode)
{
    if (mode == 100)
    {
        if (IsDiracPulse(clip))
            return;
        double norm = 0.0;
        for (const std::vector<float>& channel : clip.Channels())
        {
            double energy = 0.0;
            for (float x : channel)
                energy += static_cast<double>(x) * x;
            norm = std::max(norm, std::sqrt(energy));
        }
        ScaleBy(clip, 1.0 / norm);
        return;
    }
    double peak = 0.0;
    for (const std::vector<float>& channel : clip.Channels())
    {
        double sum = 0.0;
        for (float x : channel)
        {
            sum += x;
            peak = std::max(peak, std::fabs(sum));
        }
    }
    ScaleBy(clip, 1.0 / peak);
}

void TrimLeadingSilence(AudioData& clip)
{
    if (clip.GetChannelCount() == 0)
        return;
    std::vector<float>& first = clip.Channel(0);
    std::size_t clear = 0;
    while (clear < first.size() && !(std::fabs(first[clear]) > 0.01f))
        ++clear;
    // Either nothing exceeds 0.01, so there is no onset to trim to, or the clip starts at its
    // onset already.
    if (clear == first.size() || clear == 0)
        return;
    std::size_t audible = 0;
    while (audible < first.size() && std::fabs(first[audible]) < 0.001f)
        ++audible;
    // The cut starts one sample before the first at 0.001 or more, but at most 30 before the
    // onset. Onset 120 with audible 100 gives q = 99, n = 21; onset 200 with audible 100 gives q =
    // 170, n = 30. As clear is above 0 here, n is at least 1 and the ramp's division is sound.
    std::size_t q = audible > 0 ? audible - 1 : 0;
    std::size_t n = clear - q;
    if (n > 30)
    {
        q = clear - 30;
        n = 30;
    }
    for (std::size_t k = 0; k < clear - q; ++k)
        first[q + k] *= static_cast<float>(k) / static_cast<float>(n);
    clip.Erase(0, q);
}

void TrimStart(AudioData& clip, float ms)
{
    // Written negated so that NaN is ignored along with values up to 1 ms.
    if (!(ms > 1.0f))
        return;
    const float rate = static_cast<float>(clip.GetSampleRate());
    const auto m = static_cast<std::size_t>(rate * static_cast<float>(ms * 0.001));
    if (m == 0)
        return;
    // A trim longer than the clip empties it; the fade length is then 0 and the function returns
    // below.
    clip.Erase(0, std::min<std::size_t>(m, clip.GetFrameCount()));
    // The cut may land mid-wave, so 2 ms (96 frames at 48000 Hz) ramp up from zero to avoid a
    // click.
    const std::size_t fade =
        std::min<std::size_t>(static_cast<std::size_t>(clip.GetSampleRate() * 0.002), clip.GetFrameCount());
    if (fade == 0)
        return;
    const float step = 1.0f / static_cast<float>(fade);
    for (std::vector<float>& channel : clip.Channels())
    {
        for (std::size_t r = 0; r < fade && r < channel.size(); ++r)
            channel[r] *= static_cast<float>(r) * step;
    }
}

void InsertPredelay(AudioData& clip, float ms)
{
    if (!(ms > 1.0f))
        return;
    const auto rate = static_cast<float>(clip.GetSampleRate());
    const auto delay = static_cast<long>(static_cast<float>(ms * 0.001) * rate);
    if (delay <= 0)
        return;
    const auto window = static_cast<std::size_t>(clip.GetSampleRate() * 0.002);
    // The delay goes in at the start of the last run of five or more silent frames within the
    // first 2 ms, or at frame 0 if there is none. A pulse at frame 0 followed by five silent
    // frames gives 1: the pulse stays put, where RemoveDirac can find it, and only what follows is
    // delayed.
    std::size_t at = 0;
    if (window != 0 && clip.GetFrameCount() >= window)
    {
        std::size_t runStart = 0;
        std::size_t runLength = 0;
        for (std::size_t i = 0; i < window; ++i)
        {
            bool silent = true;
            for (const std::vector<float>& channel : clip.Channels())
                silent &= std::fabs(channel[i]) <= 1e-7f;
            if (!silent)
            {
                runLength = 0;
                continue;
            }
            if (runLength++ == 0)
                runStart = i;
            if (runLength == 5)
                at = runStart;
        }
    }
    clip.InsertZeroes(at, static_cast<std::size_t>(delay));
}

// The opening pulse would pass the input straight through the wet path, while the engine mixes the
// direct signal at its own level. Only frame 0 is cleared; the tail stays.
void RemoveDirac(AudioData& clip)
{
    if (!IsDiracPulse(clip))
        return;
    for (std::vector<float>& channel : clip.Channels())
        channel[0] = 0.0f;
}

// Multiplies by an exponential that is 1 at frame 0. Zero, out-of-range or NaN decay leaves the
// clip alone.
void ApplyDecay(AudioData& clip, float decay)
{
    if (decay == 0.0f || !(decay >= -1.0f && decay <= 1.0f) || clip.GetSampleRate() == 0)
        return;
    const double rate = static_cast<double>(clip.GetSampleRate());
    const double seconds = std::max(static_cast<double>(clip.GetFrameCount()) / rate, 1.0);
    double c;
    if (decay < 0.0f)
    {
        // The gain falls to t / seconds at time t. For a 2 s clip, decay -1 gives t = 0.01 and a
        // gain of 0.005 after 10 ms; decay -0.5 gives t = 1.005 and about 0.5 there.
        const double t = (seconds - 0.01) * (decay + 1.0) + 0.01;
        c = std::log(t / seconds) / (t * rate);
    }
    else
    {
        // Positive decay raises the tail instead: at 1 the gain reaches about 1000 after
        // `seconds`, which is at least 1 even for shorter clips.
        c = std::log(static_cast<double>(std::exp(decay * 6.9077554f))) / (seconds * rate);
    }
    for (std::vector<float>& channel : clip.Channels())
    {
        for (std::size_t i = 0; i < channel.size(); ++i)
            channel[i] *= static_cast<float>(std::exp(static_cast<double>(i) * c));
    }
}

AudioData LoadImpulse(const std::string& path, float level, const MixOptions& options, ConvolutionPluginType type,
                      double hostRate, bool* truncated, std::string* trace)
{
    if (truncated)
        *truncated = false;
    if (path.empty())
        return AudioData(static_cast<std::size_t>(hostRate), 1, 0);

    // Read no more of the file than the length limit can keep.
    AudioData clip;
    if (FileMagic(path) == "fLaC")
    {
        const double rate = FlacRate(path);
        clip = FlacReader::Load(
            path, ImpulseReadCap(rate > 0.0 ? rate : kHighestFileRate, options, kImpulseLimitSeconds), truncated);
    }
    else
    {
        WavReader reader;
        try
        {
            reader.Open(path);
        }
        catch (const std::exception&)
        {
            throw std::runtime_error("Can't open file " + QuotedPath(path));
        }
        // The cap depends on the header's rate, so it is set after Open and before Read.
        reader.SetFrameCap(ImpulseReadCap(reader.SampleRate(), options, kImpulseLimitSeconds));
        reader.Read(clip);
        if (truncated)
            *truncated = reader.Truncated();
    }
    if (clip.GetChannelCount() == 0 || clip.GetSampleRate() == 0)
        throw std::runtime_error("Invalid file format: " + QuotedPath(path));
    // A file of zeros loads (its wet path is silent); one that holds no frame
    // at all (empty, or a header whose frames are missing) is not an impulse.
    if (clip.GetFrameCount() == 0)
        throw std::runtime_error("No audio in file " + QuotedPath(path));

    // Channels are settled first, so that Normalize measures the signal the engine will get.
    ArrangeChannels(clip, type, options);
    if (trace)
    {
        char text[128];
        std::snprintf(
            text, sizeof text, "File loaded. Sample rate: %llu Length: %.3gs.",
            static_cast<unsigned long long>(clip.GetSampleRate()),
            static_cast<double>(static_cast<float>(clip.GetFrameCount()) / static_cast<float>(clip.GetSampleRate())));
        *trace = text;
    }

    Normalize(clip, options.normalizeMode);
    if (options.normalizeControl == 0.0f)
        TrimLeadingSilence(clip);
    // Trimming precedes the pre-delay, or it would eat the inserted silence. All these times are
    // measured at the file's rate, before the stretch, so stretch 2 turns a 20 ms pre-delay into
    // 40 ms.
    if (type != kCabIr)
    {
        TrimStart(clip, options.trimStartMs);
        InsertPredelay(clip, options.predelayMs);
        RemoveDirac(clip);
        ApplyDecay(clip, options.decay);
    }

    const bool stretched = type != kCabIr && options.stretch != 1.0f;
    // Stretching resamples to a scaled rate and then relabels the result as the host rate. At host
    // rate 48000 and stretch 0.5, one second of audio becomes 24000 frames, which last half a
    // second.
    const double target = stretched ? hostRate * static_cast<double>(options.stretch) : hostRate;
    if (static_cast<double>(clip.GetSampleRate()) != target)
        clip.Resample(target);
    clip.SetSampleRate(static_cast<std::uint64_t>(hostRate));
    // Applied last, because Normalize would cancel an earlier level.
    clip.Scale(level);
    return clip;
}

}  // namespace vorn
