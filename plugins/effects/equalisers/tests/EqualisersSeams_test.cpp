// The equalisers in the seam bundle (build/lv2-seams), on the host's test
// clock: in blocks without frames a moved control is shown once 100 ms of
// that clock have passed, and not before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/Uris.h"
#include "plugins/effects/equalisers/Vorn3BandEq.ports.h"
#include "plugins/effects/equalisers/VornTone.ports.h"
#include "testhost/PluginInstance.h"

namespace vorn::effects::test {
namespace {

std::size_t Curves(const host::PluginInstance& p)
{
    // Counts since the last ClearNotifications; other properties add nothing.
    std::size_t n = 0;
    for (const host::Notification& note : p.Notifications())
        n += note.property == uris::kFrequencyResponseVector;
    return n;
}

TEST(EqualisersSeams, EmptyBlocksShowAMoveAfter100MsOfTheHostsClock)
{
    if (!std::filesystem::exists(std::filesystem::path(VORN_SEAM_BUNDLE) / "manifest.ttl"))
        GTEST_SKIP() << "bundle not laid out: " << VORN_SEAM_BUNDLE << " (configure with -DVORN_SEAM_BUNDLE=ON)";
    struct Subject
    {
        std::string uri;
        const char* control;
        float value;
    };
    // The treble frequency moves while tone rests at 0, where the shelf is flat: the move itself
    // schedules a curve, whether or not its shape changes.
    const Subject subjects[] = {
        {tone_ports::kMono.uri, "tone", 0.5f},
        {tone_ports::kPlugin.uri, "high_frequency", 1500.0f},
        {three_band_eq_ports::kMono.uri, "bass", 8.0f},
        {three_band_eq_ports::kPlugin.uri, "treble", 1.0f},
    };
    host::Host host({VORN_SEAM_BUNDLE});
    for (const Subject& s : subjects)
    {
        SCOPED_TRACE(s.uri);
        host::InstanceOptions options;
        options.testClock = true;
        options.worker = host::WorkerMode::None;
        host::PluginInstance p(host, s.uri, options);
        // Plays 6400 frames, more than the 4800 of a 0.1 s wait at 48 kHz, so the curve due after
        // activation is sent here and cleared before the move.
        for (int b = 0; b < 100; ++b)
            p.Run(64);
        p.ClearNotifications();

        p.SetControl(s.control, s.value);
        // The first empty block sees the move and starts the wait; the others add neither frames
        // nor clock time.
        for (int b = 0; b < 50; ++b)
            p.Run(0);
        EXPECT_EQ(Curves(p), 0u) << "the host's clock has not moved";
        host.Clock().Advance(99'000'000);
        p.Run(0);
        EXPECT_EQ(Curves(p), 0u) << "99 ms of the host's clock";
        // Brings the total to 101 ms, just past the 100 ms wait.
        host.Clock().Advance(2'000'000);
        p.Run(0);
        EXPECT_EQ(Curves(p), 1u) << "101 ms of the host's clock";
        // A sent curve must not be sent again without a new move.
        p.Run(0);
        EXPECT_EQ(Curves(p), 1u) << "once";
    }
}

}  // namespace
}  // namespace vorn::effects::test
