// The file player's saved state: the file in the host's portable form and its
// loop settings text. A restore cues the file with the restored text, so a
// host without per-file metadata brings the loop back too.
#include <lv2/atom/atom.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "framework/StateReader.h"
#include "plugins/recording/AudioFileProperty.h"
#include "plugins/recording/player/VornPlayer.h"

namespace vorn {

recording::FileKey VornPlayer::AudioFileKey() const
{
    return {uris::kPlayerAudioFile, urids_.audioFile, urids_.atomPath, urids_.atomString};
}

LV2_State_Status VornPlayer::OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                                            const LV2_Feature* const* features)
{
    // Each property on its own: a state whose file was refused keeps its loop.
    try
    {
        constexpr uint32_t kFlags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        recording::SaveFilePath(*this, store, handle, features, AudioFileKey(), savedPath_.Read());
        store(handle, urids_.loop, loopJson_.c_str(), loopJson_.size() + 1, urids_.atomString, kFlags);
    }
    catch (const std::exception& e)
    {
        LogError("VornPlayer: state not saved: %s", e.what());
    }
    return LV2_STATE_SUCCESS;
}

LV2_State_Status VornPlayer::OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                                               const LV2_Feature* const* features)
{
    // A property of the wrong type is refused and named in the log; the others
    // are still read, and the restore then reports the type error.
    LV2_State_Status status = LV2_STATE_SUCCESS;
    const auto refuseType = [&](const char* key, const char* name) {
        LogError("State property <%s>: VornPlayer: LV2_State_Retrieve_Function returned unexpected type for %s", key,
                 name);
        status = LV2_STATE_ERR_BAD_TYPE;
    };
    try
    {
        plexa::lv2_plugin::StateReader reader(*this, retrieve, handle);
        std::size_t size = 0;
        std::uint32_t type = 0;
        std::uint32_t flags = 0;

        std::string path;
        switch (recording::RestoreFilePath(*this, reader, retrieve, handle, features, AudioFileKey(), path))
        {
        case recording::RestoredPath::WrongType: refuseType(uris::kPlayerAudioFile, "audioFile_urid"); break;
        case recording::RestoredPath::Restored:
            filePath_ = path;
            savedPath_.Publish(filePath_);
            cueRequest_.store(true);
            break;
        default: break;
        }

        if (!retrieve(handle, urids_.seek, &size, &type, &flags))
            pendingSeekFrame_ = 0;
        else if (type != urids_.atomDouble)
            refuseType(uris::kPlayerSeek, "player__seek_urid");
        else if (const auto seconds = reader.Value<double>(uris::kPlayerSeek, LV2_ATOM__Double))
        {
            // Negative and non-finite positions start the file at its beginning.
            const double s = std::isfinite(*seconds) ? std::clamp(*seconds, 0.0, kLongestSeekSeconds) : 0.0;
            pendingSeekFrame_ = static_cast<std::uint64_t>(s * sampleRate);
            cueRequest_.store(true);
        }

        if (!retrieve(handle, urids_.loop, &size, &type, &flags))
            loopJson_ = defaultLoopJson_;
        else if (type != urids_.atomString)
            refuseType(uris::kPlayerLoop, "player__loop_urid");
        else if (const auto text = reader.Text(uris::kPlayerLoop, player_ports::kMaxLoopBytes + 1))
            loopJson_ = *text;
        // An empty text means the file had no settings of its own when saved:
        // the host's per-file memory decides then.
        cueWithLoop_.store(!loopJson_.empty());
        loopReported_ = false;
        publishLoop_ = true;
        cueRequest_.store(true);
        return status;
    }
    catch (const std::exception& e)
    {
        LogError("VornPlayer: state not restored: %s", e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
}

}  // namespace vorn
