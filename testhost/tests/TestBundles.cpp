/*
 * Gives the tests their shared ground: bundle paths from build macros, the table of shipped
 * plug-ins, temporary folders and ways to drive an instance. RunBlocks feeds a sine and runs
 * blocks; Settle then lets the worker jobs they started finish and gives the plug-in turns to take
 * the results.
 */
#include "testhost/tests/TestBundles.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/Uris.h"

namespace vorn::host::test {

std::string TestBundle()
{
    return VORN_TEST_BUNDLE;
}
std::string MainBundle()
{
    return VORN_MAIN_BUNDLE;
}
std::string BaselineBundle()
{
    return VORN_BASELINE_BUNDLE;
}

std::vector<ListedPlugin> ShippedPlugins()
{
    std::vector<ListedPlugin> out;
    std::ifstream in(std::string(VORN_TTL_DIR) + "/plugins.tsv");
    std::string line;
    while (std::getline(in, line))
    {
        std::stringstream ss(line);
        ListedPlugin p;
        std::string ttl;
        int controlIn = 0, state = 0;
        std::getline(ss, p.uri, '\t');
        std::getline(ss, ttl, '\t');
        // A blank line leaves the URI empty and is skipped; a missing table gives an empty list,
        // not an error.
        ss >> p.ports >> p.audioIn >> p.audioOut >> controlIn >> p.atoms >> state;
        p.state = state != 0;
        if (!p.uri.empty())
            out.push_back(p);
    }
    return out;
}

std::string ProbeUri(const char* name)
{
    return std::string(uris::kBase) + "/test/probe-" + name;
}

TempDir::TempDir()
{
    // mkdtemp overwrites the six X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vornhost-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void RunBlocks(PluginInstance& p, int blocks, std::uint32_t frames)
{
    // Shared by all calls and instances, so the sine runs on across blocks, and a test's input
    // depends on what ran before it.
    static std::uint64_t phase = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
        {
            if (float* in = p.AudioIn(k))
                for (std::uint32_t i = 0; i < frames; ++i)
                    in[i] = 0.25f * std::sin(0.01f * static_cast<float>(phase + i));
        }
        phase += frames;
        p.Run(frames);
    }
}

void Settle(PluginInstance& p)
{
    // Run(0) passes no audio but may start further jobs, hence the repeats; a chain longer than
    // four rounds stays unfinished.
    for (int round = 0; round < 4; ++round)
    {
        p.GetWorker().WaitIdle();
        p.Run(0);
    }
}

}  // namespace vorn::host::test
