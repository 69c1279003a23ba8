// Helpers of the neural amp modeller's tests in the test host: instances with
// neutral settings, loading a model through the worker and waiting for it,
// block-wise processing, and the plug-in's notifications.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plugins/neural/NeuralAmpModeler.ports.h"
#include "testhost/Chain.h"
#include "testhost/PluginInstance.h"

namespace vorn::test {

inline constexpr const char* kNamUri = nam_ports::kPlugin.uri;

std::string NamMainBundle();      // build/lv2/vornkit.lv2
std::string NamBaselineBundle();  // build/lv2-baseline/vornkit.lv2
host::Host& NamMainHost();
host::Host& NamBaselineHost();

// 48 kHz, a threaded worker, blocks of at most `maxBlock`.
host::InstanceOptions NamOptions(std::uint32_t maxBlock = 4096);

// Gate off, no tone stack, 0 dB in and out, calibration off, output mode 0.
void SetNeutral(host::PluginInstance& p);

// Runs empty blocks until every request the plug-in made has been worked and
// answered, and the answers delivered (at most 10 s).
void Settle(host::PluginInstance& p);

// Sends #modelFile and settles.
void LoadModel(host::PluginInstance& p, const std::string& path);

// Runs `input` through the plug-in in the blocks `plan` gives and returns its
// output; `before(block)` runs before each block.
std::vector<float> Process(host::PluginInstance& p, const std::vector<float>& input, host::BlockPlan plan,
                           const std::function<void(std::uint64_t)>& before = {});

// The #model_metadata vectors sent so far, in order.
std::vector<std::vector<double>> MetadataSent(const host::PluginInstance& p);

// A deterministic test signal: a decaying pluck-like tone plus a little noise, at `amplitude` peak.
std::vector<float> TestSignal(std::size_t frames, double amplitude = 0.5, double rate = 48000.0);

}  // namespace vorn::test

#define VORN_REQUIRE_NAM_BUNDLE()                                                                                      \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!std::filesystem::exists(std::filesystem::path(::vorn::test::NamMainBundle()) / "manifest.ttl"))           \
            GTEST_SKIP() << "bundle not laid out: " << ::vorn::test::NamMainBundle()                                   \
                         << " (build the 'bundle' target)";                                                            \
    } while (0)
