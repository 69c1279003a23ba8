/*
 * Makes a uniquely named folder under the system's temporary directory.
 */
#include "testhost/kit/TempDir.h"

#include <cstdlib>
#include <stdexcept>

namespace vorn::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vornkit-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern becomes the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With ec, a failed removal doesn't throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace vorn::test
