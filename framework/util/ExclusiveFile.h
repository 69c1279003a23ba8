// Creation of a brand-new, empty file: fails rather than open an entry that is
// already there, and never follows a symbolic link planted at the name.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace vorn::detail {

// Creates `path` write-only with permission bits `mode` (less the umask) and
// closes it at once. Returns 0 on success, else the errno of the failed open
// (EEXIST when any entry, a dangling link included, already has the name).
int CreateExclusiveFile(const std::filesystem::path& path, mode_t mode);

}  // namespace vorn::detail
