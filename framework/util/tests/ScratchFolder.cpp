#include "framework/util/tests/ScratchFolder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace vorn::test {

ScratchFolder::ScratchFolder()
{
    std::string pattern = "/tmp/vorn_util_test_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    ::chmod(pattern.c_str(), 0755);
    path = std::filesystem::canonical(pattern);
}

ScratchFolder::~ScratchFolder()
{
    // Tests make folders read-only; give write access back so that removal
    // works for an ordinary user too.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(path.c_str(), 0755);
    std::filesystem::remove_all(path, ec);
}

}  // namespace vorn::test
