// Bad control values on every control of the equalisers: the graphic
// equaliser, the tone control and the three-band equaliser, mono and stereo
// (the check itself: BadControlValues.h).
#include <gtest/gtest.h>

#include "plugins/effects/equalisers/Vorn3BandEq.ports.h"
#include "plugins/effects/equalisers/VornGraphicEq.ports.h"
#include "plugins/effects/equalisers/VornTone.ports.h"
#include "plugins/effects/tests/BadControlValues.h"
#include "testhost/kit/Kit.h"

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Uris.h"

namespace vorn::effects::test {
namespace {

TEST(EqualisersBadInput, BadControlValuesActAsTheValueTheyStandFor)
{
    VORN_REQUIRE_BUNDLE(vorn::test::MainBundle());
    const BadValueSubject subjects[] = {
        {graphiceq_ports::kPlugin, graphiceq_ports::kPorts},
        {tone_ports::kMono, std::span(tone_ports::kPorts).first(tone_ports::kMonoPortCount)},
        {tone_ports::kPlugin, tone_ports::kPorts},
        {three_band_eq_ports::kMono, std::span(three_band_eq_ports::kPorts).first(three_band_eq_ports::kMonoPortCount)},
        {three_band_eq_ports::kPlugin, three_band_eq_ports::kPorts},
    };
    EXPECT_EQ(ExpectBadControlValuesActAsTheValueTheyStandFor(subjects), 8 + 6 + 6 + 4 + 4);
}

// The equalisers that send their curve.
std::vector<std::string> CurveSenders()
{
    return {tone_ports::kMono.uri, tone_ports::kPlugin.uri, three_band_eq_ports::kMono.uri,
            three_band_eq_ports::kPlugin.uri};
}

struct Outcome
{
    std::vector<float> audio;
    std::size_t notifications = 0;
    std::uint64_t nonFiniteBlocks = 0;
};

// Noise through one instance while a control moves; `before(p, b)` adds the
// messages under test.
template <class Before>
Outcome RunWith(const std::string& uri, std::uint32_t notifyCapacity, Before&& before)
{
    host::InstanceOptions o;
    o.worker = host::WorkerMode::None;
    o.notifyCapacity = notifyCapacity;
    host::PluginInstance p(vorn::test::MainHost(), uri, o);
    Outcome r;
    r.audio = vorn::test::Process(p, vorn::test::Noise(64 * 300, 0.3f, 8), 64, [&](std::uint64_t b) {
        p.SetControl("level", b < 100 ? 0.0f : -6.0f);
        before(p, b);
    });
    r.notifications = p.Notifications().size();
    r.nonFiniteBlocks = p.NonFiniteBlocks();
    return r;
}

// A notify buffer too small for the sequence header gets nothing written and
// harms nothing; a patch:Set of the curve (it is read-only) and a patch:Get of
// a property the plug-in does not have are ignored.
TEST(EqualisersBadInput, BadNotifyBuffersAndMessagesChangeNothing)
{
    VORN_REQUIRE_BUNDLE(vorn::test::MainBundle());
    for (const std::string& uri : CurveSenders())
    {
        SCOPED_TRACE(uri);
        const Outcome reference = RunWith(uri, 0, [](host::PluginInstance&, std::uint64_t) {});
        EXPECT_GE(reference.notifications, 1u) << "after activation";
        for (std::uint32_t capacity : {15u, 8u, 1u})
        {
            const Outcome small = RunWith(uri, capacity, [](host::PluginInstance& p, std::uint64_t b) {
                if (b % 10 == 0)
                    p.PatchGet(uris::kFrequencyResponseVector);
            });
            EXPECT_EQ(small.notifications, 0u) << capacity;
            EXPECT_EQ(small.audio, reference.audio) << capacity;
            EXPECT_EQ(small.nonFiniteBlocks, 0u);
        }
        const Outcome ignored = RunWith(uri, 0, [](host::PluginInstance& p, std::uint64_t b) {
            if (b % 10 == 5)
            {
                p.PatchSet(uris::kFrequencyResponseVector, host::PatchValue::Vector(std::vector<float>(68, 2.0f)));
                p.PatchGet(uris::kTremoloLfoShape);
            }
        });
        EXPECT_EQ(ignored.notifications, reference.notifications);
        EXPECT_EQ(ignored.audio, reference.audio);
        EXPECT_EQ(ignored.nonFiniteBlocks, 0u);
    }
}

}  // namespace
}  // namespace vorn::effects::test
