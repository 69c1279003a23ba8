// Where tests find the shared model files and reference outputs. They are read
// in place at run time and never copied into the repository.
#pragma once

#include <filesystem>
#include <string>

namespace vorn::test {

// The shared folder: $VORN_SHARED_DIR, else ../shared beside the source tree.
std::filesystem::path SharedDir();

// A file under the shared folder's models/ tree, e.g. SharedModel("nam/A2.nam").
std::filesystem::path SharedModel(const std::string& relative);

}  // namespace vorn::test

// Skips the current test with a clear message when a shared model file is absent.
#define VORN_REQUIRE_SHARED_MODEL(path)                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!std::filesystem::exists(path))                                                                            \
            GTEST_SKIP() << "shared model file not found: " << (path).string()                                         \
                         << " (set VORN_SHARED_DIR to the folder holding models/)";                                    \
    } while (0)
