// Bad control values on every control of the volume, the noise gate and the
// mix (the check itself: BadControlValues.h).
#include <gtest/gtest.h>

#include "plugins/effects/basic/VornMix.ports.h"
#include "plugins/effects/basic/VornNoiseGate.ports.h"
#include "plugins/effects/basic/VornVolume.ports.h"
#include "plugins/effects/tests/BadControlValues.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

TEST(BasicEffectsBadInput, BadControlValuesActAsTheValueTheyStandFor)
{
    VORN_REQUIRE_BUNDLE(vorn::test::MainBundle());
    const BadValueSubject subjects[] = {
        {volume_ports::kPlugin, volume_ports::kPorts},
        {noise_gate_ports::kPlugin, noise_gate_ports::kPorts},
        {mix_ports::kPlugin, mix_ports::kPorts},
    };
    EXPECT_EQ(ExpectBadControlValuesActAsTheValueTheyStandFor(subjects), 1 + 6 + 6);
}

}  // namespace
}  // namespace vorn::effects::test
