// A host that unloads its plug-ins on every pedalboard or preset change loads
// the library again and again: it stays loaded once loaded, and 100 loads
// grow the process no more than 10 do (by under 1 MB).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Libraries()
{
    std::vector<std::string> out;
    std::stringstream list(VORN_SHIPPED_LIBRARIES);
    for (std::string path; std::getline(list, path, ':');)
        if (!path.empty())
            out.push_back(path);
    return out;
}

// Resident memory of this process, in kB (VmRSS).
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// One load as a host makes it: open, list every plug-in, close.
void LoadOnce(const std::string& path)
{
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto descriptor = reinterpret_cast<LV2_Descriptor_Function>(::dlsym(library, "lv2_descriptor"));
    ASSERT_NE(descriptor, nullptr);
    int plugins = 0;
    while (descriptor(static_cast<std::uint32_t>(plugins)) != nullptr)
        ++plugins;
    EXPECT_GT(plugins, 30);
    ASSERT_EQ(::dlclose(library), 0);
}

TEST(LibraryLifecycle, LoadedAHundredTimesTheProcessDoesNotGrow)
{
    const std::vector<std::string> libraries = Libraries();
    ASSERT_FALSE(libraries.empty());
    __builtin_cpu_init();
    const bool runsV3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    for (const std::string& path : libraries)
    {
        SCOPED_TRACE(path);
        if (!runsV3 && path.find("-v3") != std::string::npos)
            continue;
        for (int load = 0; load < 10; ++load)
            LoadOnce(path);
        // Closed, yet still there: dlopen without loading finds it.
        void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(still, nullptr) << "the library was unloaded";
        if (still)
            ::dlclose(still);
        ::malloc_trim(0);
        const long afterTen = ResidentKb();
        for (int load = 10; load < 100; ++load)
            LoadOnce(path);
        ::malloc_trim(0);
        const long afterHundred = ResidentKb();
        ASSERT_GT(afterTen, 0);
        std::printf("%s: RSS after 10 loads %ld kB, after 100 %ld kB\n", path.c_str(), afterTen, afterHundred);
        EXPECT_LT(afterHundred - afterTen, 1024) << "kB grown by 90 more loads";
    }
}

}  // namespace
