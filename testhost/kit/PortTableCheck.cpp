/*
 * Compares what lilv reads from a plug-in's description with the port table, in both directions,
 * so that a port, unit or known port property on one side alone fails too. The overload for a span
 * of ports finds the plug-in, requires equal port counts and hands each pair to ExpectPortMatches,
 * which expands the table's short names to URIs before comparing. The overload for a whole plug-in
 * runs that first, then compares patch properties and extension interfaces, and last may create an
 * instance to provoke the log message for a bad index.
 */
#include "testhost/kit/PortTableCheck.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/port-props/port-props.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/portgen/TurtleWriter.h"
#include "testhost/PluginInstance.h"

namespace vorn::test {
namespace {

// Lets Node free what lilv hands over to the caller; nodes lilv keeps, such as a port's symbol,
// must stay raw pointers.
struct NodeDeleter
{
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

// "units:db" -> the full URI lilv reports.
std::string Expand(const std::string& curie)
{
    static const std::pair<const char*, const char*> kPrefixes[] = {
        {"lv2:", LV2_CORE_PREFIX}, {"pprops:", LV2_PORT_PROPS_PREFIX}, {"units:", LV2_UNITS_PREFIX}};
    for (const auto& [prefix, uri] : kPrefixes)
        if (curie.rfind(prefix, 0) == 0)
            return uri + curie.substr(std::string(prefix).size());
    return curie;
}

// A missing or non-numeric node becomes NaN, which equals nothing, so an EXPECT_EQ on it fails
// even where the table holds 0.
float AsFloat(const LilvNode* n)
{
    return n && (lilv_node_is_float(n) || lilv_node_is_int(n)) ? lilv_node_as_float(n) : NAN;
}

// Every port property URI the table format knows, so that an extra one in the
// Turtle shows too.
std::vector<std::string> KnownProperties()
{
    std::vector<std::string> out;
    // With all bits set, the mask selects each property flag at once.
    for (const std::string& curie : portgen::PortPropertyCuries(~0u))
        out.push_back(Expand(curie));
    return out;
}

void ExpectPortMatches(LilvWorld* w, const LilvPlugin* plugin, const LilvPort* port, const portgen::Port& want)
{
    const bool isInput = want.direction == portgen::Direction::Input;
    Node inputClass(lilv_new_uri(w, LV2_CORE__InputPort)), outputClass(lilv_new_uri(w, LV2_CORE__OutputPort));
    Node kindClass(lilv_new_uri(w, want.type == portgen::PortType::Audio     ? LV2_CORE__AudioPort
                                   : want.type == portgen::PortType::Control ? LV2_CORE__ControlPort
                                                                             : LV2_ATOM__AtomPort));
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), want.symbol);
    Node name(lilv_port_get_name(plugin, port));
    EXPECT_STREQ(name ? lilv_node_as_string(name.get()) : "", want.name);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, kindClass.get())) << "kind";
    EXPECT_TRUE(lilv_port_is_a(plugin, port, (isInput ? inputClass : outputClass).get())) << "direction";
    // lilv_port_is_a tests one class at a time, so a port declared as both input and output passes
    // the line above and is caught only here.
    EXPECT_FALSE(lilv_port_is_a(plugin, port, (isInput ? outputClass : inputClass).get())) << "direction";

    if (want.type == portgen::PortType::Control)
    {
        // lilv_port_get_range gives the caller ownership of these nodes, hence the three frees
        // below; a value the port lacks stays null, which AsFloat turns into NaN.
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        if (isInput)
        {
            EXPECT_EQ(AsFloat(def), want.defaultValue) << "default";
        }
        EXPECT_EQ(AsFloat(min), want.minimum) << "minimum";
        EXPECT_EQ(AsFloat(max), want.maximum) << "maximum";
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);

        Node unitKey(lilv_new_uri(w, LV2_UNITS__unit));
        Node unit(lilv_port_get(plugin, port, unitKey.get()));
        const char* wantUnit = portgen::UnitCurie(want.unit);
        // No unit becomes an empty string on either side, so two absent units match and a unit on
        // one side only fails.
        EXPECT_EQ(unit ? lilv_node_as_uri(unit.get()) : std::string(), wantUnit ? Expand(wantUnit) : std::string())
            << "unit";

        std::vector<std::pair<float, std::string>> points;
        if (LilvScalePoints* sps = lilv_port_get_scale_points(plugin, port))
        {
            LILV_FOREACH(scale_points, i, sps)
            {
                const LilvScalePoint* sp = lilv_scale_points_get(sps, i);
                // The label is copied into a std::string because its node belongs to the scale
                // points, which are freed after the loop.
                points.emplace_back(AsFloat(lilv_scale_point_get_value(sp)),
                                    lilv_node_as_string(lilv_scale_point_get_label(sp)));
            }
            lilv_scale_points_free(sps);
        }
        std::vector<std::pair<float, std::string>> wantPoints;
        for (const portgen::ScalePoint& sp : want.scalePoints)
            wantPoints.emplace_back(sp.value, sp.label);
        // Scale points have no order in Turtle, so both lists are sorted by value, then label,
        // before they are compared.
        std::sort(points.begin(), points.end());
        std::sort(wantPoints.begin(), wantPoints.end());
        EXPECT_EQ(points, wantPoints) << "scale points";
    }

    std::vector<std::string> wantProperties;
    for (const std::string& curie : portgen::PortPropertyCuries(want.properties))
        wantProperties.push_back(Expand(curie));
    // Walks the whole known set, not just the wanted one: a property in the description but not in
    // the table gives true against false and fails.
    for (const std::string& property : KnownProperties())
    {
        Node node(lilv_new_uri(w, property.c_str()));
        const bool wanted = std::find(wantProperties.begin(), wantProperties.end(), property) != wantProperties.end();
        EXPECT_EQ(lilv_port_has_property(plugin, port, node.get()), wanted) << property;
    }

    if (want.type == portgen::PortType::Atom)
    {
        Node key(lilv_new_uri(w, LV2_RESIZE_PORT__minimumSize));
        Node size(lilv_port_get(plugin, port, key.get()));
        // A port without the property counts as 0, so a table entry of 0 matches its absence.
        EXPECT_EQ(size ? static_cast<std::uint32_t>(lilv_node_as_int(size.get())) : 0u, want.minimumSize)
            << "minimum size";
    }
}

}  // namespace

void ExpectPortsMatchTable(std::string_view uri, std::span<const portgen::Port> ports, host::Host& host)
{
    const std::string pluginUri(uri);
    const LilvPlugin* plugin = host.Find(pluginUri);
    ASSERT_NE(plugin, nullptr) << "<" << pluginUri << "> is not in the host's bundles";
    // A count mismatch ends the function here, since the loop below uses one index for both sides
    // and needs a port behind each.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), ports.size()) << "<" << pluginUri << ">";
    for (std::uint32_t i = 0; i < ports.size(); ++i)
    {
        SCOPED_TRACE("<" + pluginUri + "> port " + std::to_string(i) + " " + ports[i].symbol);
        ExpectPortMatches(host.World(), plugin, lilv_plugin_get_port_by_index(plugin, i), ports[i]);
    }
}

void ExpectPortsMatchTable(const portgen::Plugin& plugin, host::Host& host)
{
    ExpectPortsMatchTable(plugin.uri, plugin.table.ports, host);
    std::vector<std::string> readable, writable;
    for (const portgen::Property& prop : plugin.properties)
    {
        // The access bits are tested separately, so a property that is both readable and writable
        // lands in both lists.
        if (prop.access & portgen::kReadable)
            readable.push_back(prop.uri);
        if (prop.access & portgen::kWritable)
            writable.push_back(prop.uri);
    }
    std::sort(readable.begin(), readable.end());
    std::sort(writable.begin(), writable.end());
    EXPECT_EQ(host.Properties(plugin.uri, false), readable) << "readable properties of <" << plugin.uri << ">";
    EXPECT_EQ(host.Properties(plugin.uri, true), writable) << "writable properties of <" << plugin.uri << ">";
    EXPECT_EQ(host.HasExtensionData(plugin.uri, LV2_STATE__interface), plugin.hasState)
        << "state interface of <" << plugin.uri << ">";
    EXPECT_EQ(host.HasExtensionData(plugin.uri, LV2_WORKER__interface),
              (plugin.hostExtensions & portgen::kUsesWorker) != 0)
        << "worker interface of <" << plugin.uri << ">";

    // An index past the table: a generated base logs it and changes nothing.
    if (plugin.table.baseClass)
    {
        const auto invalid = [&] {
            const auto texts = host.Log().Texts(host::LogLevel::Error);
            return std::count(texts.begin(), texts.end(), "Invalid port id");
        };
        // The host's log may already hold this message from earlier, so it is counted first and
        // exactly one more is expected.
        const auto before = invalid();
        host::PluginInstance p(host, plugin.uri);
        // The table's size is the first index out of range: 5 ports use 0 to 4, so 5 would be
        // connected here.
        p.ConnectPortRaw(static_cast<std::uint32_t>(plugin.table.ports.size()), nullptr);
        p.Activate();  // connect_port is a real-time callback: its message is written later, here at activation
        EXPECT_EQ(invalid(), before + 1) << "\"Invalid port id\" for index " << plugin.table.ports.size() << " of <"
                                         << plugin.uri << ">";
    }
}

}  // namespace vorn::test
