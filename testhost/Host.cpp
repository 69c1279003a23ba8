/*
 * Wraps a lilv world: the constructor loads bundles into it and the other methods query what their
 * Turtle says. The queries build temporary URI nodes, ask lilv and copy the answers into strings,
 * so only Find returns a pointer that still belongs to the world. Lookups by plug-in go through
 * Find and give an empty or false result when the URI is unknown.
 */
#include "testhost/Host.h"

#include <lv2/patch/patch.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace vorn::host {

namespace {
// lilv hands such nodes over to the caller, who must release them with lilv_node_free.
struct NodeDeleter
{
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
using NodePtr = std::unique_ptr<LilvNode, NodeDeleter>;
}  // namespace

// log_ maps its URIs through urids_ while it is being built, so urids_ must stay declared before
// log_ in the class.
Host::Host(const std::vector<std::string>& bundleDirs) : world_(lilv_world_new()), log_(urids_)
{
    if (bundleDirs.empty())
    {
        lilv_world_load_all(world_);
        return;
    }
    for (const std::string& dir : bundleDirs)
    {
        std::string path = std::filesystem::absolute(dir).lexically_normal().string();
        // lilv expects a bundle URI to end in a slash, so bundles/a.lv2 becomes an absolute path
        // ending in a.lv2/ before it is turned into a file URI.
        if (path.empty() || path.back() != '/')
            path += '/';
        if (!std::filesystem::is_directory(path))
            throw std::runtime_error("no bundle folder " + path);
        NodePtr uri(lilv_new_file_uri(world_, nullptr, path.c_str()));
        lilv_world_load_bundle(world_, uri.get());
    }
}

Host::~Host()
{
    // The plug-in descriptions go with the world, so instances that hold a pointer from Find must
    // be gone first.
    lilv_world_free(world_);
}

const LilvPlugin* Host::Find(const std::string& uri) const
{
    NodePtr node(lilv_new_uri(world_, uri.c_str()));
    return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node.get());
}

std::vector<std::string> Host::PluginUris() const
{
    std::vector<std::string> out;
    const LilvPlugins* all = lilv_world_get_all_plugins(world_);
    LILV_FOREACH(plugins, i, all)
    out.emplace_back(lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(all, i))));
    std::sort(out.begin(), out.end());
    return out;
}

std::string Host::PropertyRange(const std::string& propertyUri) const
{
    NodePtr subject(lilv_new_uri(world_, propertyUri.c_str()));
    NodePtr range(lilv_new_uri(world_, "http://www.w3.org/2000/01/rdf-schema#range"));
    NodePtr value(lilv_world_get(world_, subject.get(), range.get(), nullptr));
    // A range that is not a URI, such as a blank node, also gives an empty string.
    return value && lilv_node_is_uri(value.get()) ? lilv_node_as_uri(value.get()) : "";
}

std::vector<std::string> Host::Properties(const std::string& pluginUri, bool writable) const
{
    std::vector<std::string> out;
    const LilvPlugin* plugin = Find(pluginUri);
    if (!plugin)
        return out;
    NodePtr predicate(lilv_new_uri(world_, writable ? LV2_PATCH__writable : LV2_PATCH__readable));
    LilvNodes* nodes = lilv_plugin_get_value(plugin, predicate.get());
    LILV_FOREACH(nodes, i, nodes) out.emplace_back(lilv_node_as_uri(lilv_nodes_get(nodes, i)));
    lilv_nodes_free(nodes);
    std::sort(out.begin(), out.end());
    return out;
}

bool Host::HasExtensionData(const std::string& pluginUri, const char* extensionUri) const
{
    const LilvPlugin* plugin = Find(pluginUri);
    if (!plugin)
        return false;
    NodePtr ext(lilv_new_uri(world_, extensionUri));
    return lilv_plugin_has_extension_data(plugin, ext.get());
}

std::string Host::PluginValue(const std::string& pluginUri, const char* predicateUri) const
{
    const LilvPlugin* plugin = Find(pluginUri);
    if (!plugin)
        return "";
    NodePtr predicate(lilv_new_uri(world_, predicateUri));
    LilvNodes* values = lilv_plugin_get_value(plugin, predicate.get());
    std::string out = values && lilv_nodes_size(values) > 0 ? lilv_node_as_string(lilv_nodes_get_first(values)) : "";
    lilv_nodes_free(values);
    return out;
}

StatePtr Host::LoadState(const std::string& folder)
{
    const std::string file = (std::filesystem::path(folder) / "state.ttl").string();
    // The result is null when lilv cannot load the file; PluginInstance::RestoreState throws on
    // that.
    return StatePtr(lilv_state_new_from_file(world_, urids_.MapFeature(), nullptr, file.c_str()));
}

}  // namespace vorn::host
