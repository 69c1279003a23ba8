/*
 * Checks port tables and returns each broken rule as a message, with an empty result when none was
 * found. ValidateBundles runs ValidatePlugin on each plug-in, which runs ValidatePort on each port
 * and puts the plug-in's URI ahead of the port's messages. Each level adds the checks that need
 * its wider view: one port alone, then ports and properties together, then URIs, tables and file
 * names across bundles. Checks append and carry on, so one run can report several faults; a
 * non-finite control range is the exception that ends a port's checks early.
 */
#include "framework/portgen/Validate.h"

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "framework/Uris.h"
#include "framework/portgen/HeaderWriter.h"
#include "framework/portgen/PortGroups.h"

namespace vorn::portgen {
namespace {

constexpr std::size_t kMaxNameLength = 40;

// Accepts "gain_2" but not "2nd", "_gain", "gain_" or "a__b". The empty test must come first,
// because s[0] and s.back() need a character.
bool IsSnakeCase(std::string_view s)
{
    if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z'))
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return s.back() != '_' && s.find("__") == std::string_view::npos;
}

// Infinity rounds to itself and would pass the comparison, hence the finite test.
bool IsWhole(float v)
{
    return std::isfinite(v) && std::nearbyint(v) == v;
}

// Needs the base, a slash and at least one character after it: the base plus "/" alone is exactly
// base.size() + 1 long and fails. The length test comes first so that the index after the base is
// in range.
bool UnderOurBase(std::string_view uri)
{
    const std::string_view base = uris::kBase;
    return uri.size() > base.size() + 1 && uri.substr(0, base.size()) == base && uri[base.size()] == '/';
}

// Building a std::string from a null pointer is undefined, and messages are put together even for
// entries whose symbol or URI is missing.
std::string Text(const char* s)
{
    return s ? s : "(null)";
}

}  // namespace

// Takes what follows the last slash or hash, so a URI ending in "/amp#lead" gives "lead.ttl".
// Without a separator the whole URI is used, and a null URI gives just ".ttl". URIs that differ
// only ahead of the last separator share a name, which ValidateBundles reports within a bundle.
std::string TurtleFileName(const Plugin& plugin)
{
    std::string_view uri = plugin.uri ? plugin.uri : "";
    auto slash = uri.find_last_of("/#");
    std::string_view last = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
    return std::string(last) + ".ttl";
}

std::vector<std::string> ValidatePort(const Port& port)
{
    std::vector<std::string> out;
    const std::string where = "port '" + Text(port.symbol) + "': ";
    auto fail = [&](const std::string& m) { out.push_back(where + m); };

    if (!port.symbol || !IsSnakeCase(port.symbol))
        fail("symbol must be lower-case snake_case");
    if (!port.name || !*port.name)
        fail("name is empty");
    else if (std::strlen(port.name) > kMaxNameLength)
        fail("name is longer than 40 characters");

    const bool control = port.type == PortType::Control;
    const bool input = port.direction == Direction::Input;
    const std::uint32_t p = port.properties;

    if (!control)
    {
        if (port.minimum != 0 || port.maximum != 0 || port.defaultValue != 0)
            fail("only control ports carry a range");
        if (!port.scalePoints.empty())
            fail("only control ports carry scale points");
        if (p & (kToggled | kInteger | kEnumeration | kLogarithmic | kTrigger))
            fail("control-value properties on a port that is not a control port");
    }
    if (port.type != PortType::Atom && port.minimumSize != 0)
        fail("only atom ports carry a minimum buffer size");
    if (port.type == PortType::Atom && port.direction == Direction::Output && port.minimumSize == 0)
        fail("a notify port needs a minimum buffer size");

    if (control)
    {
        // The comparisons below rely on finite numbers: a NaN default is neither below the minimum
        // nor above the maximum, so it would pass the range test. Returning here also skips the
        // member check at the end.
        if (!std::isfinite(port.minimum) || !std::isfinite(port.maximum) || !std::isfinite(port.defaultValue))
        {
            fail("range and default must be finite");
            return out;
        }
        if (!(port.minimum < port.maximum))
            fail("minimum must be below maximum");
        if (port.defaultValue < port.minimum || port.defaultValue > port.maximum)
            fail("default " + std::to_string(port.defaultValue) + " is outside [" + std::to_string(port.minimum) +
                 ", " + std::to_string(port.maximum) + "]");
        // Both ends are fixed, so the default must be one of them; 0.5 lies inside the range and
        // still fails.
        if (p & kToggled)
        {
            if (port.minimum != 0 || port.maximum != 1)
                fail("a toggle's range is 0 to 1");
            if (port.defaultValue != 0 && port.defaultValue != 1)
                fail("a toggle's default is 0 or 1");
        }
        // Requiring the toggled flag as well puts a trigger under the 0 to 1 rules above.
        if ((p & kTrigger) && !(p & kToggled))
            fail("a trigger must also be toggled");
        if ((p & kTrigger) && !input)
            fail("a trigger must be an input");
        if (p & kInteger)
        {
            if (!IsWhole(port.minimum) || !IsWhole(port.maximum) || !IsWhole(port.defaultValue))
                fail("an integer port needs whole range and default");
        }
        if ((p & kEnumeration) && port.scalePoints.empty())
            fail("an enumeration needs scale points");
        // A range may lie wholly on either side of zero: 20 to 20000 and -10 to -1 pass, while 0
        // to 1 and -1 to 1 fail.
        if (p & kLogarithmic)
        {
            if (!(port.minimum > 0 || port.maximum < 0))
                fail("a logarithmic range must not include zero");
        }
        // Scale points are checked on control ports of either direction, enumeration or not.
        // Values are compared as exact floats, so two that differ only slightly count as distinct.
        std::set<float> values;
        std::set<std::string> labels;
        bool defaultIsPoint = false;
        for (const ScalePoint& sp : port.scalePoints)
        {
            if (!sp.label || !*sp.label)
                fail("scale point without a label");
            else if (!labels.insert(sp.label).second)
                fail(std::string("scale point label '") + sp.label + "' twice");
            if (!values.insert(sp.value).second)
                fail("scale point value " + std::to_string(sp.value) + " twice");
            if (sp.value < port.minimum || sp.value > port.maximum)
                fail("scale point " + std::to_string(sp.value) + " is outside the range");
            if ((p & kInteger) && !IsWhole(sp.value))
                fail("scale point of an integer port is not whole");
            // Exact equality again: with points 0, 1 and 2, a default of 1 matches, but 1.5 is in
            // range and matches none.
            defaultIsPoint |= sp.value == port.defaultValue;
        }
        // An enumeration with no points has been reported already, so it is left out here to avoid
        // a second message for one cause.
        if ((p & kEnumeration) && !port.scalePoints.empty() && !defaultIsPoint)
            fail("an enumeration's default must be one of its scale points");
    }
    if ((p & kReportsLatency) && (!control || input))
        fail("only a control output reports latency");
    // The chosen member kind must fit the port's type and direction. Auto and Pointer put no
    // demand on the port.
    switch (port.member)
    {
    case Member::Auto: break;
    case Member::Ranged:
    case Member::Boolean:
    case Member::Button:
        if (!control || !input)
            fail("only a control input can be a Ranged, Boolean or Button member");
        break;
    case Member::RateLimited:
        if (!control || input)
            fail("only a control output can be a RateLimited member");
        break;
    case Member::Vu:
        if (!control || input || port.unit != Unit::Db)
            fail("only a control output in dB can be a Vu member");
        break;
    case Member::Pointer: break;
    }
    return out;
}

std::vector<std::string> ValidatePlugin(const Plugin& plugin)
{
    std::vector<std::string> out;
    const std::string where = "plug-in <" + Text(plugin.uri) + ">: ";
    auto fail = [&](const std::string& m) { out.push_back(where + m); };

    if (!plugin.uri || !UnderOurBase(plugin.uri))
        fail(std::string("URI is not under ") + uris::kBase + "/");
    if (!plugin.name || !*plugin.name)
        fail("name is empty");
    else if (std::strlen(plugin.name) > kMaxNameLength)
        fail("name is longer than 40 characters");
    if (!plugin.table.name || !*plugin.table.name)
        fail("port table has no name");
    if (!plugin.table.cppNamespace)
        fail("port table has no C++ namespace (\"\" for global scope)");
    if (plugin.table.ports.empty())
        fail("port table is empty");
    // A right channel is grouped with its left one: "x_r" beside "x_l" or "x".
    if (const Port* right = UnpairedRightChannel(plugin.table))
        fail(std::string("audio port '") + right->symbol + "' has no left channel ('" +
             std::string(right->symbol).substr(0, std::strlen(right->symbol) - 2) + "_l')");

    std::set<std::string> symbols;
    int atomIn = 0, atomOut = 0;
    const Port* notify = nullptr;
    for (const Port& port : plugin.table.ports)
    {
        // The port's message already starts with its symbol, so the result reads "plug-in <...>:
        // port 'gain': ...".
        for (auto& m : ValidatePort(port))
            fail(m);
        // The test uses the converted member name, since the clash would be between C++ names
        // rather than port symbols. It applies just to tables that name a base class.
        if (plugin.table.baseClass && port.symbol && IsReservedMemberName(MemberName(port.symbol)))
            fail(std::string("port symbol '") + port.symbol + "' would hide a framework member in the generated base");
        if (port.symbol && !symbols.insert(port.symbol).second)
            fail(std::string("port symbol '") + port.symbol + "' is used twice");
        if (port.type == PortType::Atom)
        {
            if (port.direction == Direction::Input)
                ++atomIn;
            else
            {
                ++atomOut;
                // With several atom outputs the last one is kept for the size check below; the
                // count check reports the surplus.
                notify = &port;
            }
        }
    }
    if (atomIn > 1 || atomOut > 1)
        fail("at most one atom input and one atom output");

    std::set<std::string> properties;
    bool anyReadable = false, anyWritable = false;
    for (const Property& prop : plugin.properties)
    {
        const std::string pw = "property <" + Text(prop.uri) + ">: ";
        // A URI outside the base is not entered in the set, so repeating it gives this message
        // again, not "listed twice".
        if (!prop.uri || !UnderOurBase(prop.uri))
            fail(pw + "URI is not under our base");
        else if (!properties.insert(prop.uri).second)
            fail(pw + "listed twice");
        if (!prop.label || !*prop.label)
            fail(pw + "label is empty");
        if ((prop.access & kReadWrite) == 0)
            fail(pw + "neither readable nor writable");
        anyReadable |= (prop.access & kReadable) != 0;
        anyWritable |= (prop.access & kWritable) != 0;
        // The length of these types varies, so a readable one must state its largest size.
        // FrequencyResponse(), for example, gives 4 header values + 64 points = 68 elements. A
        // property that is only writable may leave the capacity at 0.
        const bool sized = prop.type == ValueType::Path || prop.type == ValueType::String ||
                           prop.type == ValueType::Uri || prop.type == ValueType::FloatVector ||
                           prop.type == ValueType::Tuple;
        if (sized && (prop.access & kReadable) && prop.capacity == 0)
            fail(pw + "a readable value of this type needs its largest size (capacity)");
        if (!sized && prop.capacity != 0)
            fail(pw + "capacity given for a fixed-size type");
    }
    // Hosts set properties with patch messages sent to the atom input, and the plug-in reports
    // values through the atom output, so each kind of access needs its port.
    if (anyWritable && atomIn == 0)
        fail("writable properties need an atom input port");
    if (anyReadable && atomOut == 0)
        fail("readable properties need an atom output port");

    if (notify)
    {
        // The declared size is written to the Turtle as rsz:minimumSize, which tells the host how
        // large a buffer to provide. Declaring more than needed passes.
        const std::uint32_t need = RequiredNotifyBytes(plugin);
        if (notify->minimumSize < need)
            fail("notify port '" + Text(notify->symbol) + "' declares " + std::to_string(notify->minimumSize) +
                 " bytes but one block may need " + std::to_string(need));
    }
    else if (plugin.extraNotifyBytes != 0)
    {
        fail("extra notify bytes declared without a notify port");
    }
    return out;
}

std::vector<std::string> ValidateBundles(std::span<const BundlePlugins> bundles)
{
    std::vector<std::string> out;
    std::set<std::string> allUris;
    std::map<const PortTable*, std::string> tableUris;  // each table's first URI
    for (const BundlePlugins& b : bundles)
    {
        // Starts empty for each bundle, so two bundles may both hold "amp.ttl". URIs and tables
        // are compared across all bundles.
        std::set<std::string> files;
        for (const Plugin* p : b.plugins)
        {
            for (auto& m : ValidatePlugin(*p))
                out.push_back(m);
            // A missing URI becomes "(null)", so a second plug-in without one is also reported as
            // a duplicate.
            const std::string uri = Text(p->uri);
            if (!allUris.insert(uri).second)
                out.push_back("plug-in <" + uri + ">: URI declared twice (one port table and one class per URI)");
            // The key is the table's address, not its contents, so two equal tables at different
            // addresses pass. A failed emplace leaves the stored entry alone, which lets the
            // message name the URI that had the table first.
            const auto [first, added] = tableUris.emplace(&p->table, uri);
            if (!added)
                out.push_back("plug-in <" + uri + ">: port table '" + Text(p->table.name) + "' is <" + first->second +
                              ">'s already; give each URI a table of its own (FirstPorts builds one from the "
                              "first ports of another)");
            if (!files.insert(TurtleFileName(*p)).second)
                out.push_back("plug-in <" + uri + ">: Turtle file name " + TurtleFileName(*p) + " is taken");
            // Plug-ins in other bundles, such as "test", need not appear in the library's list.
            // "main" is also the name the registry starts with before a marker changes it.
            if (b.bundle == "main")
            {
                bool registered = false;
                for (const char* known : uris::kPluginOrder)
                    registered |= uri == known;
                if (!registered)
                    out.push_back("plug-in <" + uri + ">: not one of the library's plug-in URIs (framework/Uris.h)");
            }
        }
    }
    return out;
}

}  // namespace vorn::portgen
