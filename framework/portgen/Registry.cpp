/*
 * Gathers plug-in entries while static objects initialise, each tagged with the bundle named last.
 * Function-local statics are built on first use, so the order of other translation units cannot
 * matter.
 */
#include "framework/portgen/Registry.h"

namespace vorn::portgen {
namespace {
std::string& CurrentBundle()
{
    static std::string bundle = "main";
    return bundle;
}
}  // namespace

std::vector<Entry>& Entries()
{
    static std::vector<Entry> entries;
    return entries;
}

BundleMarker::BundleMarker(const char* bundle)
{
    CurrentBundle() = bundle;
}

Collector::Collector(std::initializer_list<std::reference_wrapper<const Plugin>> plugins, const char* header)
{
    for (const Plugin& p : plugins)
        Entries().push_back(Entry{&p, header, CurrentBundle()});
}

}  // namespace vorn::portgen
