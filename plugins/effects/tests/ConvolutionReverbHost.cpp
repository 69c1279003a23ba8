/*
 * Builds impulse responses, loads them from WAV files and runs the reverb so that its output can
 * be held against a plain convolution. A test writes an impulse, creates an instance, runs it
 * until the load has settled, and then sends audio through it in blocks. The expected output comes
 * from normalising the same impulse and convolving it directly, and the comparison reports the
 * largest error next to the reference's peak. Settling comes before processing, since until then
 * the output need not belong to the new impulse.
 */
#include "plugins/effects/tests/ConvolutionReverbHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace vorn::test {

std::vector<std::vector<float>> ImpulseChannels(std::size_t channels, std::size_t frames, std::uint32_t seed,
                                                double rate)
{
    // One generator runs on through all channels, so they differ from each other while a given
    // seed repeats the whole set.
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<std::vector<float>> h(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c)
    {
        // exp(-4.6) is about 0.01, so the noise falls by 40 dB in each second.
        for (std::size_t i = 0; i < frames; ++i)
            h[c][i] = noise(random) * static_cast<float>(std::exp(-4.6 * static_cast<double>(i) / rate));
        // The first two samples are overwritten, so frames must be at least 2. The second differs
        // between even and odd channels, which makes swapped channels show up.
        h[c][0] = 0.8f;
        h[c][1] = c % 2 == 0 ? 0.3f : -0.2f;
    }
    return h;
}

std::string WriteImpulse(const TempDir& dir, const std::string& name, const std::vector<std::vector<float>>& channels,
                         double rate, host::SampleFormat format)
{
    host::AudioData audio;
    audio.sampleRate = rate;
    audio.channels = channels;
    const std::string path = dir.File(name);
    host::WriteWav(path, audio, format);
    return path;
}

std::vector<std::vector<float>> PeakNormalised(std::vector<std::vector<float>> channels)
{
    double peak = 0.0;
    for (const auto& h : channels)
    {
        // The sum restarts for each channel but the peak is shared, which keeps the balance
        // between channels. For 0.8, 0.3, -0.5 the running sums are 0.8, 1.1 and 0.6, so the peak
        // is 1.1.
        double sum = 0.0;
        for (float x : h)
            peak = std::max(peak, std::fabs(sum += x));
    }
    const auto scale = static_cast<float>(1.0 / peak);
    for (auto& h : channels)
        for (float& x : h)
            x *= scale;
    return channels;
}

std::vector<float> DirectConvolution(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<float> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        // Input before the first sample counts as zero: at n = 2 a five-tap impulse uses three
        // taps.
        const std::size_t taps = std::min(h.size(), n + 1);
        for (std::size_t k = 0; k < taps; ++k)
            sum += static_cast<double>(h[k]) * x[n - k];
        y[n] = static_cast<float>(sum);
    }
    return y;
}

host::InstanceOptions ReverbOptions(host::WorkerMode worker)
{
    host::InstanceOptions options;
    options.worker = worker;
    options.nominalBlock = 64;
    return options;
}

void SetWetOnly(host::PluginInstance& p)
{
    p.SetControl("dry", -40.0f);
    p.SetControl("wet", 0.0f);
}

float RunUntilSettled(host::PluginInstance& p)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    host::Worker& worker = p.GetWorker();
    const bool hasWorker = worker.Mode() != host::WorkerMode::None;
    // Refused jobs count too, so a request the worker turned down still shows that the load was
    // attempted.
    const std::uint64_t jobsBefore = worker.Scheduled() + worker.Refused();
    // Without a worker nothing shows the load: run through the longest wait
    // before one (a 0.1 s fade-out and the 66 ms hold-off).
    const int minimumBlocks = hasWorker ? 0 : 160;
    for (int block = 0; std::chrono::steady_clock::now() < deadline; ++block)
    {
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            if (float* in = p.AudioIn(k))
                std::fill_n(in, 64, 0.0f);
        p.Run(64);
        const float state = p.Control("load_state");
        const bool started = !hasWorker || worker.Scheduled() + worker.Refused() > jobsBefore;
        if (block >= minimumBlocks && started && (state == 1.0f || state == 2.0f) && worker.Pending() == 0)
            return state;
        if (hasWorker)
            worker.WaitIdle(0.05);
    }
    // Reached only on timeout; the state may then be neither 1 nor 2, so callers must check it.
    return p.Control("load_state");
}

std::vector<std::vector<float>> ProcessChannels(host::PluginInstance& p, const std::vector<std::vector<float>>& in,
                                                std::uint32_t block)
{
    // Surplus input channels are ignored. The others must be at least as long as the first, which
    // sets the length, and block must not be 0 or the loop would not advance.
    const std::size_t channels = std::min<std::size_t>(in.size(), p.AudioInputCount());
    const std::size_t frames = in.empty() ? 0 : in[0].size();
    std::vector<std::vector<float>> out(p.AudioOutputCount(), std::vector<float>(frames));
    for (std::size_t done = 0; done < frames;)
    {
        // The last block may be short: 1000 frames in blocks of 256 end with one of 232.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
        for (std::size_t c = 0; c < channels; ++c)
            std::copy_n(in[c].begin() + static_cast<std::ptrdiff_t>(done), n, p.AudioIn(static_cast<std::uint32_t>(c)));
        p.Run(n);
        for (std::uint32_t c = 0; c < p.AudioOutputCount(); ++c)
            std::copy_n(p.AudioOut(c), n, out[c].begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
    return out;
}

Difference Compare(const std::vector<float>& a, const std::vector<float>& b, std::size_t from)
{
    Difference d;
    // Stops at the shorter vector; with nothing to compare both results stay 0, so a peak of 0
    // tells an empty comparison from a match.
    for (std::size_t i = from; i < std::min(a.size(), b.size()); ++i)
    {
        d.largest = std::max(d.largest, std::fabs(static_cast<double>(a[i]) - b[i]));
        d.peak = std::max(d.peak, std::fabs(static_cast<double>(b[i])));
    }
    return d;
}

}  // namespace vorn::test
