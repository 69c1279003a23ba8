#include "plugins/neural/tests/NamHost.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "framework/Uris.h"

namespace vorn::test {

std::string NamMainBundle()
{
    return VORN_MAIN_BUNDLE;
}

std::string NamBaselineBundle()
{
    return VORN_BASELINE_BUNDLE;
}

host::Host& NamMainHost()
{
    static host::Host host({NamMainBundle()});
    return host;
}

host::Host& NamBaselineHost()
{
    static host::Host host({NamBaselineBundle()});
    return host;
}

host::InstanceOptions NamOptions(std::uint32_t maxBlock)
{
    host::InstanceOptions o;
    o.sampleRate = 48000;
    o.maxBlock = maxBlock;
    o.nominalBlock = -1;
    o.worker = host::WorkerMode::Threaded;
    return o;
}

void SetNeutral(host::PluginInstance& p)
{
    p.SetControl("gate_threshold", -120.0f);
    p.SetControl("tone_stack", 3.0f);
    p.SetControl("input_gain", 0.0f);
    p.SetControl("output_gain", 0.0f);
    p.SetControl("calibrate_input", 0.0f);
    p.SetControl("output_mode", 0.0f);
}

void Settle(host::PluginInstance& p)
{
    for (int i = 0; i < 3; ++i)
    {
        if (!p.GetWorker().WaitIdle(10.0))
            throw std::runtime_error("the worker did not finish within 10 s");
        p.Run(0);
    }
}

void LoadModel(host::PluginInstance& p, const std::string& path)
{
    p.PatchSet(uris::kNamModelFile, host::PatchValue::Path(path));
    p.Run(0);
    Settle(p);
}

std::vector<float> Process(host::PluginInstance& p, const std::vector<float>& input, host::BlockPlan plan,
                           const std::function<void(std::uint64_t)>& before)
{
    std::vector<float> out(input.size());
    std::size_t done = 0;
    for (std::uint64_t b = 0; done < input.size(); ++b)
    {
        const std::uint32_t n = plan.Next(input.size() - done);
        if (before)
            before(b);
        std::copy(input.begin() + done, input.begin() + done + n, p.AudioIn(0));
        p.Run(n);
        std::copy(p.AudioOut(0), p.AudioOut(0) + n, out.begin() + done);
        done += n;
    }
    return out;
}

std::vector<std::vector<double>> MetadataSent(const host::PluginInstance& p)
{
    std::vector<std::vector<double>> sent;
    for (const host::Notification& n : p.Notifications())
        if (n.property == uris::kNamModelMetadata)
            sent.push_back(n.numbers);
    return sent;
}

std::vector<float> TestSignal(std::size_t frames, double amplitude, double rate)
{
    std::vector<float> out(frames);
    std::uint32_t state = 2024;
    for (std::size_t n = 0; n < frames; ++n)
    {
        const double t = static_cast<double>(n % 24000) / rate;
        const double w = 2.0 * std::numbers::pi * 110.0 * t;
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.01;
        out[n] = static_cast<float>(amplitude *
                                    (std::exp(-t / 0.3) * (0.7 * std::sin(w) + 0.3 * std::sin(3.0 * w)) + noise));
    }
    return out;
}

}  // namespace vorn::test
