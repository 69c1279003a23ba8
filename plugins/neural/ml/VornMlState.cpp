// The LSTM amplifier's saved state: the model path, in the host's portable
// form (the host's map-path only: bundled tones are saved like any file), and
// a settings version that tells a restored instance to choose by path rather
// than by the tone port.
#include <lv2/atom/atom.h>

#include <cmath>

#include "framework/StateReader.h"
#include "plugins/neural/ml/VornML.h"

namespace vorn {

LV2_State_Status VornML::OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                                        const LV2_Feature* const* features)
{
    constexpr uint32_t kFlags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    // The path as Run last published it whole: a save may overlap a swap.
    const std::string path = savedPath_.Read();
    const std::string saved = UnmapFilename(features, path);
    LV2_State_Status status =
        store(handle, modelFileUrid_, saved.c_str(), saved.size() + 1, saved.empty() ? atomString_ : atomPath_, kFlags);
    if (status != LV2_STATE_SUCCESS)
        LogError("%s", ("`State property save failed. (" + std::to_string(status) + ")").c_str());

    const float version = 1.0f;
    status = store(handle, versionUrid_, &version, sizeof version, atomFloat_, kFlags);
    if (status != LV2_STATE_SUCCESS)
    {
        LogError("%s", ("State property save failed. (" + std::to_string(status) + ")").c_str());
        return status;
    }
    return LV2_STATE_SUCCESS;
}

LV2_State_Status VornML::OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                                           const LV2_Feature* const* features)
{
    plexa::lv2_plugin::StateReader state(*this, retrieve, handle);
    // Each property is checked whole and applied or refused on its own: a
    // model file of another type is refused (the status says so) and the
    // version is still read.
    LV2_State_Status status = LV2_STATE_SUCCESS;
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    if (retrieve(handle, modelFileUrid_, &size, &type, &flags))
    {
        const bool isPath = type == atomPath_;
        const auto text = state.Text(uris::kMlModelFile, ml_ports::kMaxPathBytes + 1, true);
        if (!isPath && type != atomString_)
        {
            status = LV2_STATE_ERR_BAD_TYPE;
        }
        else if (text)
        {
            const std::string path = isPath ? MapFilename(features, std::string(*text)) : std::string(*text);
            if (path.size() > ml_ports::kMaxPathBytes)
                LogError("State property <%s> not restored: the mapped path is too long.\n", uris::kMlModelFile);
            else if (path.empty() || state.AcceptsFile(uris::kMlModelFile, path))
                SetModel(path);
            // Not running yet: a save before activation keeps what was restored.
            if (!active_)
                savedPath_.Publish(loadWorker_.requestedPath);
        }
    }

    if (const auto version = state.Value<float>(uris::kMlVersion, LV2_ATOM__Float))
    {
        if (std::isfinite(*version) && std::fabs(*version) < 1e6f)
            version_ = static_cast<int>(*version);
        else
            LogError("State property <%s> not restored: %g is not a version.\n", uris::kMlVersion,
                     static_cast<double>(*version));
    }
    return status;
}

}  // namespace vorn
