/*
 * Derives audio port groups from the symbols, directions and order of a port table. A first pass
 * looks for the left partner of each right channel and records a stereo group; a second gathers
 * the audio ports left over on each side and turns them into mono or discrete groups. Groups refer
 * to ports by table index, so they hold only for the table they were built from. The check for
 * unpaired right channels uses the same partner search, so it agrees with the grouping.
 */
#include "framework/portgen/PortGroups.h"

#include <optional>
#include <string_view>

namespace vorn::portgen {
namespace {

bool EndsWith(std::string_view s, std::string_view tail)
{
    // The strict comparison demands something before the tail, so a symbol that is just "_r" has
    // no stem and is not a right channel.
    return s.size() > tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::optional<std::uint32_t> FindAudio(const PortTable& table, Direction direction, std::string_view symbol)
{
    for (std::size_t i = 0; i < table.ports.size(); ++i)
    {
        const Port& p = table.ports[i];
        // Type and direction must match too, so a control named "in" or an output never becomes
        // the partner of an input channel.
        if (p.type == PortType::Audio && p.direction == direction && symbol == p.symbol)
            return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

// The left partner of a right channel "<stem>_r": "<stem>_l", else "<stem>".
std::optional<std::uint32_t> LeftPartner(const PortTable& table, const Port& right)
{
    const std::string_view symbol = right.symbol;
    if (right.type != PortType::Audio || !EndsWith(symbol, "_r"))
        return std::nullopt;
    const std::string stem(symbol.substr(0, symbol.size() - 2));
    // The explicit "_l" name wins over the bare stem when a table has both.
    if (auto left = FindAudio(table, right.direction, stem + "_l"))
        return left;
    return FindAudio(table, right.direction, stem);
}

// "In L" -> "In", "Out left" -> "Out".
std::string GroupLabel(std::string_view name)
{
    for (std::string_view tail : {" L", " left", " Left"})
        if (EndsWith(name, tail))
            return std::string(name.substr(0, name.size() - tail.size()));
    return std::string(name);
}

}  // namespace

std::vector<PortGroup> AudioPortGroups(const PortTable& table)
{
    std::vector<PortGroup> groups;
    std::vector<bool> grouped(table.ports.size(), false);
    for (std::size_t i = 0; i < table.ports.size(); ++i)
    {
        const Port& right = table.ports[i];
        const auto left = LeftPartner(table, right);
        if (!left)
            continue;
        const std::string_view symbol = right.symbol;
        // With the ports in, in_r and out, in_r finds no in_l and falls back to in, giving a
        // stereo group "in" with ports 0 and 1. The left index comes first whatever the table
        // order.
        groups.push_back({PortGroup::Stereo,
                          right.direction,
                          std::string(symbol.substr(0, symbol.size() - 2)),
                          GroupLabel(table.ports[*left].name),
                          {*left, static_cast<std::uint32_t>(i)}});
        grouped[*left] = grouped[i] = true;
    }
    // Once any port is grouped, or where a side has several unpaired ports,
    // every audio port goes into a group.
    std::vector<std::uint32_t> lone[2];
    for (std::size_t i = 0; i < table.ports.size(); ++i)
    {
        const Port& p = table.ports[i];
        if (p.type == PortType::Audio && !grouped[i])
            lone[p.direction == Direction::Input ? 0 : 1].push_back(static_cast<std::uint32_t>(i));
    }
    // One input and one output with no pair yield an empty result, not two mono groups.
    if (groups.empty() && lone[0].size() <= 1 && lone[1].size() <= 1)
        return groups;
    for (const auto& side : lone)
    {
        if (side.size() == 1)
        {
            const Port& p = table.ports[side[0]];
            groups.push_back({PortGroup::Mono, p.direction, p.symbol, p.name, side});
        }
        else if (side.size() > 1)
        {
            // Discrete groups have no common stem to be named by, so they take the name of their
            // side.
            const bool input = table.ports[side[0]].direction == Direction::Input;
            groups.push_back({PortGroup::Discrete, input ? Direction::Input : Direction::Output, input ? "in" : "out",
                              input ? "In" : "Out", side});
        }
    }
    return groups;
    for (const auto& side : lone)
        for (std::uint32_t i : side)
            groups.push_back(
                {PortGroup::Mono, table.ports[i].direction, table.ports[i].symbol, table.ports[i].name, {i}});
    return groups;
}

const Port* UnpairedRightChannel(const PortTable& table)
{
    // The suffix test is repeated here because LeftPartner also returns nothing for ports that are
    // not right channels.
    for (const Port& p : table.ports)
        if (p.type == PortType::Audio && EndsWith(p.symbol, "_r") && !LeftPartner(table, p))
            return &p;
    return nullptr;
}

}  // namespace vorn::portgen
