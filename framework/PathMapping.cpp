// File paths in saved state: an absolute path becomes the host's portable form
// when saved and comes back absolute when restored. Factory files inside the
// bundle go through the host's file browser, since the bundle may be installed
// elsewhere by the time a project reopens.
//
// The host may answer null or lack a feature; the path is then kept as it is so
// the rest of the state still saves and restores. Every string a host hands out
// is given back to that host.
#include "framework/HostExtensions.h"
#include "framework/Lv2Plugin.h"
#include "framework/Uris.h"
#include "framework/util/HostFeatures.h"

#include <lv2/state/state.h>

#include <cstdlib>
#include <exception>

namespace plexa::lv2_plugin {
namespace {

// Copies a host string and gives it back through `release`; null gives nullopt-like false.
template <class Release>
bool TakeHostString(char* hostString, std::string& out, Release release)
{
    if (!hostString)
        return false;
    try
    {
        out = hostString;
    }
    catch (...)
    {
        release(hostString);
        throw;
    }
    release(hostString);
    return true;
}

}  // namespace

std::string Lv2Plugin::MapThroughState(const LV2_Feature* const* features, const std::string& path, bool toAbsolute)
{
    const auto* mapPath = static_cast<const LV2_State_Map_Path*>(vorn::FindHostFeature(features, LV2_STATE__mapPath));
    if (!mapPath || !(toAbsolute ? mapPath->absolute_path : mapPath->abstract_path))
        return path;
    const auto* freePath =
        static_cast<const LV2_State_Free_Path*>(vorn::FindHostFeature(features, LV2_STATE__freePath));
    char* mapped = toAbsolute ? mapPath->absolute_path(mapPath->handle, path.c_str())
                              : mapPath->abstract_path(mapPath->handle, path.c_str());
    std::string result;
    const bool answered = TakeHostString(mapped, result, [freePath](char* s) {
        if (freePath && freePath->free_path)
            freePath->free_path(freePath->handle, s);
        else
            std::free(s);
    });
    if (!answered)
    {
        LogError("The host could not map the path \"%s\"; it is kept as it is.\n", path.c_str());
        return path;
    }
    return result;
}

std::string Lv2Plugin::UnmapFilename(const LV2_Feature* const* features, const std::string& path)
{
    if (path.empty())
        return path;
    try
    {
        return MapThroughState(features, path, false);
    }
    catch (const std::exception& e)
    {
        LogError("Saving the path \"%s\" failed: %s\n", path.c_str(), e.what());
        return path;
    }
}

std::string Lv2Plugin::MapFilename(const LV2_Feature* const* features, const std::string& path)
{
    if (path.empty())
        return path;
    try
    {
        return MapThroughState(features, path, true);
    }
    catch (const std::exception& e)
    {
        LogError("Restoring the path \"%s\" failed: %s\n", path.c_str(), e.what());
        return path;
    }
}

std::string Lv2Plugin::MapFilename(const LV2_Feature* const* features, const std::string& path,
                                   const char* resourceFolder, const char* browserFolder)
{
    // An empty bundle path would claim every path for the file browser and keep
    // the rest from ever reaching state:mapPath.
    const bool inBundle = !bundlePath.empty() && path.compare(0, bundlePath.size(), bundlePath) == 0;
    if (!inBundle)
        return MapFilename(features, path);
    try
    {
        const auto* browser = static_cast<const vorn::ext::FileBrowser*>(
            vorn::FindHostFeature(features, vorn::uris::kFileBrowserFeature));
        if (!browser)
            browser = instantiationFileBrowser;
        if (!browser || !browser->mapPath)
            return path;
        char* mapped = browser->mapPath(browser->handle, path.c_str(), resourceFolder, browserFolder);
        std::string result;
        const bool answered = TakeHostString(mapped, result, [browser](char* s) {
            if (browser->freePath)
                browser->freePath(browser->handle, s);
            else
                std::free(s);
        });
        if (!answered)
        {
            LogError("The host's file browser could not map the path \"%s\"; it is kept as it is.\n", path.c_str());
            return path;
        }
        return result;
    }
    catch (const std::exception& e)
    {
        LogError("Restoring the path \"%s\" failed: %s\n", path.c_str(), e.what());
        return path;
    }
}

}  // namespace plexa::lv2_plugin
