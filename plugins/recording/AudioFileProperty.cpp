/*
 * Checks, saves and restores the path of a file property. The same byte limit holds for a path
 * bound for the engine and for one the host has mapped back. Saving and restoring catch standard
 * exceptions and log them, so that these do not cross into the host, and a restore writes the
 * caller's path only as its last step.
 */
#include "plugins/recording/AudioFileProperty.h"

#include <lv2/atom/atom.h>

#include <exception>

namespace vorn::recording {

namespace {

// Factory files in the bundle go through the host's file browser under this folder.
constexpr const char* kBundleResourceFolder = "impulseFiles/reverb";

}  // namespace

bool FitsEngine(plexa::lv2_plugin::Lv2Plugin& plugin, std::size_t length)
{
    if (length <= kMaxPathBytes)
        return true;
    plugin.LogError("%s", kFilenameTooLong);
    return false;
}

void SaveFilePath(plexa::lv2_plugin::Lv2Plugin& plugin, LV2_State_Store_Function store, LV2_State_Handle handle,
                  const LV2_Feature* const* features, const FileKey& key, const std::string& path)
{
    if (path.empty())
        return;
    try
    {
        const std::string saved = plugin.UnmapFilename(features, path);
        // The size counts the terminating NUL: "a.wav" is stored as 6 bytes.
        const LV2_State_Status status = store(handle, key.urid, saved.c_str(), saved.size() + 1, key.atomPath,
                                              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (status != LV2_STATE_SUCCESS)
            plugin.LogError("State property <%s> not saved: the host refused it (%d).\n", key.uri,
                            static_cast<int>(status));
    }
    catch (const std::exception& e)
    {
        plugin.LogError("State property <%s> not saved: %s\n", key.uri, e.what());
    }
}

RestoredPath RestoreFilePath(plexa::lv2_plugin::Lv2Plugin& plugin, plexa::lv2_plugin::StateReader& reader,
                             LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features, const FileKey& key, std::string& path)
{
    try
    {
        std::size_t size = 0;
        std::uint32_t type = 0;
        std::uint32_t flags = 0;
        // Asks for presence and type first, so that a missing key and a foreign type each get
        // their own answer before the reader is used.
        if (!retrieve(handle, key.urid, &size, &type, &flags))
            return RestoredPath::Absent;
        if (type != key.atomPath && type != key.atomString)
            return RestoredPath::WrongType;
        // The extra byte leaves room for the NUL that saving counts in.
        const auto text = reader.Text(key.uri, kMaxPathBytes + 1, true);
        if (!text)
            return RestoredPath::Refused;
        std::string mapped = plugin.MapFilename(features, std::string(*text), kBundleResourceFolder, nullptr);
        // A saved text within the limit can still map to a longer absolute path, so the result is
        // measured again.
        if (mapped.size() > kMaxPathBytes)
        {
            plugin.LogError("State property <%s> not restored: %s\n", key.uri, kFilenameTooLong);
            return RestoredPath::Refused;
        }
        // An empty result skips the file check and is restored as an empty path.
        if (!mapped.empty() && !reader.AcceptsFile(key.uri, mapped))
            return RestoredPath::Refused;
        path = std::move(mapped);
        return RestoredPath::Restored;
    }
    catch (const std::exception& e)
    {
        plugin.LogError("State property <%s> not restored: %s\n", key.uri, e.what());
        return RestoredPath::Refused;
    }
}

}  // namespace vorn::recording
