/*
 * Numbers URIs in order of first mapping and looks them up both ways under one lock; the two C
 * feature records reach it through their handles.
 */
#include "testhost/UridMap.h"

namespace vorn::host {

UridMap::UridMap()
{
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->Map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*>(h)->Unmap(u); };
}

LV2_URID UridMap::Map(const char* uri)
{
    if (!uri)
        return 0;
    std::lock_guard lock(mutex_);
    auto it = ids_.find(uri);
    if (it != ids_.end())
        return it->second;
    uris_.emplace_back(uri);
    // The first URI gets 1 and sits at index 0, which leaves 0 to mean failure.
    const auto id = static_cast<LV2_URID>(uris_.size());
    ids_.emplace(uris_.back(), id);
    return id;
}

const char* UridMap::Unmap(LV2_URID urid) const
{
    std::lock_guard lock(mutex_);
    if (urid == 0 || urid > uris_.size())
        return nullptr;
    return uris_[urid - 1].c_str();
}

}  // namespace vorn::host
