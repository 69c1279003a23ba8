// What the amplifier plug-ins' host tests share: the ports an instance shows
// against a list written out by hand, and the response display's timing
// around blocks without frames.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <thread>
#include <tuple>
#include <vector>

#include "framework/portgen/PortTable.h"
#include "testhost/kit/Kit.h"

namespace vorn::amp::test {

// Symbol, type, input, and for controls minimum and maximum.
using PortWanted = std::tuple<const char*, host::PortType, bool, float, float>;

// The instance's ports are `want`, in order; each control's default is the
// table's.
inline void ExpectPortsAre(const host::PluginInstance& p, const std::vector<PortWanted>& want,
                           std::span<const portgen::Port> table)
{
    ASSERT_EQ(p.Ports().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        const host::PortInfo& got = p.Ports()[i];
        SCOPED_TRACE(got.symbol);
        EXPECT_EQ(got.symbol, std::get<0>(want[i]));
        EXPECT_EQ(got.type, std::get<1>(want[i]));
        EXPECT_EQ(got.input, std::get<2>(want[i]));
        if (got.type == host::PortType::Control)
        {
            EXPECT_EQ(got.minimum, std::get<3>(want[i]));
            EXPECT_EQ(got.maximum, std::get<4>(want[i]));
            EXPECT_EQ(got.defaultValue, table[i].defaultValue);
        }
    }
}

// `symbol` set to `value`, then only blocks without frames: nothing is shown
// before `delay` has passed on the wall clock, and one response once `wait`
// (somewhat longer) has. Returns the responses sent.
inline std::vector<host::Notification> ExpectAChangeInEmptyBlocksIsShownAfter(host::PluginInstance& p,
                                                                              const char* symbol, float value,
                                                                              std::chrono::milliseconds delay,
                                                                              std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    p.SetControl(symbol, value);
    const Clock::time_point changed = Clock::now();
    p.Run(0);
    p.Run(0);
    if (Clock::now() - changed < delay)
    {
        EXPECT_TRUE(p.Notifications().empty());
    }
    std::this_thread::sleep_for(wait);
    p.Run(0);
    const std::vector<host::Notification> sent = vorn::test::ResponseNotifications(p);
    EXPECT_EQ(sent.size(), 1u);
    return sent;
}

}  // namespace vorn::amp::test
