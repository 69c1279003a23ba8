// The bad-control-value check every effect's table runs: each control input,
// one at a time, given NaN, infinities and huge numbers between two valid
// settings. NaN keeps the setting (and before any number stands for the
// default), infinities and huge numbers act as the ends of the range, the
// output stays finite, and the next valid value applies as usual: each run
// with a bad value must give exactly the samples and output values of the same
// run with the value the plug-in should have taken instead.
#pragma once

#include <cstdint>
#include <span>

#include "framework/portgen/PortTable.h"

namespace vorn::effects::test {

struct BadValueSubject
{
    const portgen::Plugin& plugin;
    std::span<const portgen::Port> ports;  // the plug-in's table
    std::uint32_t block = 256;             // frames per block; 48 blocks are run
};

// Checks every control input of every subject; returns how many it checked.
int ExpectBadControlValuesActAsTheValueTheyStandFor(std::span<const BadValueSubject> subjects);

}  // namespace vorn::effects::test
