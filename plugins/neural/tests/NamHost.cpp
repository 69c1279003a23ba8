/*
 * Puts a plug-in instance into a known state for the tests: options first, then neutral controls,
 * then a model that is sent as a patch message and settled before its effects are looked at.
 */
#include "plugins/neural/tests/NamHost.h"

#include "framework/Uris.h"

namespace vorn::test {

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

void LoadModel(host::PluginInstance& p, const std::string& path)
{
    p.PatchSet(uris::kNamModelFile, host::PatchValue::Path(path));
    // The empty block delivers the message without moving any audio; settling afterwards lets the
    // caller read the ports at once.
    p.Run(0);
    Settle(p);
}

std::vector<std::vector<double>> MetadataSent(const host::PluginInstance& p)
{
    std::vector<std::vector<double>> sent;
    for (const host::Notification& n : NotificationsOf(p, uris::kNamModelMetadata))
        sent.push_back(n.numbers);
    return sent;
}

std::vector<float> Guitar(std::size_t frames)
{
    return PluckedNote(82.41, 48000.0, frames, 0.5f);
}

}  // namespace vorn::test
