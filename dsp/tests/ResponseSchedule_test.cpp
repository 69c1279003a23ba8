// The response schedule block by block, against a clock the test moves: when
// each policy sends after changes, requests and blocks without frames.
#include "dsp/ResponseSchedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Policy = ResponseSchedule::Policy;

constexpr std::int64_t kHoldOff = 4800;  // 0.1 s at 48 kHz
constexpr std::int64_t kHoldOffMs = 100;

// One block: what happened before the block's end, and its length.
struct Block
{
    std::uint32_t frames = 64;
    bool change = false;
    bool request = false;
    std::uint64_t advanceMs = 0;  // the wall clock moves this much before the block ends
};

struct Harness
{
    explicit Harness(Policy policy) : schedule(policy)
    {
        schedule.SetHoldOff(kHoldOff, kHoldOffMs);
        schedule.SetClock({[](void* self) { return static_cast<Harness*>(self)->nowMs; }, this});
    }

    // The indices of the blocks that sent a curve.
    std::vector<int> Run(const std::vector<Block>& blocks)
    {
        std::vector<int> sent;
        for (std::size_t i = 0; i < blocks.size(); ++i)
        {
            const Block& b = blocks[i];
            if (b.change)
                schedule.Changed();
            if (b.request)
                schedule.Requested();
            nowMs += b.advanceMs;
            if (schedule.Due(b.frames))
                sent.push_back(static_cast<int>(i));
        }
        return sent;
    }

    ResponseSchedule schedule;
    std::uint64_t nowMs = 1'000'000;
};

// `count` blocks of 64 frames, with changes in the blocks listed.
std::vector<Block> Audio(int count, std::vector<int> changes = {}, std::vector<int> requests = {})
{
    std::vector<Block> blocks(count);
    for (int c : changes)
        blocks[c].change = true;
    for (int r : requests)
        blocks[r].request = true;
    return blocks;
}

std::vector<int> Every(int first, int step, int last)
{
    std::vector<int> v;
    for (int i = first; i <= last; i += step)
        v.push_back(i);
    return v;
}

struct Case
{
    const char* name;
    Policy policy;
    std::vector<Block> blocks;
    std::vector<int> sent;
};

std::vector<Case> Cases()
{
    std::vector<int> everyBlock(300);
    for (int i = 0; i < 300; ++i)
        everyBlock[i] = i;
    std::vector<Block> moving = Audio(300, everyBlock);
    std::vector<Block> emptyThenWait = Audio(80);  // the activation's curve goes out at block 74
    emptyThenWait.push_back({0, true, false, 0});
    emptyThenWait.push_back({0, false, false, 50});
    emptyThenWait.push_back({0, false, false, 51});  // 101 ms after the change
    std::vector<Block> emptyThenAudio = Audio(80);
    emptyThenAudio.push_back({0, true, false, 0});
    emptyThenAudio.push_back({64, false, false, 0});
    std::vector<Block> emptyCutsTheWaitShort = Audio(100, {80});
    emptyCutsTheWaitShort[90] = {0, false, false, 0};
    std::vector<Block> emptyChangeDuringTheWait = Audio(100, {80});
    emptyChangeDuringTheWait[90] = {0, true, false, 0};  // sent at once; nothing more after
    for (int i = 91; i < 100; ++i)
        emptyChangeDuringTheWait[i].advanceMs = 30;
    // A change in an empty block, then audio whose first block changes again.
    std::vector<Block> emptyThenMoving = Audio(80);
    emptyThenMoving.push_back({0, true, false, 0});
    const std::vector<Block> rest = Audio(100, {0});
    emptyThenMoving.insert(emptyThenMoving.end(), rest.begin(), rest.end());

    return {
        // 4800 frames of hold-off are 75 blocks of 64: the 75th block, counting the
        // block of the change, sends.
        {"restart: after activation", Policy::RestartOnChange, Audio(100), {74}},
        {"restart: a change waits for rest", Policy::RestartOnChange, Audio(300, {100, 150}), {74, 224}},
        {"restart: moving all the time sends nothing", Policy::RestartOnChange, moving, {}},
        {"restart: a request is answered in its block only", Policy::RestartOnChange, Audio(200, {}, {100}), {74, 100}},
        {"restart: a request during the wait ends it", Policy::RestartOnChange, Audio(300, {100}, {120}), {74, 120}},
        {"rate limited: after activation", Policy::RateLimited, Audio(100), {74}},
        {"rate limited: moving all the time sends once per hold-off", Policy::RateLimited, moving, Every(74, 75, 299)},
        {"rate limited: a request is answered and followed a hold-off later",
         Policy::RateLimited,
         Audio(300, {}, {100}),
         {74, 100, 175}},
        {"rate limited: a change does not restart the wait", Policy::RateLimited, Audio(300, {100, 150}), {74, 174}},
        {"throttled: after activation", Policy::Throttled, Audio(100), {74}},
        {"throttled: moving all the time sends once per hold-off", Policy::Throttled, moving, Every(74, 75, 299)},
        {"throttled: a request is answered in its block only", Policy::Throttled, Audio(300, {}, {100}), {74, 100}},
        {"throttled: a change does not restart the wait", Policy::Throttled, Audio(300, {100, 150}), {74, 174}},
        {"throttled: a request during the wait ends it", Policy::Throttled, Audio(300, {100}, {120}), {74, 120}},
        {"throttled: a request with a change sends once", Policy::Throttled, Audio(300, {100}, {100}), {74, 100}},
        {"restart: a change in an empty block waits for the wall clock",
         Policy::RestartOnChange,
         emptyThenWait,
         {74, 82}},
        {"rate limited: a change in an empty block waits for the wall clock",
         Policy::RateLimited,
         emptyThenWait,
         {74, 82}},
        {"restart: the first block with frames sends an empty block's change",
         Policy::RestartOnChange,
         emptyThenAudio,
         {74, 81}},
        {"rate limited: the first block with frames sends an empty block's change",
         Policy::RateLimited,
         emptyThenAudio,
         {74, 81}},
        {"restart: an empty block ends a running wait", Policy::RestartOnChange, emptyCutsTheWaitShort, {74, 90}},
        {"rate limited: an empty block ends a running wait", Policy::RateLimited, emptyCutsTheWaitShort, {74, 90}},
        {"throttled: an empty block ends a running wait", Policy::Throttled, emptyCutsTheWaitShort, {74, 90}},
        {"restart: one curve for a change in an empty block during a wait",
         Policy::RestartOnChange,
         emptyChangeDuringTheWait,
         {74, 90}},
        {"rate limited: one curve for a change in an empty block during a wait",
         Policy::RateLimited,
         emptyChangeDuringTheWait,
         {74, 90}},
        // Restarting, the audio's change starts a new wait that the earlier change
        // waits for too; rate limited, the earlier change is due with the first
        // audio, and that one curve ends the new wait as well.
        {"restart: a change with the first audio defers an empty block's change",
         Policy::RestartOnChange,
         emptyThenMoving,
         {74, 155}},
        {"rate limited: an empty block's change goes out with the first audio, once",
         Policy::RateLimited,
         emptyThenMoving,
         {74, 81}},
    };
}

TEST(ResponseSchedule, SendsWhenItsPolicySays)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.name);
        Harness h(c.policy);
        EXPECT_EQ(h.Run(c.blocks), c.sent);
    }
}

}  // namespace
}  // namespace vorn
