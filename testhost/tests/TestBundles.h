// Where the host tests find the bundles the build laid out, and small helpers
// they share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testhost/PluginInstance.h"

namespace vorn::host::test {

std::string TestBundle();      // build/lv2-test/vornkit-test.lv2 (the probes)
std::string MainBundle();      // build/lv2/vornkit.lv2
std::string BaselineBundle();  // build/lv2-baseline/vornkit.lv2

// The shipped plug-ins, from the generator's list (URI, port count, audio
// inputs, audio outputs, atom ports, state).
struct ListedPlugin
{
    std::string uri;
    int ports = 0, audioIn = 0, audioOut = 0, atoms = 0;
    bool state = false;
};
std::vector<ListedPlugin> ShippedPlugins();

std::string ProbeUri(const char* name);  // "passthrough" -> https://vornkit.org/test/probe-passthrough

// A fresh, empty folder for one test, removed by the destructor.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs `blocks` blocks of `frames` frames of a quiet test signal through a
// single-input instance.
void RunBlocks(PluginInstance& p, int blocks, std::uint32_t frames);

// Runs empty blocks until the worker is idle and its responses are delivered.
void Settle(PluginInstance& p);

}  // namespace vorn::host::test

#define VORN_REQUIRE_BUNDLE(dir)                                                                                       \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!std::filesystem::exists(std::filesystem::path(dir) / "manifest.ttl"))                                     \
            GTEST_SKIP() << "bundle not laid out: " << (dir) << " (build the 'bundle' target)";                        \
    } while (0)
