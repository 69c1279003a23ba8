// What the plug-in benchmarks share: a plug-in driven directly (no host in
// between) at 48 kHz in blocks of 64, its ports connected from its table, and
// the per-sample cost reported as ns_per_sample.
#pragma once

#include <benchmark/benchmark.h>

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "framework/portgen/PortTable.h"
#include "testsupport/UridMapFeature.h"

namespace vorn::plugin_bench {

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 64;

using Urids = vorn::test::UridMapFeature;

// Buffers for every port of a table: controls at their defaults, each audio
// input a long signal the blocks walk through (`signal(input, sample)`), each
// audio output one block. There are no atom buffers: atom ports stay
// unconnected (null), so no notification is written.
class Rig
{
public:
    template <class Signal>
    Rig(std::span<const portgen::Port> ports, std::size_t signalFrames, Signal&& signal)
        : ports_(ports), controls_(ports.size(), 0.0f), audio_(ports.size())
    {
        int input = 0;
        for (std::size_t i = 0; i < ports.size(); ++i)
        {
            const portgen::Port& p = ports[i];
            if (p.type == portgen::PortType::Control)
                controls_[i] = p.defaultValue;
            else if (p.type == portgen::PortType::Audio && p.direction == portgen::Direction::Input)
            {
                audio_[i].resize(signalFrames);
                for (std::size_t n = 0; n < signalFrames; ++n)
                    audio_[i][n] = signal(input, n);
                ++input;
            }
            else if (p.type == portgen::PortType::Audio)
                audio_[i].resize(kBlock);
        }
        frames_ = signalFrames;
    }

    void Set(std::string_view symbol, float value)
    {
        for (std::size_t i = 0; i < ports_.size(); ++i)
            if (symbol == ports_[i].symbol)
                controls_[i] = value;
    }

    // Connects every port, the audio inputs at the current position.
    template <class Plugin>
    void Connect(Plugin& plugin)
    {
        for (std::uint32_t i = 0; i < ports_.size(); ++i)
        {
            if (ports_[i].type == portgen::PortType::Control)
                plugin.ConnectPort(i, &controls_[i]);
            else if (ports_[i].type != portgen::PortType::Audio)
                plugin.ConnectPort(i, nullptr);
            else if (ports_[i].direction == portgen::Direction::Input)
                plugin.ConnectPort(i, audio_[i].data() + position_);
            else
                plugin.ConnectPort(i, audio_[i].data());
        }
    }

    // Runs one block per iteration, walking through the input signal, and
    // reports ns_per_sample. `beforeBlock(block)` may move controls.
    template <class Plugin, class BeforeBlock>
    void Run(benchmark::State& state, Plugin& plugin, BeforeBlock&& beforeBlock)
    {
        Connect(plugin);
        plugin.Activate();
        std::uint64_t block = 0;
        for (auto _ : state)
        {
            beforeBlock(block++);
            plugin.Run(kBlock);
            benchmark::ClobberMemory();
            position_ += kBlock;
            if (position_ + kBlock > frames_)
                position_ = 0;
            if (frames_ > kBlock)
                Connect(plugin);
        }
        state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    template <class Plugin>
    void Run(benchmark::State& state, Plugin& plugin)
    {
        Run(state, plugin, [](std::uint64_t) {});
    }

private:
    std::span<const portgen::Port> ports_;
    std::vector<float> controls_;
    std::vector<std::vector<float>> audio_;
    std::size_t frames_ = 0;
    std::size_t position_ = 0;
};

// A guitar-like test signal: a 196 Hz tone with a few harmonics, struck every
// 0.25 s and decaying 60 dB over that time, peak about 0.5; input k is delayed
// by 1000 k samples.
inline float Plucks(int input, std::size_t n)
{
    const std::size_t t = (n + 1000 * static_cast<std::size_t>(input)) % 12000;
    const double x = static_cast<double>(t) / kRate;
    const double w = 2.0 * M_PI * 196.0 * x;
    return static_cast<float>(0.3 * std::exp(-27.6 * x) *
                              (std::sin(w) + 0.5 * std::sin(2 * w) + 0.25 * std::sin(3 * w)));
}

}  // namespace vorn::plugin_bench
