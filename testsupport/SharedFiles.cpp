/*
 * Builds paths from one root folder, which the environment can override; nothing here checks that
 * they exist.
 */
#include "testsupport/SharedFiles.h"

#include <cstdlib>

namespace vorn::test {

std::filesystem::path SharedDir()
{
    // A variable set to nothing counts as unset.
    if (const char* env = std::getenv("VORN_SHARED_DIR"); env && *env)
        return env;
    return VORN_SHARED_DIR_DEFAULT;
}

std::filesystem::path SharedModel(const std::string& relative)
{
    return SharedDir() / "models" / relative;
}

}  // namespace vorn::test
