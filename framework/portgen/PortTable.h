// The port-description format: one constexpr table per plug-in, read by the
// plug-in's own code (index constants, ranges, defaults) and by the build-time
// generator `vorn_portgen`, which checks every table and writes the bundle's
// Turtle, its manifest and a generated header of named port indices per table.
//
// A table header looks like this (see testhost/probes/*.ports.h):
//
//   namespace vorn::volume_ports {
//   using namespace vorn::portgen;
//   inline constexpr Port kPorts[] = {
//       AudioIn("in", "In"),
//       AudioOut("out", "Out"),
//       ControlIn("gain", "Gain", -60.0f, 0.0f, 30.0f, Unit::Db),
//   };
//   inline constexpr PortTable kTable{"VornVolume", "volume_plugin", kPorts};
//   inline constexpr Plugin kVolume{VORN_PLUGIN_URI("vorn-volume"), "Volume", PluginClass::Amplifier, kTable};
//   VORN_PORTGEN_EXPORT(kVolume)
//   }
//
// Everything here is constexpr data; including a table costs the plug-in no code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorn::portgen {

enum class PortType : std::uint8_t
{
    Audio,
    Control,
    Atom
};
enum class Direction : std::uint8_t
{
    Input,
    Output
};

// The LV2 units a port may name (units: vocabulary).
enum class Unit : std::uint8_t
{
    None,
    Db,
    Hz,
    KHz,
    Ms,
    S,
    Min,
    Percent,
    Coef,
    Bpm,
    Beat,
    Bar,
    Octave,
    Cent,
    Semitone,
    Degree,
    Frame,
    MidiNote
};

// Port properties, combined with `|`.
enum PortProperty : std::uint32_t
{
    kToggled = 1u << 0,             // lv2:toggled: 0 off, anything else on
    kInteger = 1u << 1,             // lv2:integer
    kEnumeration = 1u << 2,         // lv2:enumeration: only the scale points are valid
    kLogarithmic = 1u << 3,         // pprops:logarithmic
    kConnectionOptional = 1u << 4,  // lv2:connectionOptional (the right channel of a mono/stereo pair)
    kTrigger = 1u << 5,             // pprops:trigger: a momentary button
    kNotOnGui = 1u << 6,            // pprops:notOnGUI
    kExpensive = 1u << 7,           // pprops:expensive
    kCausesArtifacts = 1u << 8,     // pprops:causesArtifacts
    kNotAutomatic = 1u << 9,        // pprops:notAutomatic
    kHasStrictBounds = 1u << 10,    // pprops:hasStrictBounds
    kReportsLatency = 1u << 11,     // lv2:reportsLatency (control output)
};

// How a generated port base holds a port (see GeneratedBase in HeaderWriter.h).
// Auto: audio ports as plain pointers, atom ports as sequence pointers, control
// inputs as RangedInputPort (BooleanInputPort when toggled, ButtonInputPort when
// also a trigger), control outputs as RateLimitedOutputPort. Vu (a peak meter in
// dB, VuOutputPort) is only ever asked for, e.g. with the VuMeter builder.
enum class Member : std::uint8_t
{
    Auto,
    Ranged,
    Boolean,
    Button,
    RateLimited,
    Pointer,
    Vu
};

struct ScalePoint
{
    float value;
    const char* label;
};

struct Port
{
    PortType type;
    Direction direction;
    const char* symbol;  // lower-case snake_case, unique in the table
    const char* name;    // short English label
    float minimum = 0.0f;
    float defaultValue = 0.0f;  // control outputs: the value the port shows before the first update
    float maximum = 0.0f;
    Unit unit = Unit::None;
    std::uint32_t properties = 0;
    std::span<const ScalePoint> scalePoints = {};
    std::uint32_t minimumSize = 0;  // atom ports: buffer bytes the port needs (rsz:minimumSize)
    const char* comment = nullptr;  // rdfs:comment, optional
    Member member = Member::Auto;   // how a generated base holds it
    // The plug-in takes the host's number as it is instead of clamping it to
    // the range (its own mapping gives out-of-range numbers their meaning).
    // Only the plug-in's reading changes; the description stays the same.
    bool unclamped = false;
};

// The same port, held in a generated base as `member` says.
constexpr Port As(Port port, Member member)
{
    port.member = member;
    return port;
}

// The same control input, read without clamping.
constexpr Port Unclamped(Port port)
{
    port.unclamped = true;
    return port;
}

constexpr Port AudioIn(const char* symbol, const char* name, std::uint32_t properties = 0)
{
    return Port{PortType::Audio, Direction::Input, symbol, name, 0.0f, 0.0f, 0.0f, Unit::None, properties};
}
constexpr Port AudioOut(const char* symbol, const char* name, std::uint32_t properties = 0)
{
    return Port{PortType::Audio, Direction::Output, symbol, name, 0.0f, 0.0f, 0.0f, Unit::None, properties};
}
constexpr Port ControlIn(const char* symbol, const char* name, float minimum, float defaultValue, float maximum,
                         Unit unit = Unit::None, std::uint32_t properties = 0,
                         std::span<const ScalePoint> scalePoints = {})
{
    return Port{PortType::Control, Direction::Input, symbol, name,       minimum,
                defaultValue,      maximum,          unit,   properties, scalePoints};
}
constexpr Port Toggle(const char* symbol, const char* name, bool on = false, std::uint32_t properties = 0)
{
    return Port{PortType::Control, Direction::Input,     symbol, name, 0.0f, on ? 1.0f : 0.0f, 1.0f,
                Unit::None,        properties | kToggled};
}
constexpr Port Button(const char* symbol, const char* name, std::uint32_t properties = 0)
{
    return Port{PortType::Control,
                Direction::Input,
                symbol,
                name,
                0.0f,
                0.0f,
                1.0f,
                Unit::None,
                properties | kToggled | kTrigger};
}
constexpr Port Choice(const char* symbol, const char* name, std::span<const ScalePoint> points, float defaultValue,
                      std::uint32_t properties = 0)
{
    float lo = points.empty() ? 0.0f : points.front().value;
    float hi = lo;
    for (const ScalePoint& p : points)
    {
        lo = p.value < lo ? p.value : lo;
        hi = p.value > hi ? p.value : hi;
    }
    return Port{PortType::Control,
                Direction::Input,
                symbol,
                name,
                lo,
                defaultValue,
                hi,
                Unit::None,
                properties | kInteger | kEnumeration,
                points};
}
constexpr Port ControlOut(const char* symbol, const char* name, float minimum, float initial, float maximum,
                          Unit unit = Unit::None, std::uint32_t properties = 0)
{
    return Port{PortType::Control, Direction::Output, symbol, name, minimum, initial, maximum, unit, properties};
}
// A peak meter in dB over [minimum, maximum], shown 30 times per second; it
// rests at its minimum (the generated base holds it as a VuOutputPort).
constexpr Port VuMeter(const char* symbol, const char* name, float minimumDb = -60.0f, float maximumDb = 20.0f)
{
    Port port{PortType::Control, Direction::Output, symbol, name, minimumDb, minimumDb, maximumDb, Unit::Db};
    port.member = Member::Vu;
    return port;
}
// The patch-message input (lv2:control designation).
constexpr Port AtomIn(const char* symbol, const char* name, std::uint32_t minimumSize = 0)
{
    return Port{PortType::Atom, Direction::Input, symbol, name, 0.0f, 0.0f, 0.0f, Unit::None, 0, {}, minimumSize};
}
// The notification output; `minimumSize` must hold every notification one block can carry.
constexpr Port AtomOut(const char* symbol, const char* name, std::uint32_t minimumSize)
{
    return Port{PortType::Atom, Direction::Output, symbol, name, 0.0f, 0.0f, 0.0f, Unit::None, 0, {}, minimumSize};
}

// One plug-in URI's port layout. Each URI has a table of its own (the
// generator refuses a table two URIs use), and each URI its own registered
// class: the host's instantiate names no URI to the constructor, so a class
// knows its ports only from its table. A mono URI whose ports are the first
// ones of its stereo twin builds its table with FirstPorts.
struct PortTable
{
    const char* name;          // stem of the generated header: <name>Ports.h
    const char* cppNamespace;  // namespace of the generated code, e.g. "volume_plugin"; "" for global scope
    std::span<const Port> ports;
    // When set, the generator also writes ports/<baseClass>.h: a class between
    // the framework base and the plug-in, with one typed member per port, its
    // ConnectPort and its Activate (on Lv2PluginWithState when a plug-in using
    // the table has state).
    const char* baseClass = nullptr;
};

// Value types of patch properties.
enum class ValueType : std::uint8_t
{
    Path,
    String,
    Uri,
    Float,
    Double,
    Int,
    Long,
    Bool,
    FloatVector,
    Tuple
};

enum Access : std::uint8_t
{
    kReadable = 1,  // the plug-in sends it (patch:readable): replies to patch:Get, notifications
    kWritable = 2,  // the plug-in accepts it (patch:writable): patch:Set
    kReadWrite = kReadable | kWritable,
};

struct Property
{
    const char* uri;
    const char* label;
    ValueType type;
    std::uint8_t access;
    // Largest value the plug-in sends: bytes including the terminating NUL for Path,
    // String and Uri; element count for FloatVector; body bytes for Tuple. Unused
    // for the fixed-size types.
    std::uint32_t capacity = 0;
    const char* comment = nullptr;
};

enum class PluginClass : std::uint8_t
{
    Plugin,
    Utility,
    Amplifier,
    Simulator,
    Distortion,
    Waveshaper,
    Dynamics,
    Gate,
    Compressor,
    Limiter,
    Filter,
    Lowpass,
    Highpass,
    EQ,
    ParaEQ,
    MultiEQ,
    Delay,
    Reverb,
    Modulator,
    Chorus,
    Flanger,
    Phaser,
    Spatial,
    Spectral,
    Pitch,
    Analyser,
    Mixer,
    Generator,
    Function
};

// Host extensions a plug-in may use, declared as optional features.
enum HostExtension : std::uint32_t
{
    kUsesFileBrowser = 1u << 0,   // the host file-browser feature
    kUsesFileMetadata = 1u << 1,  // the host per-file metadata feature
    // worker:schedule and the worker interface: only for plug-ins with worker actions,
    // since a host may hand a listed but unsupported feature as an uninitialised entry.
    kUsesWorker = 1u << 2,
};

// Whether a plug-in's run may wait for another thread of its own (then its
// Turtle does not claim lv2:hardRTCapable, so a host does not schedule it where
// waiting is fatal).
enum class RunWaits : std::uint8_t
{
    Never,
    OnOwnThreads,
};

struct Plugin
{
    const char* uri;
    const char* name;
    PluginClass pluginClass;
    const PortTable& table;
    std::span<const Property> properties = {};
    bool hasState = false;
    std::uint32_t hostExtensions = 0;
    // Notification bytes beyond the readable properties' patch:Set events that one
    // block may carry (state:StateChanged events, objects the plug-in forges itself).
    std::uint32_t extraNotifyBytes = 0;
    RunWaits runWaits = RunWaits::Never;
    // Ports the plug-in leaves out of its Turtle description although the table has
    // them is not a thing: every port of the table is described.
};

// ---- Sizes of what the framework writes on a notify port -------------------------

constexpr std::uint32_t Pad8(std::uint32_t n)
{
    return (n + 7u) & ~7u;
}

// Body bytes of a property value atom of the given type and capacity.
constexpr std::uint32_t ValueBodyBytes(ValueType type, std::uint32_t capacity)
{
    switch (type)
    {
    case ValueType::Path:
    case ValueType::String:
    case ValueType::Uri:
    case ValueType::Tuple: return capacity;
    case ValueType::Float:
    case ValueType::Int:
    case ValueType::Bool: return 4;
    case ValueType::Double:
    case ValueType::Long: return 8;
    case ValueType::FloatVector: return 8 + 4 * capacity;
    }
    return 0;
}

// One patch:Set event as the framework writes it: event time (8), object header (8),
// object body id/otype (8), key patch:property (8) with an atom:URID (16), key
// patch:value (8), value header (8), then the value body padded to 8 bytes.
constexpr std::uint32_t PatchSetEventBytes(ValueType type, std::uint32_t capacity)
{
    return 64 + Pad8(ValueBodyBytes(type, capacity));
}

// The sequence header (atom header + sequence body unit/pad).
inline constexpr std::uint32_t kSequenceHeaderBytes = 16;

// What one block's notify buffer must hold: every readable property once, plus the
// extra bytes the plug-in declares.
constexpr std::uint32_t RequiredNotifyBytes(const Plugin& plugin)
{
    std::uint32_t total = kSequenceHeaderBytes + plugin.extraNotifyBytes;
    for (const Property& p : plugin.properties)
        if (p.access & kReadable)
            total += PatchSetEventBytes(p.type, p.capacity);
    return total;
}

// ---- Compile-time lookups for plug-in code ------------------------------------

constexpr bool SymbolEquals(const char* a, std::string_view b)
{
    return std::string_view(a) == b;
}

// The first `count` ports of a table's port array, for a table that is another
// one's prefix (a mono URI's table made of its stereo twin's first ports):
//   inline constexpr PortTable kMonoTable{"VornToneMono", "tone_plugin", FirstPorts(kPorts, 9)};
// Asking for no port or for more ports than there are does not compile.
consteval std::span<const Port> FirstPorts(std::span<const Port> ports, std::size_t count)
{
    if (count == 0 || count > ports.size())
        throw "FirstPorts: the table has fewer ports than asked for";
    return ports.first(count);
}

// Index of the port with this symbol; a symbol not in the table does not compile
// where the result initialises a constexpr variable.
consteval std::uint32_t PortIndex(const PortTable& table, std::string_view symbol)
{
    for (std::size_t i = 0; i < table.ports.size(); ++i)
        if (SymbolEquals(table.ports[i].symbol, symbol))
            return static_cast<std::uint32_t>(i);
    throw "no port with this symbol in the table";
}

}  // namespace vorn::portgen

// Lists a header's plug-ins for the generator. In plug-in builds it expands to
// nothing; the generator's build defines VORN_PORTGEN_COLLECT and each use then
// records its plug-ins (in include order) together with the header that holds them.
#if defined(VORN_PORTGEN_COLLECT)
#include "framework/portgen/Registry.h"
#define VORN_PORTGEN_CAT2(a, b) a##b
#define VORN_PORTGEN_CAT(a, b) VORN_PORTGEN_CAT2(a, b)
#define VORN_PORTGEN_EXPORT(...)                                                                                       \
    static const ::vorn::portgen::Collector VORN_PORTGEN_CAT(vornPortgenCollector, __COUNTER__){{__VA_ARGS__},         \
                                                                                                __FILE__};
#else
#define VORN_PORTGEN_EXPORT(...)
#endif
