#include "testhost/kit/RtPermissions.h"

#include <algorithm>

#include "framework/Uris.h"

namespace vorn::test {

namespace rt = host::rt;

std::span<const RtPermission> RtPermissions()
{
    // The multi-echo's lines hold one second each; a tap set longer grows its
    // line in the block it is set, once, to room for the longest delay. One
    // block may grow every line: four taps on two channels.
    static constexpr const char* kMultiEcho = VORN_PLUGIN_URI("vorn-multi-echo");
    static constexpr const char* kMultiEchoStereo = VORN_PLUGIN_URI("vorn-multi-echo-stereo");
    static constexpr const char* kLineGrows = "a delay set beyond the second its line holds grows the line, once, to "
                                              "room for the longest delay";
    static constexpr const char* kLineFreed = "the line a longer delay replaced is freed in the block it grew";
    // The loopers hand released audio to their background thread through a
    // ring whose indices a mutex guards: one lock per packet written or read,
    // at most 64 release packets a block (the rest wait for later blocks),
    // one request for more buffers, and the check for the thread's replies;
    // each written packet wakes the thread. Recording takes 100 ms buffers
    // from a pool the thread keeps filled; only an empty pool, a loop longer
    // than the 60 s its list holds or a seventeenth layer allocates.
    static constexpr const char* kLooperOne = VORN_PLUGIN_URI("vorn-looper-one");
    static constexpr const char* kLooperFour = VORN_PLUGIN_URI("vorn-looper-four");
    static constexpr const char* kRingLock = "the hand-over ring's lock: lock and unlock per packet (64 releases, a "
                                             "buffer request, a reply) and per reply check";
    static constexpr const char* kRingWake = "each packet written wakes the background thread (no wait)";
    static constexpr const char* kPoolEmpty = "an empty pool makes a new 100 ms buffer (four allocations): at most "
                                              "four buffers per started 100 ms, or the loop list's growth";
    static constexpr const char* kListGrows = "a loop list that grows beyond its reserve frees the old one";
    // The three-band equaliser's tone stack holds blocks of 2048 frames; a
    // longer block grows its buffers (three filters, a channel each, and the
    // stereo silence), once, in that block. The plug-in's test holds it to
    // blocks longer than every earlier one.
    static constexpr const char* kThreeBand = VORN_PLUGIN_URI("vorn-three-band-eq");
    static constexpr const char* kThreeBandStereo = VORN_PLUGIN_URI("vorn-three-band-eq-stereo");
    static constexpr const char* kStackGrows = "a block longer than any before grows the tone stack's buffers to it";
    static constexpr const char* kStackFreed = "the buffers the longer block replaced are freed in that block";
    // The file player hands its file work to the background file engine
    // through two packet rings: per block of up to 4096 frames the engine reads
    // at most one reply and sends one request per buffer crossed (four lock
    // operations, two notifications), and a block's transport calls (stop
    // with its cue, a seek, new loop settings) send up to four commands more.
    static constexpr const char* kPlayer = VORN_PLUGIN_URI("vorn-player");
    static constexpr const char* kRingLocks = "the file engine's packet rings: a reply read, buffer requests and "
                                              "transport commands, each under the ring's mutex";
    static constexpr const char* kRingWakes = "each command sent wakes the file engine's background thread";
    // The recorders drive the same engine: besides its own per-block bound (a
    // reply read, a take's buffers and playback requests: four lock
    // operations, two notifications), one block may load a chosen file, press
    // stop, record and play, start a take queued behind the last one and cue
    // the take just saved: each at most two commands, so twelve more lock
    // operations and notifications. Naming a take allocates nothing (the
    // strings are reserved).
    static constexpr const char* kRecordMono = VORN_PLUGIN_URI("vorn-record-mono");
    static constexpr const char* kRecordStereo = VORN_PLUGIN_URI("vorn-record-stereo");
    static constexpr const char* kRecorderLocks = "the file engine's packet rings: a reply read, a take's buffers, "
                                                  "playback requests and transport commands, each under the ring's "
                                                  "mutex";
    // The convolution plug-ins' engine hands the audio to its section threads
    // and takes their sum back in pieces of at most 64 frames: per piece the
    // assembled output's mutex, then the input ring's, each locked and unlocked
    // once, and at most two notifications; it waits only when no assembled
    // output is there yet, and a piece is shorter than 64 frames only then
    // (at least one frame), so the bound per frame covers the worst block.
    static constexpr const char* kReverbMono = VORN_PLUGIN_URI("vorn-convolution-reverb");
    static constexpr const char* kReverbStereo = VORN_PLUGIN_URI("vorn-convolution-reverb-stereo");
    static constexpr const char* kCabIr = VORN_PLUGIN_URI("vorn-cab-ir");
    static constexpr const char* kChunkLocks = "the convolution engine's two hand-over locks, each locked and unlocked "
                                               "once per piece of at most 64 frames";
    static constexpr const char* kChunkWakes = "per piece, a wake for the section threads and the assembly thread, and "
                                               "a wait when the assembled output is late";
    // One entry a line, so that plug-ins added side by side touch different lines.
    // clang-format off
    static constexpr RtPermission kPermissions[] = {
        {kMultiEcho, rt::Kind::Malloc, 4, 0, kLineGrows},
        {kMultiEcho, rt::Kind::Free, 4, 0, kLineFreed},
        {kMultiEchoStereo, rt::Kind::Malloc, 8, 0, kLineGrows},
        {kMultiEchoStereo, rt::Kind::Free, 8, 0, kLineFreed},
        {kLooperOne, rt::Kind::Mutex, 2 * (64 + 1 + 1 + 2), 0, kRingLock},
        {kLooperOne, rt::Kind::CondVar, 64 + 1, 0, kRingWake},
        {kLooperOne, rt::Kind::Malloc, 16, 4800, kPoolEmpty},
        {kLooperOne, rt::Kind::Free, 4, 4800, kListGrows},
        {kLooperFour, rt::Kind::Mutex, 2 * (64 + 1 + 1 + 2), 0, kRingLock},
        {kLooperFour, rt::Kind::CondVar, 64 + 1, 0, kRingWake},
        {kLooperFour, rt::Kind::Malloc, 16, 4800, kPoolEmpty},
        {kLooperFour, rt::Kind::Free, 4, 4800, kListGrows},
        {kThreeBand, rt::Kind::Malloc, 3, 0, kStackGrows},
        {kThreeBand, rt::Kind::Free, 3, 0, kStackFreed},
        {kThreeBandStereo, rt::Kind::Malloc, 7, 0, kStackGrows},
        {kThreeBandStereo, rt::Kind::Free, 7, 0, kStackFreed},
        {kPlayer, rt::Kind::Mutex, 16, 4096, kRingLocks},
        {kPlayer, rt::Kind::CondVar, 6, 4096, kRingWakes},
        {kRecordMono, rt::Kind::Mutex, 32, 4096, kRecorderLocks},
        {kRecordMono, rt::Kind::CondVar, 14, 4096, kRingWakes},
        {kRecordStereo, rt::Kind::Mutex, 32, 4096, kRecorderLocks},
        {kRecordStereo, rt::Kind::CondVar, 14, 4096, kRingWakes},
        {kReverbMono, rt::Kind::Mutex, 4, 1, kChunkLocks},
        {kReverbMono, rt::Kind::CondVar, 3, 1, kChunkWakes},
        {kReverbStereo, rt::Kind::Mutex, 4, 1, kChunkLocks},
        {kReverbStereo, rt::Kind::CondVar, 3, 1, kChunkWakes},
        {kCabIr, rt::Kind::Mutex, 4, 1, kChunkLocks},
        {kCabIr, rt::Kind::CondVar, 3, 1, kChunkWakes},
    };
    // clang-format on
    return kPermissions;
}

std::uint64_t RtAllowance(std::span<const RtPermission> permissions, std::string_view uri, rt::Kind kind,
                          std::uint32_t frames)
{
    std::uint64_t allowed = 0;
    for (const RtPermission& p : permissions)
    {
        if (p.kind != kind || !p.uri || uri != p.uri)
            continue;
        const std::uint64_t units =
            p.perFrames == 0 ? 1 : std::max<std::uint64_t>(1, (std::uint64_t{frames} + p.perFrames - 1) / p.perFrames);
        allowed += p.calls * units;
    }
    return allowed;
}

::testing::AssertionResult StaysWithinRtPermissions(const rt::Report& report, std::string_view uri,
                                                    std::span<const RtPermission> permissions)
{
    for (int k = 0; k < rt::kKindCount; ++k)
    {
        const auto kind = static_cast<rt::Kind>(k);
        if (report.counts[k] == 0)
            continue;
        bool admitted = false;
        for (const RtPermission& p : permissions)
            admitted |= p.kind == kind && p.uri && uri == p.uri;
        if (!admitted)
            return ::testing::AssertionFailure()
                   << rt::KindName(kind) << " is not permitted in run of <" << uri << ">: " << report.Text();
    }
    for (std::size_t b = 0; b < report.blocks.size(); ++b)
    {
        const rt::BlockCounts& block = report.blocks[b];
        for (int k = 0; k < rt::kKindCount; ++k)
        {
            const auto kind = static_cast<rt::Kind>(k);
            const std::uint64_t allowed = RtAllowance(permissions, uri, kind, block.frames);
            if (block.counts[k] > allowed)
                return ::testing::AssertionFailure()
                       << rt::KindName(kind) << " " << block.counts[k] << " times in one block of " << block.frames
                       << " frames of <" << uri << ">, permitted " << allowed << ": " << report.Text();
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vorn::test
