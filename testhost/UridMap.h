// urid:map and urid:unmap for the test host: one table per host, shared by all
// its plug-in instances. [any thread] (takes a lock, as real hosts do, so the
// real-time check reports a plug-in that maps URIs inside run.)
#pragma once

#include <lv2/urid/urid.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vorn::host {

class UridMap
{
public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID Map(const char* uri);
    const char* Unmap(LV2_URID urid) const;  // null for an unknown URID

    LV2_URID_Map* MapFeature() { return &map_; }
    LV2_URID_Unmap* UnmapFeature() { return &unmap_; }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, LV2_URID> ids_;
    std::deque<std::string> uris_;  // index urid - 1; deque keeps c_str() stable
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

}  // namespace vorn::host
