/*
 * Moves audio between WAV files and memory through libsndfile, and measures it. Files hold the
 * channels interleaved while AudioData keeps one vector for each channel, so reading and writing
 * both convert through a temporary buffer. Failures to open a file or to write all of it are
 * thrown as runtime_error, whereas Measure reports non-finite samples in its result.
 */
#include "testhost/WavFile.h"

#include <sndfile.h>

#include <cmath>
#include <stdexcept>

namespace vorn::host {

// Leaves format as it was when the text is unknown.
bool ParseSampleFormat(const std::string& text, SampleFormat& format)
{
    if (text == "float" || text == "f32")
        format = SampleFormat::Float32;
    else if (text == "16" || text == "pcm16")
        format = SampleFormat::Pcm16;
    else if (text == "24" || text == "pcm24")
        format = SampleFormat::Pcm24;
    else
        return false;
    return true;
}

AudioData ReadWav(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    AudioData audio;
    audio.sampleRate = info.samplerate;
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    // Sized by the frames that were read, which can be fewer than the header promised.
    audio.channels.assign(info.channels, std::vector<float>(static_cast<std::size_t>(got)));
    // In stereo, channel 1 of frame 3 comes from index 3 * 2 + 1 = 7.
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            audio.channels[c][i] = interleaved[i * info.channels + c];
    return audio;
}

void WriteWav(const std::string& path, const AudioData& audio, SampleFormat format)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(audio.sampleRate));
    info.channels = static_cast<int>(audio.ChannelCount());
    info.format = SF_FORMAT_WAV | (format == SampleFormat::Float32 ? SF_FORMAT_FLOAT
                                   : format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16
                                                                   : SF_FORMAT_PCM_24);
    // Tested before sf_open, which would create or truncate the file.
    if (info.channels == 0)
        throw std::runtime_error("no channels to write to " + path);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    // PCM: clip instead of wrapping.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const std::size_t frames = audio.Frames();
    std::vector<float> interleaved(frames * info.channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            interleaved[i * info.channels + c] = audio.channels[c][i];
    const sf_count_t put = sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(frames));
    // Closed before the count is tested, so the throw does not leak the handle.
    sf_close(f);
    if (put != static_cast<sf_count_t>(frames))
        throw std::runtime_error("short write to " + path);
}

Levels Measure(const std::vector<float>& samples)
{
    Levels l;
    double sum = 0;
    for (float s : samples)
    {
        if (!std::isfinite(s))
        {
            // One NaN or infinity would spoil the sum for the whole channel, so it is only flagged
            // and adds nothing to the peak or the sum.
            l.finite = false;
            continue;
        }
        l.peak = std::max(l.peak, static_cast<double>(std::fabs(s)));
        sum += static_cast<double>(s) * s;
    }
    l.rms = samples.empty() ? 0 : std::sqrt(sum / samples.size());
    return l;
}

Levels Measure(const AudioData& audio)
{
    Levels all;
    double sum = 0;
    std::size_t n = 0;
    for (const auto& ch : audio.channels)
    {
        Levels l = Measure(ch);
        all.peak = std::max(all.peak, l.peak);
        all.finite &= l.finite;
        // Squaring the rms and multiplying by the length gives back the channel's sum of squares.
        // Two equally long channels at 0.6 and 0.8 give sqrt((0.36 + 0.64) / 2) = 0.707, not the
        // mean 0.7.
        sum += l.rms * l.rms * ch.size();
        n += ch.size();
    }
    all.rms = n ? std::sqrt(sum / n) : 0;
    return all;
}

}  // namespace vorn::host
