// The installed description against the port table the code was built from,
// as lilv reads it: what a host sees is what the table says.
#pragma once

#include <span>
#include <string_view>

#include "framework/portgen/PortTable.h"
#include "testhost/Host.h"
#include "testhost/kit/Bundles.h"

namespace vorn::test {

// Port by port, in index order: symbol, name, kind and direction; for
// controls the default (inputs), minimum, maximum, unit and scale points; the
// port properties; an atom port's minimum buffer size. Every difference is one
// failure naming the port.
void ExpectPortsMatchTable(std::string_view uri, std::span<const portgen::Port> ports, host::Host& host = MainHost());

// The plug-in's ports as above, and its patch properties: the readable and
// writable sets, the state interface when it has state and the worker
// interface when it uses the worker; for a plug-in on a generated base, that
// connecting the index past its last port logs "Invalid port id".
void ExpectPortsMatchTable(const portgen::Plugin& plugin, host::Host& host = MainHost());

}  // namespace vorn::test
