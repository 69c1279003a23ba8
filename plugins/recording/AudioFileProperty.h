// The file property the player and the recorders share: a path the background
// file engine can carry (refused before the engine when too long), saved in
// the host's portable form and restored whole or not at all.
#pragma once

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <string>

#include "framework/Lv2Plugin.h"
#include "framework/PathLimit.h"
#include "framework/StateReader.h"

namespace vorn::recording {

// Longest path in bytes (without its NUL) that one engine command carries.
using vorn::kMaxPathBytes;
// The engine's own text for a path it cannot carry.
inline constexpr const char* kFilenameTooLong = "Filename too long.";

// [audio] Whether the engine can carry a path of `length` bytes; logs
// "Filename too long." when it cannot.
bool FitsEngine(plexa::lv2_plugin::Lv2Plugin& plugin, std::size_t length);

// The URIDs a file property is saved with.
struct FileKey
{
    const char* uri;  // the property, named in log lines
    LV2_URID urid;
    LV2_URID atomPath;
    LV2_URID atomString;
};

// [state] Stores `path` under the key as an atom:Path in the host's portable
// form (POD and portable); nothing for an empty path. Never throws.
void SaveFilePath(plexa::lv2_plugin::Lv2Plugin& plugin, LV2_State_Store_Function store, LV2_State_Handle handle,
                  const LV2_Feature* const* features, const FileKey& key, const std::string& path);

// What a restore found under a file key.
enum class RestoredPath
{
    Absent,     // nothing saved: the path is left as it is
    Refused,    // cut short, too long, or not a file that can be read (logged)
    WrongType,  // neither atom:Path nor atom:String (the caller logs and reports it)
    Restored,   // `path` holds the absolute path (possibly empty)
};

// [state] Reads the key (atom:Path or atom:String), maps it back to an
// absolute path (a file of the bundle through the host's file browser) and
// checks it: at most kMaxPathBytes, and a regular file or nothing there yet.
// Host mappings that fail keep the saved text (logged). Never throws.
RestoredPath RestoreFilePath(plexa::lv2_plugin::Lv2Plugin& plugin, plexa::lv2_plugin::StateReader& reader,
                             LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features, const FileKey& key, std::string& path);

}  // namespace vorn::recording
