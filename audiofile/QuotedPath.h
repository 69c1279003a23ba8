// Paths in the readers' messages: in double quotes, with a backslash before
// every double quote or backslash inside.
#pragma once

#include <filesystem>
#include <string>

namespace vorn {

std::string QuotedPath(const std::filesystem::path& path);

}  // namespace vorn
