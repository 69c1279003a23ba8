// The laid-out bundles a plug-in test runs against, one host per bundle for
// the whole test program, and the require macro that skips a test with a
// clear message when its bundle is not laid out (VORN_REQUIRE_RT_CHECK() is
// the real-time check's, in testhost/RtCheckExpect.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testhost/Host.h"
#include "testhost/RtCheckExpect.h"  // VORN_REQUIRE_RT_CHECK()

namespace vorn::test {

std::string MainBundle();      // build/lv2/vornkit.lv2 (the library this CPU supports)
std::string BaselineBundle();  // build/lv2-baseline/vornkit.lv2
std::string TestBundle();      // build/lv2-test/vornkit-test.lv2: the probe plug-ins

// One host per bundle for the whole test program (the Turtle is read once).
// Their logs, file-browser and file-metadata stand-ins are shared by every
// test that uses them; a test that inspects those makes its own host.
host::Host& MainHost();
host::Host& BaselineHost();
host::Host& TestHost();

// "passthrough" -> https://vornkit.org/test/probe-passthrough
std::string ProbeUri(const char* name);

// The shipped plug-ins, from the generator's list.
struct ListedPlugin
{
    std::string uri;
    int ports = 0, audioIn = 0, audioOut = 0, atoms = 0;
    bool state = false;
};
std::vector<ListedPlugin> ShippedPlugins();

// The shipped plug-ins' continuous and enumerated controls, from the
// generator's list (switches and momentary buttons are not in it).
struct ListedControl
{
    std::string uri;
    std::string symbol;
    float minimum = 0, maximum = 0;
};
std::vector<ListedControl> ShippedTurnableControls();

}  // namespace vorn::test

// Skips the test when a bundle folder has not been laid out.
#define VORN_REQUIRE_BUNDLE(dir)                                                                                       \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!std::filesystem::exists(std::filesystem::path(dir) / "manifest.ttl"))                                     \
            GTEST_SKIP() << "bundle not laid out: " << (dir) << " (build the 'bundle' target)";                        \
    } while (0)
