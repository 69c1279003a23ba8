#include "framework/portgen/TurtleWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "framework/Uris.h"
#include "framework/portgen/BundleInfo.h"
#include "framework/portgen/PortGroups.h"
#include "framework/portgen/Validate.h"

namespace vorn::portgen {
namespace {

const char* ClassCurie(PluginClass c)
{
    switch (c)
    {
    case PluginClass::Plugin: return nullptr;
    case PluginClass::Utility: return "lv2:UtilityPlugin";
    case PluginClass::Amplifier: return "lv2:AmplifierPlugin";
    case PluginClass::Simulator: return "lv2:SimulatorPlugin";
    case PluginClass::Distortion: return "lv2:DistortionPlugin";
    case PluginClass::Waveshaper: return "lv2:WaveshaperPlugin";
    case PluginClass::Dynamics: return "lv2:DynamicsPlugin";
    case PluginClass::Gate: return "lv2:GatePlugin";
    case PluginClass::Compressor: return "lv2:CompressorPlugin";
    case PluginClass::Limiter: return "lv2:LimiterPlugin";
    case PluginClass::Filter: return "lv2:FilterPlugin";
    case PluginClass::Lowpass: return "lv2:LowpassPlugin";
    case PluginClass::Highpass: return "lv2:HighpassPlugin";
    case PluginClass::EQ: return "lv2:EQPlugin";
    case PluginClass::ParaEQ: return "lv2:ParaEQPlugin";
    case PluginClass::MultiEQ: return "lv2:MultiEQPlugin";
    case PluginClass::Delay: return "lv2:DelayPlugin";
    case PluginClass::Reverb: return "lv2:ReverbPlugin";
    case PluginClass::Modulator: return "lv2:ModulatorPlugin";
    case PluginClass::Chorus: return "lv2:ChorusPlugin";
    case PluginClass::Flanger: return "lv2:FlangerPlugin";
    case PluginClass::Phaser: return "lv2:PhaserPlugin";
    case PluginClass::Spatial: return "lv2:SpatialPlugin";
    case PluginClass::Spectral: return "lv2:SpectralPlugin";
    case PluginClass::Pitch: return "lv2:PitchPlugin";
    case PluginClass::Analyser: return "lv2:AnalyserPlugin";
    case PluginClass::Mixer: return "lv2:MixerPlugin";
    case PluginClass::Generator: return "lv2:GeneratorPlugin";
    case PluginClass::Function: return "lv2:FunctionPlugin";
    }
    return nullptr;
}

const char* RangeCurie(ValueType t)
{
    switch (t)
    {
    case ValueType::Path: return "atom:Path";
    case ValueType::String: return "atom:String";
    case ValueType::Uri: return "atom:URI";
    case ValueType::Float: return "atom:Float";
    case ValueType::Double: return "atom:Double";
    case ValueType::Int: return "atom:Int";
    case ValueType::Long: return "atom:Long";
    case ValueType::Bool: return "atom:Bool";
    case ValueType::FloatVector: return "atom:Vector";
    case ValueType::Tuple: return "atom:Tuple";
    }
    return "atom:Atom";
}

constexpr const char* kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                                  "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                                  "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                  "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                                  "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
                                  "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
                                  "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n";
// Only plug-ins with port groups name it.
constexpr const char* kGroupPrefix = "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n";
constexpr const char* kPrefixesAfterGroups = "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                                             "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                             "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                             "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
                                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                                             "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
                                             "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n";

std::string Join(const std::vector<std::string>& items, const char* sep)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        if (i)
            out += sep;
        out += items[i];
    }
    return out;
}

std::string Iri(const char* uri)
{
    return std::string("<") + uri + ">";
}

// A group's URI: the plug-in's URI with the group's symbol as fragment.
std::string GroupIri(const Plugin& plugin, const PortGroup& group)
{
    return Iri((std::string(plugin.uri) + "#group_" + group.symbol).c_str());
}

void WriteGroups(std::ostringstream& o, const Plugin& plugin, const std::vector<PortGroup>& groups)
{
    for (const PortGroup& g : groups)
    {
        const char* kind = g.kind == PortGroup::Stereo ? "pg:StereoGroup"
                           : g.kind == PortGroup::Mono ? "pg:MonoGroup"
                                                       : "pg:DiscreteGroup";
        o << GroupIri(plugin, g) << "\n\ta " << kind << " , "
          << (g.direction == Direction::Input ? "pg:InputGroup" : "pg:OutputGroup") << " ;\n";
        o << "\tlv2:symbol " << TurtleString(g.symbol.c_str()) << " ;\n";
        o << "\trdfs:label " << TurtleString(g.label.c_str()) << " .\n\n";
    }
}

// The group a port belongs to and its channel designation, if any.
void WritePortGroup(std::ostringstream& o, const Plugin& plugin, const std::vector<PortGroup>& groups,
                    std::size_t index)
{
    for (const PortGroup& g : groups)
        for (std::size_t k = 0; k < g.ports.size(); ++k)
        {
            if (g.ports[k] != index)
                continue;
            o << "\t\tpg:group " << GroupIri(plugin, g) << " ;\n";
            // Discrete channels carry no position.
            if (g.kind == PortGroup::Mono)
                o << "\t\tlv2:designation pg:center ;\n";
            else if (g.kind == PortGroup::Stereo)
                o << "\t\tlv2:designation " << (k == 0 ? "pg:left" : "pg:right") << " ;\n";
        }
}

void WritePort(std::ostringstream& o, const Plugin& plugin, const std::vector<PortGroup>& groups, const Port& port,
               std::size_t index)
{
    std::vector<std::string> types;
    types.push_back(port.direction == Direction::Input ? "lv2:InputPort" : "lv2:OutputPort");
    switch (port.type)
    {
    case PortType::Audio: types.push_back("lv2:AudioPort"); break;
    case PortType::Control: types.push_back("lv2:ControlPort"); break;
    case PortType::Atom: types.push_back("atom:AtomPort"); break;
    }
    o << "[\n\t\ta " << Join(types, " , ") << " ;\n";
    o << "\t\tlv2:index " << index << " ;\n";
    o << "\t\tlv2:symbol " << TurtleString(port.symbol) << " ;\n";
    o << "\t\tlv2:name " << TurtleString(port.name) << " ;\n";
    if (port.comment)
        o << "\t\trdfs:comment " << TurtleString(port.comment) << " ;\n";
    WritePortGroup(o, plugin, groups, index);
    if (port.type == PortType::Atom)
    {
        o << "\t\tatom:bufferType atom:Sequence ;\n";
        o << "\t\tatom:supports patch:Message ;\n";
        o << "\t\tlv2:designation lv2:control ;\n";
        if (port.minimumSize)
            o << "\t\trsz:minimumSize " << port.minimumSize << " ;\n";
    }
    if (port.type == PortType::Control)
    {
        if (port.direction == Direction::Input)
            o << "\t\tlv2:default " << TurtleNumber(port.defaultValue) << " ;\n";
        o << "\t\tlv2:minimum " << TurtleNumber(port.minimum) << " ;\n";
        o << "\t\tlv2:maximum " << TurtleNumber(port.maximum) << " ;\n";
        if (const char* u = UnitCurie(port.unit))
            o << "\t\tunits:unit " << u << " ;\n";
    }
    const std::vector<std::string> props = PortPropertyCuries(port.properties);
    if (!props.empty())
        o << "\t\tlv2:portProperty " << Join(props, " , ") << " ;\n";
    for (std::size_t i = 0; i < port.scalePoints.size(); ++i)
    {
        const ScalePoint& sp = port.scalePoints[i];
        o << (i == 0 ? "\t\tlv2:scalePoint " : "\t\t\t, ") << "[ rdfs:label " << TurtleString(sp.label)
          << " ; rdf:value " << TurtleNumber(sp.value) << " ]";
        o << (i + 1 == port.scalePoints.size() ? " ;\n" : "\n");
    }
    o << "\t]";
}

}  // namespace

const char* UnitCurie(Unit u)
{
    switch (u)
    {
    case Unit::None: return nullptr;
    case Unit::Db: return "units:db";
    case Unit::Hz: return "units:hz";
    case Unit::KHz: return "units:khz";
    case Unit::Ms: return "units:ms";
    case Unit::S: return "units:s";
    case Unit::Min: return "units:min";
    case Unit::Percent: return "units:pc";
    case Unit::Coef: return "units:coef";
    case Unit::Bpm: return "units:bpm";
    case Unit::Beat: return "units:beat";
    case Unit::Bar: return "units:bar";
    case Unit::Octave: return "units:oct";
    case Unit::Cent: return "units:cent";
    case Unit::Semitone: return "units:semitone12TET";
    case Unit::Degree: return "units:degree";
    case Unit::Frame: return "units:frame";
    case Unit::MidiNote: return "units:midiNote";
    }
    return nullptr;
}

std::vector<std::string> PortPropertyCuries(std::uint32_t p)
{
    std::vector<std::string> props;
    if (p & kConnectionOptional)
        props.push_back("lv2:connectionOptional");
    if (p & kToggled)
        props.push_back("lv2:toggled");
    if (p & kInteger)
        props.push_back("lv2:integer");
    if (p & kEnumeration)
        props.push_back("lv2:enumeration");
    if (p & kReportsLatency)
        props.push_back("lv2:reportsLatency");
    if (p & kLogarithmic)
        props.push_back("pprops:logarithmic");
    if (p & kTrigger)
        props.push_back("pprops:trigger");
    if (p & kNotOnGui)
        props.push_back("pprops:notOnGUI");
    if (p & kExpensive)
        props.push_back("pprops:expensive");
    if (p & kCausesArtifacts)
        props.push_back("pprops:causesArtifacts");
    if (p & kNotAutomatic)
        props.push_back("pprops:notAutomatic");
    if (p & kHasStrictBounds)
        props.push_back("pprops:hasStrictBounds");
    return props;
}

std::string TurtleNumber(float value)
{
    char buf[64];
    if (std::nearbyint(value) == value && std::fabs(value) < 1e7f)
    {
        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(value));
        return buf;
    }
    for (int precision = 1; precision <= 9; ++precision)
    {
        std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(value));
        if (std::strtof(buf, nullptr) == value)
            break;
    }
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos)
        s += ".0";
    return s;
}

std::string TurtleString(const char* text)
{
    std::string out = "\"";
    for (const char* c = text ? text : ""; *c; ++c)
    {
        switch (*c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += *c;
        }
    }
    return out + "\"";
}

std::string PluginTurtle(const Plugin& plugin)
{
    std::ostringstream o;
    o << "# Generated by vorn_portgen from the plug-in's port table. Do not edit.\n";
    const std::vector<PortGroup> groups = AudioPortGroups(plugin.table);
    o << kPrefixes << (groups.empty() ? "" : kGroupPrefix) << kPrefixesAfterGroups << "\n";

    for (const Property& prop : plugin.properties)
    {
        o << Iri(prop.uri) << "\n\ta lv2:Parameter ;\n\trdfs:label " << TurtleString(prop.label) << " ;\n";
        if (prop.comment)
            o << "\trdfs:comment " << TurtleString(prop.comment) << " ;\n";
        o << "\trdfs:range " << RangeCurie(prop.type) << " .\n\n";
    }

    WriteGroups(o, plugin, groups);

    std::vector<std::string> types{"lv2:Plugin"};
    if (const char* c = ClassCurie(plugin.pluginClass))
        types.push_back(c);
    types.push_back("doap:Project");  // the domain of doap:maintainer, so validators accept it
    o << Iri(plugin.uri) << "\n\ta " << Join(types, " , ") << " ;\n";
    o << "\tdoap:name " << TurtleString(plugin.name) << " ;\n";
    o << "\tdoap:license " << Iri(bundle_info::kLicense) << " ;\n";
    o << "\tdoap:maintainer [\n\t\tfoaf:name " << TurtleString(bundle_info::kMaintainerName) << " ;\n\t\tfoaf:homepage "
      << Iri(bundle_info::kMaintainerHomepage) << "\n\t] ;\n";
    o << "\tlv2:minorVersion " << bundle_info::kMinorVersion << " ;\n";
    o << "\tlv2:microVersion " << bundle_info::kMicroVersion << " ;\n";
    o << "\tlv2:requiredFeature urid:map ;\n";

    const bool worker = (plugin.hostExtensions & kUsesWorker) != 0;
    std::vector<std::string> optional{"urid:unmap", "log:log", "opts:options"};
    if (worker)
        optional.push_back("work:schedule");
    if (plugin.runWaits == RunWaits::Never)
        optional.push_back("lv2:hardRTCapable");
    if (plugin.hasState)
    {
        optional.push_back("state:mapPath");
        optional.push_back("state:freePath");
        optional.push_back("state:makePath");
    }
    if (plugin.hostExtensions & kUsesFileBrowser)
        optional.push_back(Iri(uris::kFileBrowserFeature));
    if (plugin.hostExtensions & kUsesFileMetadata)
        optional.push_back(Iri(uris::kFileMetadataFeature));
    o << "\tlv2:optionalFeature " << Join(optional, " ,\n\t\t") << " ;\n";

    std::vector<std::string> ext;
    if (worker)
        ext.push_back("work:interface");
    if (plugin.hasState)
        ext.push_back("state:interface");
    if (!ext.empty())
        o << "\tlv2:extensionData " << Join(ext, " , ") << " ;\n";
    o << "\topts:supportedOption bufsz:minBlockLength , bufsz:maxBlockLength ,\n"
         "\t\tbufsz:nominalBlockLength , bufsz:sequenceSize ;\n";

    std::vector<std::string> readable, writable;
    for (const Property& prop : plugin.properties)
    {
        if (prop.access & kReadable)
            readable.push_back(Iri(prop.uri));
        if (prop.access & kWritable)
            writable.push_back(Iri(prop.uri));
    }
    if (!writable.empty())
        o << "\tpatch:writable " << Join(writable, " ,\n\t\t") << " ;\n";
    if (!readable.empty())
        o << "\tpatch:readable " << Join(readable, " ,\n\t\t") << " ;\n";

    // The first group of each side is the main one.
    for (Direction side : {Direction::Input, Direction::Output})
        for (const PortGroup& g : groups)
            if (g.direction == side)
            {
                o << (side == Direction::Input ? "\tpg:mainInput " : "\tpg:mainOutput ") << GroupIri(plugin, g)
                  << " ;\n";
                break;
            }

    o << "\tlv2:port ";
    for (std::size_t i = 0; i < plugin.table.ports.size(); ++i)
    {
        if (i)
            o << " , ";
        WritePort(o, plugin, groups, plugin.table.ports[i], i);
    }
    o << " .\n";
    return o.str();
}

std::string ManifestTurtle(std::span<const Plugin* const> plugins)
{
    std::ostringstream o;
    o << "# Generated by vorn_portgen. Do not edit.\n";
    o << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";
    o << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    for (const Plugin* p : plugins)
    {
        o << Iri(p->uri) << "\n\ta lv2:Plugin ;\n\tlv2:binary <" << kBinaryPlaceholder << "> ;\n\trdfs:seeAlso <"
          << TurtleFileName(*p) << "> .\n\n";
    }
    return o.str();
}

std::string SchemaTurtle()
{
    std::ostringstream o;
    o << "# Generated by vorn_portgen. Do not edit.\n";
    o << "# Host extensions our plug-ins can use; no packaged host offers them, the test host does.\n";
    o << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";
    o << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    o << Iri(uris::kFileBrowserFeature) << "\n\ta lv2:Feature ;\n\trdfs:label \"file browser\" ;\n"
      << "\trdfs:comment \"Lets a plug-in publish the resource folders of its bundle, ask for the folder of a "
         "file type and map bundle paths kept in saved state.\" .\n\n";
    o << Iri(uris::kFileMetadataFeature) << "\n\ta lv2:Feature ;\n\trdfs:label \"file metadata\" ;\n"
      << "\trdfs:comment \"Keeps short texts per audio file and key for a plug-in, such as a file's loop "
         "settings.\" .\n";
    return o.str();
}

std::string PluginList(std::span<const Plugin* const> plugins)
{
    std::ostringstream o;
    for (const Plugin* p : plugins)
    {
        int audioIn = 0, audioOut = 0, controlIn = 0, atoms = 0;
        for (const Port& port : p->table.ports)
        {
            if (port.type == PortType::Audio)
                (port.direction == Direction::Input ? audioIn : audioOut)++;
            if (port.type == PortType::Control && port.direction == Direction::Input)
                ++controlIn;
            if (port.type == PortType::Atom)
                ++atoms;
        }
        o << p->uri << '\t' << TurtleFileName(*p) << '\t' << p->table.ports.size() << '\t' << audioIn << '\t'
          << audioOut << '\t' << controlIn << '\t' << atoms << '\t' << (p->hasState ? 1 : 0) << '\t' << p->name << '\n';
    }
    return o.str();
}

std::string TurnableControlList(std::span<const Plugin* const> plugins)
{
    std::ostringstream o;
    o.precision(9);
    for (const Plugin* p : plugins)
        for (const Port& port : p->table.ports)
            if (port.type == PortType::Control && port.direction == Direction::Input &&
                (port.properties & (kToggled | kTrigger)) == 0)
                o << p->uri << '\t' << port.symbol << '\t' << port.minimum << '\t' << port.maximum << '\n';
    return o.str();
}

}  // namespace vorn::portgen
