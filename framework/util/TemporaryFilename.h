// A fresh, empty file with a random name in the system's temporary folder,
// handed over to the caller.
#pragma once

#include <string>

namespace vorn {

// Creates prefix + 12 random characters of [a-zA-Z0-9] + suffix in
// std::filesystem::temp_directory_path() (mode 0644 less the umask) and returns
// its full path. The caller owns the file. Throws std::runtime_error after 100
// failed attempts, and the std::filesystem::filesystem_error of
// temp_directory_path when the temporary folder is missing.
std::string TemporaryFilename(const std::string& prefix, const std::string& suffix);

}  // namespace vorn
