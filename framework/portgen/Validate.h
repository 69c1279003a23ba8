// Checks of the port tables that the generator runs before it writes anything;
// any finding fails the build with a message naming the plug-in and the port.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "framework/portgen/PortTable.h"

namespace vorn::portgen {

struct BundlePlugins
{
    std::string bundle;  // "main" is the shipped bundle
    std::vector<const Plugin*> plugins;
};

// Findings for one plug-in (its table, its properties, its notify size).
std::vector<std::string> ValidatePlugin(const Plugin& plugin);

// Findings for one port, by itself (symbol, name, range, properties).
std::vector<std::string> ValidatePort(const Port& port);

// Findings across plug-ins: unique URIs and file names, one port table per URI
// (no table two URIs use), and, for the shipped bundle, every URI one of the
// library's registered plug-in URIs.
std::vector<std::string> ValidateBundles(std::span<const BundlePlugins> bundles);

// The Turtle file name of a plug-in: the last segment of its URI plus ".ttl".
std::string TurtleFileName(const Plugin& plugin);

}  // namespace vorn::portgen
