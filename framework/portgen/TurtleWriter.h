// Writes the bundle description from the port tables: one Turtle file per
// plug-in, the manifest (with a placeholder for the library file name, filled
// when the bundle is laid out), and the small schema of our own host extensions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/portgen/PortTable.h"

namespace vorn::portgen {

// The placeholder the manifest carries where the library's file name goes.
inline constexpr const char* kBinaryPlaceholder = "@VORN_BINARY@";

// A number as a Turtle literal that reads back as the same float ("0.5", "-60.0", "1e-05").
std::string TurtleNumber(float value);

// The CURIE the Turtle names a unit with ("units:db"); null for Unit::None.
const char* UnitCurie(Unit unit);

// The CURIEs of a port's properties ("lv2:toggled", "pprops:trigger"), in the
// order the Turtle lists them.
std::vector<std::string> PortPropertyCuries(std::uint32_t properties);

// A string as a quoted Turtle literal.
std::string TurtleString(const char* text);

std::string PluginTurtle(const Plugin& plugin);
std::string ManifestTurtle(std::span<const Plugin* const> plugins);
std::string SchemaTurtle();

// One line per plug-in, tab-separated, for the real-host checks:
// URI, Turtle file, port count, audio inputs, audio outputs, control inputs, atom ports, state (0/1), name.
std::string PluginList(std::span<const Plugin* const> plugins);

// One line per control a player turns mid-signal, tab-separated, for the
// bundle-wide control-jump check: URI, port symbol, minimum, maximum. Every
// continuous and enumerated control input; switches and momentary buttons
// (transport, triggers) are left out.
std::string TurnableControlList(std::span<const Plugin* const> plugins);

}  // namespace vorn::portgen
