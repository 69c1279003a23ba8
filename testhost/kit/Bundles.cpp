/*
 * Gives tests their bundle paths, shared hosts and lists of shipped plug-ins. Each host is a
 * function-local static, so it is built on the first call and a program that does not ask for it
 * does not pay for it. The lists are read again from tab-separated files on each call, and a file
 * that cannot be opened gives an empty list rather than an error.
 */
#include "testhost/kit/Bundles.h"

#include <fstream>
#include <sstream>

#include "framework/Uris.h"

namespace vorn::test {

std::string MainBundle()
{
    return VORN_MAIN_BUNDLE;
}

std::string BaselineBundle()
{
    return VORN_BASELINE_BUNDLE;
}

std::string TestBundle()
{
    return VORN_TEST_BUNDLE;
}

host::Host& MainHost()
{
    static host::Host host({MainBundle()});
    return host;
}

host::Host& BaselineHost()
{
    static host::Host host({BaselineBundle()});
    return host;
}

host::Host& TestHost()
{
    static host::Host host({TestBundle()});
    return host;
}

std::string ProbeUri(const char* name)
{
    return std::string(uris::kBase) + "/test/probe-" + name;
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
        // The URI and ttl are cut at tabs, then the numbers are read in column order; ttl and
        // controlIn are read only to reach the columns behind them.
        std::getline(ss, p.uri, '\t');
        std::getline(ss, ttl, '\t');
        ss >> p.ports >> p.audioIn >> p.audioOut >> controlIn >> p.atoms >> state;
        p.state = state != 0;
        if (!p.uri.empty())
            out.push_back(p);
    }
    return out;
}

std::vector<ListedControl> ShippedTurnableControls()
{
    std::vector<ListedControl> out;
    std::ifstream in(std::string(VORN_TTL_DIR) + "/controls.tsv");
    std::string line;
    while (std::getline(in, line))
    {
        std::stringstream ss(line);
        ListedControl c;
        std::getline(ss, c.uri, '\t');
        std::getline(ss, c.symbol, '\t');
        ss >> c.minimum >> c.maximum;
        if (!c.uri.empty())
            out.push_back(c);
    }
    return out;
}

}  // namespace vorn::test
