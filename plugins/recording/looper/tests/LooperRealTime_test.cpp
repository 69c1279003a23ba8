// The engine's audio-thread work under the real-time check: while the pool
// has buffers, recording, overdubbing sixteen layers and releasing them
// neither allocates, locks nor waits (the hand-over ring is lock-free).
#include <gtest/gtest.h>

#include <vector>

#include "plugins/recording/looper/tests/TestLooper.h"
#include "testhost/RtCheckExpect.h"

namespace vorn::looper::test {
namespace {

namespace rt = host::rt;
using L = VornLooperEngine;

TEST(LooperRealTime, NoAllocationWhileThePoolHasBuffers)
{
    VORN_REQUIRE_RT_CHECK();
    TestLooper looper(16, 48000);
    looper.bufferPool->Reserve(2000);  // more than 16 loops of 10 s take
    std::vector<float> in(4800, 0.05f), out(4800);
    auto blocks = [&](int count) {
        for (int b = 0; b < count; ++b)
            for (std::size_t at = 0; at < in.size(); at += 64)
                looper.Block(in.data() + at, in.data() + at, out.data() + at, out.data() + at, 64);
    };
    rt::Scope scope;
    looper.loops[0].Record(looper, 0);
    blocks(100);  // a 10 s master
    looper.loops[0].Record(looper, looper.loops[0].position);
    for (std::size_t k = 1; k < looper.loops.size(); ++k)
        looper.loops[k].Record(looper, looper.loops[0].position);
    blocks(100);  // sixteen loops overdubbing
    looper.loops[0].Stop(looper);
    blocks(100);  // all released, at most 64 a block
    const rt::Report report = scope.Close();
    EXPECT_TRUE(rt::Passes(report)) << report.Text();
    EXPECT_EQ(report.Count(rt::Kind::Malloc) + report.Count(rt::Kind::New), 0u) << report.Text();
    for (const L::Loop& loop : looper.loops)
        EXPECT_EQ(loop.state, L::Empty);
    EXPECT_EQ(looper.PendingReleaseCount(), 0u);
}

}  // namespace
}  // namespace vorn::looper::test
