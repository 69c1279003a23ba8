// The audio-thread work a plug-in's design needs, per plug-in: everything else
// fails the real-time check. An entry admits one kind of call to one plug-in
// and holds it to a bound per block, which the plug-in's own test asserts
// (ExpectRunPassesTheRealTimeCheck with the plug-in's URI) and EveryPlugin
// checks over 1000 blocks in both builds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "testhost/RtCheck.h"

namespace vorn::test {

struct RtPermission
{
    const char* uri;          // the plug-in
    host::rt::Kind kind;      // the one kind of call admitted
    std::uint32_t calls;      // at most this many calls in one block,
    std::uint32_t perFrames;  // or, when not 0, per this many frames of the block (rounded up)
    const char* reason;       // why the design needs it, in our words
};

// The shipped plug-ins' permissions.
std::span<const RtPermission> RtPermissions();

// Calls of `kind` a block of `frames` frames of the plug-in `uri` may make.
std::uint64_t RtAllowance(std::span<const RtPermission> permissions, std::string_view uri, host::rt::Kind kind,
                          std::uint32_t frames);

// Success when every call the report counted is admitted for `uri` and no block
// went beyond its bound; else a message naming the kind and the block.
::testing::AssertionResult StaysWithinRtPermissions(const host::rt::Report& report, std::string_view uri,
                                                    std::span<const RtPermission> permissions = RtPermissions());

}  // namespace vorn::test
