// The urid:map feature, the only one the plug-ins require, for tests and
// benchmarks that drive a plug-in class directly (no host in between): each
// new URI gets the next number from 1.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>

namespace vorn::test {

class UridMapFeature
{
public:
    UridMapFeature() : map_{this, &UridMapFeature::Map}, feature_{LV2_URID__map, &map_}, features_{&feature_, nullptr}
    {}
    UridMapFeature(const UridMapFeature&) = delete;
    UridMapFeature& operator=(const UridMapFeature&) = delete;

    // The null-terminated feature list to construct a plug-in with.
    const LV2_Feature* const* Features() const { return features_; }

    // The id the plug-in got (or will get) for `uri`.
    LV2_URID Urid(const char* uri) { return Map(this, uri); }

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<UridMapFeature*>(handle);
        return self->ids_.emplace(uri, static_cast<LV2_URID>(self->ids_.size() + 1)).first->second;
    }

    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_;
    LV2_Feature feature_;
    const LV2_Feature* features_[2];
};

}  // namespace vorn::test
