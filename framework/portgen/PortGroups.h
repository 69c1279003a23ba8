// The audio port groups a table implies: a left/right pair of audio ports on
// one side ("in_l"/"in_r", or "in"/"in_r" in a table whose mono twin is its
// prefix) is a stereo group named by their stem. Beside a group, a lone port
// is a mono group of its own, and several unpaired ports on one side (the
// mix's two inputs) are one group of discrete channels named by the side.
// Hosts that wrap a plug-in's channels by group (one stream per group) need
// them; a plug-in with a single audio port per side needs none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/portgen/PortTable.h"

namespace vorn::portgen {

struct PortGroup
{
    enum Kind : std::uint8_t
    {
        Mono,
        Stereo,
        Discrete
    };
    Kind kind;
    Direction direction;
    std::string symbol;                // "in", "out"
    std::string label;                 // "In", "Out"
    std::vector<std::uint32_t> ports;  // Mono: the port; Stereo: left, right; Discrete: in table order
};

std::vector<PortGroup> AudioPortGroups(const PortTable& table);

// A right channel ("..._r") with no left partner on its side; null when none.
const Port* UnpairedRightChannel(const PortTable& table);

}  // namespace vorn::portgen
