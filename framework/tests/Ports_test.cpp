#include "framework/Ports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using namespace plexa::lv2_plugin;

TEST(RangedInputPort, ChangeTestTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Step
    {
        float host;
        bool changed;
        float last;
    };
    // Range [-10, 10]; each step reads the port once.
    const Step steps[] = {
        {3, true, 3},       // the first number always counts
        {3, false, 3},      // unmoved
        {nan, false, 3},    // NaN keeps the setting
        {20, true, 10},     // above the range: clamped
        {30, false, 10},    // still above: no change
        {-10, true, -10},   // the bottom itself
        {-50, false, -10},  // below the bottom: same clamped value
        {0, true, 0},
    };
    RangedInputPort port(-10, 10, 0);
    float host = 0;
    port.data = &host;
    for (const Step& s : steps)
    {
        host = s.host;
        EXPECT_EQ(port.HasChanged(), s.changed) << s.host;
        EXPECT_EQ(port.lastValue, s.last) << s.host;
    }
}

TEST(RangedInputPort, FirstReadOfAnyNumberIsAChange)
{
    for (float v : {-1e38f, 0.0f, 1e-30f, 3.4028235e38f})
    {
        RangedInputPort port(-3.4028235e38f, 3.4028235e38f, 0.0f);
        port.data = &v;
        EXPECT_TRUE(port.HasChanged()) << v;
    }
}

// A control the host leaves NaN from the start stands at its default; once a
// number has been taken, NaN keeps it.
TEST(RangedInputPort, NanBeforeAnyNumberReadsAsTheDefault)
{
    float host = std::numeric_limits<float>::quiet_NaN();
    RangedInputPort changed(-10, 10, 4);
    changed.data = &host;
    EXPECT_TRUE(changed.HasChanged());
    EXPECT_EQ(changed.lastValue, 4);
    EXPECT_FALSE(changed.HasChanged());

    RangedInputPort read(-10, 10, -2);
    read.data = &host;
    EXPECT_EQ(read.GetValue(), -2);
    host = 7;
    EXPECT_EQ(read.GetValue(), 7);
    host = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(read.GetValue(), 7);
}

// Unconnected from the start, a control stands at its default and moves
// there once; disconnected after a setting, it keeps that setting.
TEST(RangedInputPort, UnconnectedReadsTheDefaultUntilASettingIsRead)
{
    RangedInputPort port(-10, 10, 4);
    EXPECT_TRUE(port.HasChanged());
    EXPECT_EQ(port.lastValue, 4);
    EXPECT_FALSE(port.HasChanged());
    EXPECT_EQ(port.GetValue(), 4);

    float host = 7;
    port.Connect(&host);
    EXPECT_TRUE(port.HasChanged());
    port.Connect(nullptr);
    EXPECT_FALSE(port.HasChanged());
    EXPECT_EQ(port.lastValue, 7);
}

// After Forget the next read counts as a move even when it leaves the
// setting where it is; a NaN then stands for the setting.
TEST(RangedInputPort, ForgetMakesTheNextReadAMove)
{
    float host = 3;
    RangedInputPort port(-10, 10, 0);
    port.Connect(&host);
    EXPECT_TRUE(port.HasChanged());
    port.Forget();
    EXPECT_TRUE(port.HasChanged());
    EXPECT_FALSE(port.HasChanged());
    port.Forget();
    host = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(port.HasChanged());
    EXPECT_EQ(port.lastValue, 3);
    EXPECT_FALSE(port.HasChanged());
}

// Enumerations round to the nearest point inside the range; toggles are on
// above zero (a negative number clamps to off).
TEST(RangedInputPort, IndexAndOn)
{
    const struct
    {
        float host;
        int index;
    } choices[] = {{0, 0}, {1.49f, 1}, {1.5f, 2}, {2.6f, 3}, {9, 3}, {-4, 0}};
    RangedInputPort choice(0, 3, 1);
    float host = 0;
    choice.Connect(&host);
    for (auto c : choices)
    {
        host = c.host;
        choice.HasChanged();
        EXPECT_EQ(choice.Index(), c.index) << c.host;
    }
    RangedInputPort toggle(0, 1, 1);
    EXPECT_TRUE(toggle.On());  // the default before any read
    toggle.Connect(&host);
    for (auto [value, on] : {std::pair{0.0f, false}, {0.25f, true}, {-1.0f, false}, {5.0f, true}})
    {
        host = value;
        toggle.HasChanged();
        EXPECT_EQ(toggle.On(), on) << value;
    }
}

// A control its table marks unclamped passes every number on, infinities
// included (the plug-in's own mapping gives them a meaning); NaN still keeps
// the setting.
TEST(RangedInputPort, UnclampedControlPassesEveryNumber)
{
    static constexpr vorn::portgen::Port kTime =
        vorn::portgen::Unclamped(vorn::portgen::ControlIn("time", "Time", 0.0f, 10.0f, 100.0f));
    RangedInputPort port(kTime);
    float host = std::numeric_limits<float>::quiet_NaN();
    port.Connect(&host);
    EXPECT_TRUE(port.HasChanged());
    EXPECT_EQ(port.lastValue, 10);
    for (float v : {-5.0f, 1e30f, std::numeric_limits<float>::infinity(), 50.0f})
    {
        host = v;
        EXPECT_TRUE(port.HasChanged()) << v;
        EXPECT_EQ(port.lastValue, v);
    }
    host = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(port.HasChanged());
    EXPECT_EQ(port.lastValue, 50);
}

// A port the host may leave out can stand for another value than its default
// while unconnected; connected, NaN before any number still reads the default.
TEST(RangedInputPort, UnconnectedValueStandsInOnlyWhileUnconnected)
{
    RangedInputPort port(0, 1, 1);
    port.unconnectedValue = 0;
    EXPECT_EQ(port.GetValue(), 0);
    RangedInputPort connected(0, 1, 1);
    connected.unconnectedValue = 0;
    float host = std::numeric_limits<float>::quiet_NaN();
    connected.Connect(&host);
    EXPECT_EQ(connected.GetValue(), 1);
}

TEST(RangedInputPort, DbGain)
{
    RangedInputPort port(-60, 12, 0);
    float host = -60;
    port.data = &host;
    port.GetValue();
    EXPECT_EQ(port.UpdateDbGain(-60), 0.0f);  // the floor mutes
    host = 0;
    port.GetValue();
    EXPECT_FLOAT_EQ(port.UpdateDbGain(-60), 1.0f);
    host = -6;
    port.GetValue();
    EXPECT_NEAR(port.UpdateDbGain(-60), 0.501187, 1e-6);
    host = 100;
    EXPECT_EQ(port.GetValue(), 12);
}

TEST(BooleanAndButtonPorts, ReadAsOnOffAndTriggerOnPress)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float host = 1;
    BooleanInputPort toggle;
    toggle.Connect(&host);
    EXPECT_TRUE(toggle.GetValue());
    host = nan;
    EXPECT_FALSE(toggle.GetValue());
    host = 1;
    toggle.GetValue();
    toggle.Connect(&host);
    EXPECT_FALSE(toggle.value);  // reconnecting forgets the last reading

    ButtonInputPort button;
    button.data = &host;
    const struct
    {
        float host;
        bool triggered;
    } presses[] = {{0, false}, {1, true}, {1, false}, {0, false}, {nan, false}, {0.5f, true}, {-1, false}};
    for (auto p : presses)
    {
        host = p.host;
        EXPECT_EQ(button.IsTriggered(), p.triggered) << p.host;
    }
}

TEST(RateLimitedOutputPort, ShowsANewValueAboutFifteenTimesPerSecondAndWritesItEveryBlock)
{
    RateLimitedOutputPort port(-60);
    port.PrepareUpdates(48000);
    EXPECT_EQ(port.samplesPerUpdate, 3200u);
    RateLimitedOutputPort port441;
    port441.PrepareUpdates(44100);
    EXPECT_EQ(port441.samplesPerUpdate, 2940u);

    float host = 123;
    port.Connect(&host);
    EXPECT_EQ(host, -60);  // a fresh connection shows the current value
    int changes = 0;
    float last = host;
    for (int block = 1; block <= 200; ++block)
    {
        host = NAN;  // what the host left in its buffer does not matter
        port.SetValue(static_cast<float>(block), 64);
        ASSERT_FALSE(std::isnan(host)) << "block " << block << " left the buffer unwritten";
        if (host != last)
        {
            ++changes;
            EXPECT_EQ(block % 50, 0) << block;
            EXPECT_EQ(host, static_cast<float>(block));
        }
        last = host;
    }
    EXPECT_EQ(changes, 4);

    for (int block = 0; block < 3; ++block)
    {
        host = 123;
        port.SetValue(1, 4096);
        EXPECT_EQ(host, 1);
    }
    port.Connect(nullptr);
    port.SetValue(2, 4096);  // unconnected: kept, never written
    EXPECT_EQ(port.value, 2);
}

// A member built from its table entry carries the entry's range, default or
// initial value: nothing of the table is typed again in plug-in code.
TEST(PortMembers, BuiltFromTheirTableEntries)
{
    using namespace vorn::portgen;
    static constexpr Port kTable[] = {
        ControlIn("gain", "Gain", -60.0f, -6.0f, 30.0f, Unit::Db),
        ControlOut("level", "Level", -35.0f, -35.0f, 10.0f, Unit::Db),
    };
    constexpr RangedInputPort gain{kTable[0]};
    static_assert(gain.min == -60.0f && gain.max == 30.0f && gain.defaultValue == -6.0f);
    constexpr RateLimitedOutputPort level{kTable[1]};
    static_assert(level.value == -35.0f);

    RangedInputPort port{kTable[0]};
    float host = 100.0f;
    port.data = &host;
    EXPECT_TRUE(port.HasChanged());
    EXPECT_EQ(port.lastValue, 30.0f);
}
