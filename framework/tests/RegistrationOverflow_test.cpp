// A library with more registrations than the table holds: the table keeps
// the first 100 and every instantiation reports the overflow, then goes on.
#include "framework/PluginRegistration.h"
#include "framework/tests/FakeHost.h"
#include "framework/tests/Probes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vorn::test;
using plexa::lv2_plugin::PluginRegistration;

namespace {

// Makes probe-0 to probe-100, which is 101 registrations and one more than the table takes.
// Holding them by pointer keeps each object at its address while the vector grows.
std::vector<std::unique_ptr<PluginRegistration<PlainProbe>>> MakeRegistrations()
{
    std::vector<std::unique_ptr<PluginRegistration<PlainProbe>>> all;
    for (int i = 0; i < 101; ++i)
        all.push_back(std::make_unique<PluginRegistration<PlainProbe>>("urn:vorn-test:probe-" + std::to_string(i)));
    return all;
}

// Built during static initialization and kept until exit, so the table is already full when the
// test starts.
const auto gRegistrations = MakeRegistrations();

}  // namespace

TEST(RegistrationOverflow, TableKeepsOneHundredAndReportsOnEveryInstantiation)
{
    EXPECT_EQ(plexa::lv2_plugin::RegistrationCount(), 100u);
    EXPECT_EQ(lv2_descriptor(100), nullptr);
    // Index 99 is the last slot and holds probe-99, so the registration left out is the latest
    // one, probe-100.
    const LV2_Descriptor* d = lv2_descriptor(99);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, "urn:vorn-test:probe-99");

    FakeHost host;
    // Two rounds tell a report on every instantiation from one that is given only the first time.
    for (int round = 0; round < 2; ++round)
    {
        CaptureFd out(1);
        LV2_Handle h = d->instantiate(d, 48000, "/b", host.Features());
        EXPECT_EQ(out.Finish(), "Error: Lv2Plugin max registrations exceeded.\n");
        EXPECT_NE(h, nullptr);
        d->cleanup(h);
    }
}
