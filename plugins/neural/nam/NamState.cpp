// The neural amp modeller's saved state: the model path alone (the controls are
// the host's to save), kept in the host's portable form so that a project
// reopens with its model on another machine or after the bundle moved.
#include <lv2/atom/atom.h>

#include "framework/StateReader.h"
#include "plugins/neural/nam/NeuralAmpModeler.h"

namespace vorn {

LV2_State_Status NeuralAmpModeler::OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                                                  const LV2_Feature* const* features)
{
    // Read whole: the host may save while run changes the model.
    const std::string path = savedPath_.Read();
    if (path.empty())
        return LV2_STATE_SUCCESS;
    const std::string saved = UnmapFilename(features, path);
    store(handle, urids_.modelFile, saved.c_str(), saved.size() + 1, urids_.atom_Path,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    return LV2_STATE_SUCCESS;
}

LV2_State_Status NeuralAmpModeler::OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                                     uint32_t, const LV2_Feature* const* features)
{
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    if (!retrieve(handle, urids_.modelFile, &size, &type, &flags))
        return LV2_STATE_SUCCESS;  // nothing saved: the model stays
    const bool typeOk = type == urids_.atom_Path || type == urids_.atom_String;

    plexa::lv2_plugin::StateReader state(*this, retrieve, handle);
    const auto text = state.Text(uris::kNamModelFile, nam_ports::kMaxPathBytes + 1, true);
    if (!typeOk)
        return LV2_STATE_ERR_BAD_TYPE;
    if (!text || text->empty())
        return LV2_STATE_SUCCESS;

    const std::string path = MapFilename(features, std::string(*text), kBundleResourceFolder, nullptr);
    if (path.size() > nam_ports::kMaxPathBytes)
    {
        LogError("State property <%s> not restored: the mapped path is too long.\n", uris::kNamModelFile);
        return LV2_STATE_SUCCESS;
    }
    if (!state.AcceptsFile(uris::kNamModelFile, path))
        return LV2_STATE_SUCCESS;

    // Recorded here; an active instance loads it from its next block (through
    // the worker when there is one), an inactive one when activated.
    modelPath_ = path;
    savedPath_.Publish(modelPath_);
    echoPath_ = true;
    if (activated_)
        loadPending_ = true;
    return LV2_STATE_SUCCESS;
}

}  // namespace vorn
