// The recorders' saved state: the audio file (the last take, or the file
// chosen for playback) in the host's portable form. A restore cues it paused
// in the next block; during a take the take is saved first.
#include <exception>

#include "framework/StateReader.h"
#include "plugins/recording/recorder/VornRecord.h"

namespace vorn {

recording::FileKey VornRecordMono::AudioFileKey() const
{
    return {uris::kRecordAudioFile, urids_.audioFile, urids_.atomPath, urids_.atomString};
}

LV2_State_Status VornRecordMono::OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                                                const LV2_Feature* const* features)
{
    recording::SaveFilePath(*this, store, handle, features, AudioFileKey(), savedPath_.Read());
    return LV2_STATE_SUCCESS;
}

LV2_State_Status VornRecordMono::OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                                   uint32_t, const LV2_Feature* const* features)
{
    try
    {
        plexa::lv2_plugin::StateReader reader(*this, retrieve, handle);
        std::string path;
        switch (recording::RestoreFilePath(*this, reader, retrieve, handle, features, AudioFileKey(), path))
        {
        case recording::RestoredPath::WrongType:
            LogError("State property <%s> not restored: a value of another type.\n", uris::kRecordAudioFile);
            return LV2_STATE_ERR_BAD_TYPE;
        case recording::RestoredPath::Restored:
            filePath_ = path;
            savedPath_.Publish(filePath_);
            publishPending_ = true;
            loadRequest_.store(true);
            break;
        default: break;
        }
        return LV2_STATE_SUCCESS;
    }
    catch (const std::exception& e)
    {
        LogError("VornRecord: state not restored: %s", e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
}

}  // namespace vorn
