// Bad control values on every control of the equalisers: the graphic
// equaliser, the tone control and the three-band equaliser, mono and stereo
// (the check itself: BadControlValues.h).
#include <gtest/gtest.h>

#include "plugins/effects/VornGraphicEq.ports.h"
#include "plugins/effects/tests/BadControlValues.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

TEST(EqualisersBadInput, BadControlValuesActAsTheValueTheyStandFor)
{
    VORN_REQUIRE_BUNDLE(vorn::test::MainBundle());
    const BadValueSubject subjects[] = {
        {graphiceq_ports::kPlugin, graphiceq_ports::kPorts},
    };
    EXPECT_EQ(ExpectBadControlValuesActAsTheValueTheyStandFor(subjects), 8);
}

}  // namespace
}  // namespace vorn::effects::test
