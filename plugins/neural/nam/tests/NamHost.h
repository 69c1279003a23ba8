// Helpers of the neural amp modeller's tests in the test host: instances with
// neutral settings, loading a model through the worker and waiting for it,
// and the metadata the plug-in sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/neural/nam/NeuralAmpModeler.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::test {

inline constexpr const char* kNamUri = nam_ports::kPlugin.uri;

// 48 kHz, a threaded worker, blocks of at most `maxBlock`, no nominal length.
host::InstanceOptions NamOptions(std::uint32_t maxBlock = 4096);

// Gate off, no tone stack, 0 dB in and out, calibration off, output mode 0.
void SetNeutral(host::PluginInstance& p);

// Sends #modelFile and runs empty blocks until the worker's reply is in.
void LoadModel(host::PluginInstance& p, const std::string& path);

// The #model_metadata vectors sent so far, in order.
std::vector<std::vector<double>> MetadataSent(const host::PluginInstance& p);

// Waits (under a watchdog of 20 s) until every model thread of the process
// has taken all the input handed to it and gone to sleep, as a real-time host
// gives it a period's time between blocks; false on the watchdog. The thread
// goes to sleep (until woken) only when it has nothing left to do, a few
// frames after its last input.
bool AwaitModelThreads();

// A plucked low E of `frames` samples at 48 kHz, peak 0.5.
std::vector<float> Guitar(std::size_t frames);

}  // namespace vorn::test
