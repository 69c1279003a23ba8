// Every plug-in of the shipped bundle, in both builds, against what a careless
// host hands it: one non-finite input sample (the plug-in outputs silence for
// that block, clears its DSP state and is finite again from the next block, and
// after deactivate/activate, sounding as a clean run does: not silent for
// ever), sample rates no plug-in is designed for (refused
// at instantiation with a logged error, never a crash), control inputs left NaN
// from the start (each reads as its port's default), a patch:Get of no property
// (nothing sent), and for plug-ins with state, hostile saved states (refused
// property by property). A new plug-in joins these checks by being in the
// bundle; nothing here names it.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

constexpr std::uint32_t kBlock = 256;

class EveryPluginRobustness : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        plugins_ = ShippedPlugins();
        if (plugins_.empty())
            GTEST_SKIP() << "no plug-ins in the shipped bundle yet";
        VORN_REQUIRE_BUNDLE(Bundle());
    }

    std::string Bundle() const { return std::string(GetParam()) == "main" ? MainBundle() : BaselineBundle(); }

    std::vector<ListedPlugin> plugins_;
};

InstanceOptions Options(double rate = 48000)
{
    InstanceOptions o;
    o.sampleRate = rate;
    o.maxBlock = kBlock;
    o.nominalBlock = kBlock;
    o.worker = WorkerMode::Synchronous;
    return o;
}

// A decaying 110 Hz tone on every input, continuing from block to block.
void FillInputs(PluginInstance& p, std::uint64_t block)
{
    for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
        if (float* in = p.AudioIn(k))
            for (std::uint32_t i = 0; i < kBlock; ++i)
            {
                const double n = static_cast<double>(block * kBlock + i);
                in[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 110.0 * (k + 1) * n / 48000.0) *
                                           std::exp(-2.0 * std::fmod(n / 48000.0, 0.5)));
            }
}

bool OutputsFinite(const PluginInstance& p, std::uint32_t frames)
{
    for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
        if (const float* out = p.AudioOut(k))
            for (std::uint32_t i = 0; i < frames; ++i)
                if (!std::isfinite(out[i]))
                    return false;
    return true;
}

std::vector<float> Outputs(const PluginInstance& p)
{
    std::vector<float> all;
    for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
        if (const float* out = p.AudioOut(k))
            all.insert(all.end(), out, out + kBlock);
    return all;
}

// What an instance gives after a non-finite input sample, once recovered, and
// after the host deactivates and activates it: kRecoveryBlocks blocks each.
constexpr int kWarmBlocks = 20;
constexpr int kRecoveryBlocks = 20;
struct Recovery
{
    std::vector<float> after;        // the blocks after the bad sample's block
    std::vector<float> reactivated;  // the blocks after a second bad sample and deactivate/activate
    bool finite = true;
    std::string where;  // the first block that was not finite
};

// Runs the sequence the check needs. With `bad` finite (0) the instance hears
// silence wherever the other run hears the tone before the bad sample, and is
// the clean run: a plug-in that clears its state on the bad sample must then
// sound as it does.
Recovery RunRecovery(PluginInstance& p, float bad)
{
    const bool clean = std::isfinite(bad);
    Recovery r;
    std::uint64_t block = 0;
    const auto run = [&](bool toneHeard, std::vector<float>* keep, const char* what, int index) {
        FillInputs(p, block++);
        if (!toneHeard)
            for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
                if (float* in = p.AudioIn(k))
                    std::fill_n(in, kBlock, 0.0f);
        p.Run(kBlock);
        if (!keep)
            return;
        if (r.finite && !OutputsFinite(p, kBlock))
        {
            r.finite = false;
            r.where = std::to_string(index + 1) + " blocks " + what;
        }
        const std::vector<float> out = Outputs(p);
        keep->insert(keep->end(), out.begin(), out.end());
    };
    p.Activate();
    for (int i = 0; i < kWarmBlocks; ++i)
        run(!clean, nullptr, "", i);
    FillInputs(p, block);
    for (std::uint32_t k = 0; clean && k < p.AudioInputCount(); ++k)
        if (float* in = p.AudioIn(k))
            std::fill_n(in, kBlock, 0.0f);
    p.AudioIn(0)[100] = bad;
    p.Run(kBlock);
    ++block;
    for (int i = 0; i < kRecoveryBlocks; ++i)
        run(true, &r.after, "after the bad sample", i);
    // The same, with the host deactivating and activating in between.
    FillInputs(p, block++);
    for (std::uint32_t k = 0; clean && k < p.AudioInputCount(); ++k)
        if (float* in = p.AudioIn(k))
            std::fill_n(in, kBlock, 0.0f);
    p.AudioIn(0)[0] = bad;
    p.Run(kBlock);
    p.Deactivate();
    p.Activate();
    for (int i = 0; i < kRecoveryBlocks; ++i)
        run(true, &r.reactivated, "after reactivation", i);
    return r;
}

double Rms(const std::vector<float>& x)
{
    double sum = 0;
    for (const float v : x)
        sum += static_cast<double>(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// A recovered plug-in sounds like a clean run: its level over the blocks
// after recovery within 6 dB of the clean run's, or both near silence. The
// waveforms may differ by more than rounding: what a reset leaves behind
// (an LFO's phase, a neural model's start state, a convolution engine's
// sections) differs from what silence leaves. A plug-in that stays silent
// after a bad sample, or recovers to a fraction of its level, fails.
testing::AssertionResult SoundsLikeCleanRun(const std::vector<float>& recovered, const std::vector<float>& clean)
{
    const double level = Rms(clean);
    const double got = Rms(recovered);
    if (level < 1e-6 ? got < 1e-5 : got >= 0.5 * level && got <= 2.0 * level)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "output RMS " << got << ", a clean run's " << level;
}

TEST_P(EveryPluginRobustness, OneNonFiniteInputSampleIsRecoveredFromWithinOneBlock)
{
    Host host({Bundle()});
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const ListedPlugin& listed : plugins_)
    {
        if (listed.audioIn == 0)
            continue;
        PluginInstance reference(host, listed.uri, Options());
        const Recovery clean = RunRecovery(reference, 0.0f);
        for (const float b : bad)
        {
            SCOPED_TRACE(testing::Message() << listed.uri << ", input sample " << b);
            PluginInstance p(host, listed.uri, Options());
            const Recovery r = RunRecovery(p, b);
            ASSERT_TRUE(r.finite) << r.where;
            EXPECT_TRUE(SoundsLikeCleanRun(r.after, clean.after)) << "after the bad sample";
            EXPECT_TRUE(SoundsLikeCleanRun(r.reactivated, clean.reactivated)) << "after reactivation";
        }
    }
}

TEST_P(EveryPluginRobustness, RatesNoPluginIsDesignedForAreRefusedAndLogged)
{
    Host host({Bundle()});
    const double rates[] = {
        -48000.0, 0.0,     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300,
        7999.0,   384001.0};
    for (const ListedPlugin& listed : plugins_)
    {
        for (const double rate : rates)
        {
            SCOPED_TRACE(testing::Message() << listed.uri << " at " << rate << " Hz");
            host.Log().Clear();
            EXPECT_THROW(PluginInstance(host, listed.uri, Options(rate)), std::runtime_error);
            EXPECT_TRUE(host.Log().Contains(LogLevel::Error, "Sample rate"));
        }
        for (const double rate : {8000.0, 384000.0})
        {
            SCOPED_TRACE(testing::Message() << listed.uri << " at " << rate << " Hz");
            PluginInstance p(host, listed.uri, Options(rate));
            p.Activate();
            FillInputs(p, 0);
            p.Run(kBlock);
            EXPECT_TRUE(OutputsFinite(p, kBlock));
        }
    }
}

// A host that never sets a control (it stays NaN) gets the control's default:
// the output is the one with every control at its default.
TEST_P(EveryPluginRobustness, ControlsLeftNaNReadAsTheirDefaults)
{
    Host host({Bundle()});
    for (const ListedPlugin& listed : plugins_)
    {
        SCOPED_TRACE(listed.uri);
        PluginInstance defaults(host, listed.uri, Options());
        PluginInstance unset(host, listed.uri, Options());
        for (const PortInfo& port : unset.Ports())
            if (port.type == PortType::Control && port.input)
                unset.SetControl(port.symbol, std::numeric_limits<float>::quiet_NaN());
        defaults.Activate();
        unset.Activate();
        for (std::uint64_t block = 0; block < 40; ++block)
        {
            FillInputs(defaults, block);
            FillInputs(unset, block);
            defaults.Run(kBlock);
            unset.Run(kBlock);
            ASSERT_EQ(Outputs(unset), Outputs(defaults)) << "block " << block;
        }
    }
}

// A patch:Get that names no property asks for nothing: the plug-in sends what it
// would have sent anyway, and no more (hosts send such a Get when they open a
// user interface; plug-ins whose properties are large or many rely on it).
TEST_P(EveryPluginRobustness, PatchGetWithoutAPropertySendsNothing)
{
    Host host({Bundle()});
    for (const ListedPlugin& listed : plugins_)
    {
        if (listed.atoms == 0)
            continue;
        SCOPED_TRACE(listed.uri);
        PluginInstance asked(host, listed.uri, Options());
        PluginInstance quiet(host, listed.uri, Options());
        asked.Activate();
        quiet.Activate();
        for (std::uint64_t block = 0; block < 40; ++block)
        {
            if (block == 5 || block == 6)
                asked.PatchGet();
            FillInputs(asked, block);
            FillInputs(quiet, block);
            asked.Run(kBlock);
            quiet.Run(kBlock);
        }
        std::vector<std::string> a, q;
        for (const Notification& n : asked.Notifications())
            a.push_back(n.Line());
        for (const Notification& n : quiet.Notifications())
            q.push_back(n.Line());
        EXPECT_EQ(a, q);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, EveryPluginRobustness, ::testing::Values("main", "baseline"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vorn::host::test

namespace vorn::host::test {
namespace {

// Every plug-in with state, in the shipped bundle in both builds and the state
// probe, against hostile saved states: one property at a time is cut short, of
// the wrong type, far too long, or (for a path) a FIFO. The restore refuses that
// property and logs an error naming its key; every other property is restored.
class EveryStatefulPlugin : public ::testing::TestWithParam<const char*>
{
protected:
    std::string Bundle() const
    {
        const std::string which = GetParam();
        return which == "main" ? MainBundle() : which == "baseline" ? BaselineBundle() : TestBundle();
    }
    std::vector<std::string> StatefulUris(Host& host) const
    {
        std::vector<std::string> uris;
        for (const std::string& uri : host.PluginUris())
            if (host.HasExtensionData(uri, LV2_STATE__interface))
                uris.push_back(uri);
        return uris;
    }
};

using Raw = PluginInstance::RawProperty;

// What a property turns into: a name and the hostile version, or none when the
// kind of harm does not apply to its type.
struct Harm
{
    const char* name;
    std::optional<Raw> (*make)(const Raw& good, const std::string& fifo);
};

bool IsText(const Raw& p)
{
    return p.type == LV2_ATOM__String || p.type == LV2_ATOM__Path;
}

const Harm kHarms[] = {
    {"cut short",
     [](const Raw& good, const std::string&) -> std::optional<Raw> {
         if (good.bytes.empty())
             return std::nullopt;
         Raw r = good;
         // A text loses its end and its NUL; any other value its last byte.
         r.bytes.resize(IsText(good) ? std::max<std::size_t>(good.bytes.size() / 2, 1) : good.bytes.size() - 1);
         if (IsText(good) && r.bytes.back() == '\0')
             r.bytes.back() = 'x';
         return r;
     }},
    {"of another type",
     [](const Raw& good, const std::string&) -> std::optional<Raw> {
         Raw r = good;
         r.type = good.type == LV2_ATOM__Int ? LV2_ATOM__String : LV2_ATOM__Int;
         r.bytes = good.type == LV2_ATOM__Int ? std::vector<char>{'7', '\0'} : std::vector<char>{7, 0, 0, 0};
         return r;
     }},
    {"far too long",
     [](const Raw& good, const std::string&) -> std::optional<Raw> {
         if (!IsText(good))
             return std::nullopt;
         Raw r = good;
         const std::string huge = "/tmp/" + std::string(1 << 20, 'a');
         r.bytes.assign(huge.begin(), huge.end());
         r.bytes.push_back('\0');
         return r;
     }},
    {"a FIFO",
     [](const Raw& good, const std::string& fifo) -> std::optional<Raw> {
         if (good.type != LV2_ATOM__Path)
             return std::nullopt;
         Raw r = good;
         r.bytes.assign(fifo.begin(), fifo.end());
         r.bytes.push_back('\0');
         return r;
     }},
};

std::map<std::string, Raw> ByKey(const std::vector<Raw>& properties)
{
    std::map<std::string, Raw> out;
    for (const Raw& p : properties)
        out[p.key] = p;
    return out;
}

bool Same(const Raw& a, const Raw& b)
{
    return a.type == b.type && a.bytes == b.bytes;
}

TEST_P(EveryStatefulPlugin, HostileStatesAreRefusedPropertyByProperty)
{
    VORN_REQUIRE_BUNDLE(Bundle());
    Host host({Bundle()});
    const std::vector<std::string> uris = StatefulUris(host);
    if (uris.empty())
        GTEST_SKIP() << "no plug-in with state in this bundle yet";
    TempDir dir;
    const std::string fifo = dir.File("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string regular = dir.File("take.wav");
    std::ofstream(regular) << "0.5";

    for (const std::string& uri : uris)
    {
        SCOPED_TRACE(uri);
        // A state worth restoring: every writable path property names a regular
        // file, every string property holds a short text.
        InstanceOptions o = Options();
        PluginInstance source(host, uri, o);
        source.Activate();
        for (const std::string& property : host.Properties(uri, true))
        {
            const std::string range = host.PropertyRange(property);
            if (range == LV2_ATOM__Path)
                source.PatchSet(property, PatchValue::Path(regular));
            else if (range == LV2_ATOM__String)
                source.PatchSet(property, PatchValue::String("good"));
        }
        RunBlocks(source, 4, kBlock);
        Settle(source);
        const std::vector<Raw> good = source.SaveRaw();
        PluginInstance fresh(host, uri, o);
        const std::map<std::string, Raw> defaults = ByKey(fresh.SaveRaw());

        for (const Raw& target : good)
        {
            for (const Harm& harm : kHarms)
            {
                const std::optional<Raw> bad = harm.make(target, fifo);
                if (!bad)
                    continue;
                SCOPED_TRACE(target.key + " " + harm.name);
                std::vector<Raw> state;
                for (const Raw& p : good)
                    state.push_back(p.key == target.key ? *bad : p);
                host.Log().Clear();
                PluginInstance restored(host, uri, o);
                restored.RestoreRaw(state);
                restored.Activate();
                RunBlocks(restored, 2, kBlock);
                Settle(restored);
                EXPECT_TRUE(host.Log().Contains(LogLevel::Error, target.key)) << "the refusal names the key";

                const std::map<std::string, Raw> after = ByKey(restored.SaveRaw());
                for (const Raw& other : good)
                {
                    if (other.key == target.key)
                        continue;
                    ASSERT_TRUE(after.count(other.key)) << other.key << " was lost";
                    EXPECT_TRUE(Same(after.at(other.key), other)) << other.key << " did not survive";
                }
                // The refused property is as a new instance has it, never the bad value.
                const auto was = defaults.find(target.key);
                const auto now = after.find(target.key);
                EXPECT_EQ(now != after.end(), was != defaults.end());
                if (now != after.end() && was != defaults.end())
                {
                    EXPECT_TRUE(Same(now->second, was->second));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, EveryStatefulPlugin, ::testing::Values("main", "baseline", "probes"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vorn::host::test
