// The file player's loop settings per file, kept in the host's per-file
// metadata under one key. Runs on the file engine's background thread only.
#include <cstring>
#include <string>
#include <vector>

#include "audiofile/LoopSettings.h"
#include "plugins/recording/player/VornPlayer.h"

namespace vorn {

namespace {

// Values the host claims are longer than this are not read: no loop settings
// text comes near it, and a broken host must not make us allocate gigabytes.
constexpr std::uint32_t kLongestValueRead = 1u << 20;

}  // namespace

std::string VornPlayer::bgGetLoopJson(const std::string& path)
{
    return bgGetLoopJsonMetadata(path);
}

void VornPlayer::bgSaveLoopJson(const std::string& path, const std::string& loopJson)
{
    bgSetLoopJsonMetadata(path, loopJson);
}

std::string VornPlayer::bgGetLoopJsonMetadata(const std::string& path)
{
    if (!fileMetadata_)
        return {};
    char buffer[1024];
    const std::uint32_t needed =
        fileMetadata_->getValue(fileMetadata_->handle, path.c_str(), kLoopMetadataKey, buffer, sizeof buffer);
    if (needed == 0)
        return {};
    if (needed <= sizeof buffer)
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    if (needed > kLongestValueRead)
    {
        LogError("VornPlayer: loop metadata of %u bytes ignored.", needed);
        return {};
    }
    std::vector<char> large(needed, '\0');
    fileMetadata_->getValue(fileMetadata_->handle, path.c_str(), kLoopMetadataKey, large.data(), needed);
    return std::string(large.data(), strnlen(large.data(), needed));
}

void VornPlayer::bgSetLoopJsonMetadata(const std::string& path, const std::string& loopJson)
{
    if (!fileMetadata_)
        return;
    // Files with the default settings carry no metadata.
    if (loopJson.empty() || ParsePlayerSettings(loopJson) == VornPlayerSettings{})
    {
        bgDeleteLoopJsonMetadata(path);
        return;
    }
    // The text is stored as received, not written anew.
    const int result = fileMetadata_->setValue(fileMetadata_->handle, path.c_str(), kLoopMetadataKey, loopJson.c_str());
    if (result != 0)
        LogError("%s", ("VornPlayer: Failed to set loop metadata: " + std::to_string(result)).c_str());
}

void VornPlayer::bgDeleteLoopJsonMetadata(const std::string& path)
{
    if (fileMetadata_)
        fileMetadata_->deleteValue(fileMetadata_->handle, path.c_str(), kLoopMetadataKey);
}

}  // namespace vorn
