// A fresh folder under /tmp for one test, readable by every user (the
// unprivileged children must reach it), removed with everything in it.
#pragma once

#include <filesystem>

namespace vorn::test {

class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

}  // namespace vorn::test
