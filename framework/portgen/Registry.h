// The generator's list of plug-ins, filled while its tables translation unit
// initialises: a bundle marker names the bundle the following headers belong to,
// and each VORN_PORTGEN_EXPORT in those headers adds its plug-ins.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace vorn::portgen {

struct Plugin;

struct Entry
{
    const Plugin* plugin;
    std::string header;  // the table header, as the compiler named it
    std::string bundle;  // "main", "test", ...
};

std::vector<Entry>& Entries();

struct BundleMarker
{
    explicit BundleMarker(const char* bundle);
};

struct Collector
{
    Collector(std::initializer_list<std::reference_wrapper<const Plugin>> plugins, const char* header);
};

}  // namespace vorn::portgen
