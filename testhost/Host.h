// The test host: a lilv world holding the bundles under test, and what every
// plug-in instance of the host shares (URID table, log, file-browser and
// file-metadata stand-ins, the test clock). Plug-ins are loaded from their
// Turtle exactly as a packaged host loads them.
#pragma once

#include <lilv/lilv.h>

#include <memory>
#include <string>
#include <vector>

#include "testhost/FileBrowserStandIn.h"
#include "testhost/FileMetadataStandIn.h"
#include "testhost/HostLog.h"
#include "testhost/TestClock.h"
#include "testhost/UridMap.h"

namespace vorn::host {

struct StateDeleter
{
    void operator()(LilvState* s) const { lilv_state_free(s); }
};
using StatePtr = std::unique_ptr<LilvState, StateDeleter>;

class Host
{
public:
    // Loads the given bundle folders (each a "<name>.lv2" directory); with none,
    // every bundle on LV2_PATH (or lilv's default path).
    explicit Host(const std::vector<std::string>& bundleDirs = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    LilvWorld* World() const { return world_; }
    UridMap& Urids() { return urids_; }
    HostLog& Log() { return log_; }
    FileBrowserStandIn& FileBrowser() { return fileBrowser_; }
    FileMetadataStandIn& FileMetadata() { return fileMetadata_; }
    TestClock& Clock() { return clock_; }

    const LilvPlugin* Find(const std::string& uri) const;
    // Every plug-in of the loaded bundles, sorted by URI.
    std::vector<std::string> PluginUris() const;
    // The rdfs:range URI of a property (e.g. atom:Path), "" when not described.
    std::string PropertyRange(const std::string& propertyUri) const;
    // patch:writable / patch:readable properties a plug-in declares.
    std::vector<std::string> Properties(const std::string& pluginUri, bool writable) const;
    // True when the plug-in's description lists this extension data URI.
    bool HasExtensionData(const std::string& pluginUri, const char* extensionUri) const;
    // The first value of a property of the plug-in's description, as text; "" when absent.
    std::string PluginValue(const std::string& pluginUri, const char* predicateUri) const;

    // A state saved to a folder (its state.ttl).
    StatePtr LoadState(const std::string& folder);

private:
    LilvWorld* world_;
    UridMap urids_;
    HostLog log_;
    FileBrowserStandIn fileBrowser_;
    FileMetadataStandIn fileMetadata_;
    TestClock clock_;
};

}  // namespace vorn::host
