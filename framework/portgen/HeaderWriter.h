// Writes the C++ header generated for a port table: the port indices named after
// the symbols, so plug-in code never types an index.
#pragma once

#include <string>

#include "framework/portgen/PortTable.h"

namespace vorn::portgen {

// "in_l" -> "kInL", "level_1" -> "kLevel1".
std::string ConstantName(const char* symbol);

// The header <table.name>Ports.h; `tableInclude` is the include path of the table header.
std::string PortHeader(const PortTable& table, const std::string& tableInclude);

// "in_l" -> "inL": the member a generated base holds a port in.
std::string MemberName(const char* symbol);

// How a generated base holds a port, with Member::Auto resolved.
Member ResolvedMember(const Port& port);

// Member names a generated base may not use: they would hide the framework's.
bool IsReservedMemberName(const std::string& name);

// The header ports/<table.baseClass>.h: the generated port base. It derives
// from Lv2PluginWithState when `withState`, else from Lv2Plugin, and from the
// table's <name>Ports index constants.
//   - one member per port, in port order: audio ports as `const float*` /
//     `float*`, atom ports as `LV2_Atom_Sequence*`, control ports as the typed
//     ports of framework/Ports.h, constructed with the table's range or
//     initial value;
//   - ConnectPort stores each pointer (a BooleanInputPort forgets its value, a
//     RateLimitedOutputPort shows its current value at once) and logs
//     "Invalid port id" for any other index; an atom port is also handed to
//     the framework at once, so a host that connects it after activate (or
//     moves it) never leaves the framework with a stale buffer;
//   - Activate prepares the rate-limited outputs and hands the atom ports to
//     the framework (or clears the framework's pointers in a base without).
std::string BaseHeader(const PortTable& table, bool withState);

}  // namespace vorn::portgen
