/*
 * Replays a scripted run under different host conditions or builds, then compares or inspects what
 * comes out. Each check resets the finite-output record, runs the script, and lets NonFinite judge
 * both the returned samples and the blocks recorded since the reset. That order matters: without
 * the reset, a block noted during an earlier check could fail this one. Results are reported as
 * googletest failures, so the calling test needs no assertions of its own for them.
 */
#include "testhost/kit/Checks.h"

#include <cmath>
#include <string>

#include "testhost/FiniteCheck.h"
#include "testhost/RtCheck.h"
#include "testhost/kit/RtPermissions.h"

namespace vorn::test {
namespace {

// Non-finite samples in `output`, and the blocks the finite-output check noted
// since it was reset: "" when there were none.
std::string NonFinite(const std::vector<float>& output)
{
    // Walking backwards leaves first at the lowest bad index without an extra test.
    std::size_t bad = 0, first = 0;
    for (std::size_t i = output.size(); i-- > 0;)
        if (!std::isfinite(output[i]))
        {
            ++bad;
            first = i;
        }
    const host::finite::Report report = host::finite::Snapshot();
    if (bad == 0 && report.blocks == 0)
        return "";
    std::string text;
    if (bad)
        text = std::to_string(bad) + " non-finite samples in the output, the first at " + std::to_string(first);
    if (report.blocks)
        text += (text.empty() ? "" : "; ") + std::to_string(report.blocks) +
                " blocks with a non-finite output, the first " + report.first;
    return text;
}

}  // namespace

std::size_t ExpectHostModesGiveTheSameOutput(const ScriptedRun& run, const host::InstanceOptions& options,
                                             host::Host& host)
{
    host::finite::Reset();
    std::size_t sent = 0;
    // The later runs are compared with this one exactly, so a single differing sample fails; a NaN
    // fails too, as it never equals itself.
    const std::vector<float> reference = run(options, host, &sent);

    host::InstanceOptions inPlace = options;
    inPlace.inPlace = true;
    EXPECT_EQ(run(inPlace, host, nullptr), reference) << "in-place buffers";

    host::InstanceOptions late = options;
    late.connectAfterActivate = true;
    EXPECT_EQ(run(late, host, nullptr), reference) << "ports connected after activation";

    host::InstanceOptions noAtoms = options;
    noAtoms.atomPortsUnconnected = true;
    // Starts at 1 so that the check for zero passes only if the run wrote the count.
    std::size_t none = 1;
    EXPECT_EQ(run(noAtoms, host, &none), reference) << "atom ports left unconnected";
    EXPECT_EQ(none, 0u);

    host::InstanceOptions bare = options;
    bare.giveOptions = false;
    bare.giveLog = false;
    bare.giveUnmap = false;
    bare.nullUriEntry = true;
    EXPECT_EQ(run(bare, host, nullptr), reference) << "map only, with a NULL feature entry";
    // The recorded blocks cover all five runs, the sample scan only the reference.
    const std::string lost = NonFinite(reference);
    EXPECT_TRUE(lost.empty()) << lost;
    return sent;
}

void ExpectBothBuildsGiveTheSameOutput(const ScriptedRun& run, const host::InstanceOptions& options)
{
    // Skipping returns from this function only; the calling test goes on.
    VORN_REQUIRE_BUNDLE(BaselineBundle());
    host::finite::Reset();
    const std::vector<float> v3 = run(options, MainHost(), nullptr);
    const std::vector<float> base = run(options, BaselineHost(), nullptr);
    // Joined, so an index at or past v3.size() points into the baseline output: with 1000 samples
    // each, 1200 is its sample 200.
    std::vector<float> both = v3;
    both.insert(both.end(), base.begin(), base.end());
    const std::string lost = NonFinite(both);
    EXPECT_TRUE(lost.empty()) << lost;
    // The loop below indexes both by the length of v3, so a size mismatch must stop here.
    ASSERT_EQ(v3.size(), base.size());
    for (std::size_t i = 0; i < v3.size(); ++i)
        ASSERT_NEAR(v3[i], base[i], 1e-6) << "sample " << i;
}

void ExpectRunPassesTheRealTimeCheck(const ScriptedRun& run, const host::InstanceOptions& options, std::string_view uri,
                                     host::Host& host)
{
    VORN_REQUIRE_RT_CHECK();
    host::finite::Reset();
    host::rt::Reset();
    const std::vector<float> out = run(options, host, nullptr);
    const host::rt::Report report = host::rt::Snapshot();
    EXPECT_TRUE(StaysWithinRtPermissions(report, uri));
    const std::string lost = NonFinite(out);
    EXPECT_TRUE(lost.empty()) << lost;
}

void ExpectFiniteOutput(const ScriptedRun& run, const host::InstanceOptions& options, host::Host& host)
{
    host::InstanceOptions filled = options;
    filled.nanFill = true;
    host::finite::Reset();
    const std::vector<float> out = run(filled, host, nullptr);
    const std::string lost = NonFinite(out);
    EXPECT_TRUE(lost.empty()) << "output lost: " << lost;
}

}  // namespace vorn::test
