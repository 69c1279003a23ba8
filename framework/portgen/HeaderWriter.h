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

}  // namespace vorn::portgen
