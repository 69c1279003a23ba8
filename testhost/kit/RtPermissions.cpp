#include "testhost/kit/RtPermissions.h"

#include <algorithm>

namespace vorn::test {

namespace rt = host::rt;

std::span<const RtPermission> RtPermissions()
{
    // None yet. The plug-ins that hand work to a background thread, take the
    // convolution engine's chunk locks, or grow their delay lines or loop pools
    // inside run add their entries to a table here when they join, e.g.
    //   static constexpr RtPermission kPermissions[] = {
    //       {kReverbUri, rt::Kind::Mutex, 2, 64, "the engine takes a section's lock to hand over each chunk"},
    //   };
    //   return kPermissions;
    return {};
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
