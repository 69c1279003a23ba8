/*
 * Helpers for tests that drive the LSTM amplifier through a plug-in host. A model can be put in by
 * restoring state or by a patch message, and what the plug-in echoes or logs is read back as text.
 * OfflineChain computes a reference signal without the plug-in, and BundleCopy gives a host a
 * throwaway bundle with its own tone list.
 */
#include "plugins/neural/ml/tests/MlHost.h"

#include <lv2/atom/atom.h>

#include <cstring>
#include <fstream>

#include "dsp/chebyshev/ChebyshevI.h"
#include "framework/Uris.h"
#include "neural/tests/ScalarReference.h"

namespace vorn::test {

namespace fs = std::filesystem;

host::InstanceOptions MlOptions(host::WorkerMode mode)
{
    host::InstanceOptions o;
    o.sampleRate = 48000;
    o.maxBlock = 4096;
    o.worker = mode;
    return o;
}

fs::path Tone(const std::string& bundle, const std::string& file)
{
    return fs::path(bundle) / "models" / "tones" / file;
}

fs::path Tone(const std::string& file)
{
    return Tone(MainBundle(), file);
}

void RestoreModel(host::PluginInstance& p, const std::string& path)
{
    using Raw = host::PluginInstance::RawProperty;
    Raw file{uris::kMlModelFile, LV2_ATOM__Path, std::vector<char>(path.begin(), path.end())};
    // The stored size counts the terminating zero, as it does when the plug-in saves its path.
    file.bytes.push_back('\0');
    const float one = 1.0f;
    Raw version{uris::kMlVersion, LV2_ATOM__Float, std::vector<char>(sizeof one)};
    std::memcpy(version.bytes.data(), &one, sizeof one);
    p.RestoreRaw({file, version});
}

void ChooseModel(host::PluginInstance& p, const std::string& path)
{
    p.PatchSet(uris::kMlModelFile, host::PatchValue::Path(path));
    p.Run(0);
    for (int i = 0; i < 3; ++i)
    {
        RunBlocks(p, 2 * kFade / 256 + 2, 256);
        Settle(p);
    }
}

std::vector<std::string> EchoedPaths(const host::PluginInstance& p)
{
    std::vector<std::string> paths;
    for (const host::Notification& n : NotificationsOf(p, uris::kMlModelFile))
        paths.push_back(n.text);
    return paths;
}

std::vector<std::string> Errors(host::Host& h)
{
    return h.Log().Texts(host::LogLevel::Error);
}

std::vector<float> OfflineChain(const std::string& modelPath, const std::vector<float>& input, float gain)
{
    const std::vector<double> y = RunLstmJsonReference(modelPath, input, gain, 0.0f);
    Iir::ChebyshevI::HighPass<3> highPass;
    highPass.setup(3, 30.0 / 48000.0, 1.0);
    std::vector<float> out(y.size());
    // Narrowing to float first gives the filter single-precision samples, though it computes in
    // double; its state carries over, so samples must go in order.
    for (std::size_t i = 0; i < y.size(); ++i)
        out[i] = static_cast<float>(highPass.filter(static_cast<double>(static_cast<float>(y[i]))));
    return out;
}

BundleCopy::BundleCopy(const char* index)
{
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/vorn-ml-bundle-XXXXXX";
    root_ = ::mkdtemp(pattern);
    folder_ = root_ + "/vornkit.lv2";
    fs::copy(MainBundle(), folder_, fs::copy_options::recursive);
    const fs::path list = fs::path(folder_) / "models" / "tones" / "model.index";
    fs::remove(list);
    // Null leaves the bundle without a list, while "" writes an empty one.
    if (index)
        std::ofstream(list, std::ios::binary) << index;
    host_ = std::make_unique<host::Host>(std::vector<std::string>{folder_});
}

BundleCopy::~BundleCopy()
{
    // The host goes first, while the bundle it was given still exists.
    host_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

}  // namespace vorn::test
