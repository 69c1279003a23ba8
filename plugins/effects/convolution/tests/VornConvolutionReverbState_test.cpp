// The reverbs' impulse file as a patch property, as saved state and through
// the host's file browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugins/effects/convolution/tests/ConvolutionReverbHost.h"

namespace vorn::test {
namespace {

using host::LogLevel;
using host::PatchValue;
using host::PluginInstance;
using host::WorkerMode;
using Raw = PluginInstance::RawProperty;

class ConvolutionReverbState : public ConvolutionHostTest
{
protected:
    std::string DefaultFile() const
    {
        return (std::filesystem::path(MainBundle()) / "impulseFiles" / "reverb" / "Genesis 6 Studio Live Room.wav")
            .string();
    }

    // The file name the plug-in answers a patch:Get with.
    static std::string Answer(PluginInstance& p) { return ConvolutionHostTest::Answer(p, uris::kImpulseFile); }
};

TEST_F(ConvolutionReverbState, ANewPathIsAnnouncedInTheSameBlockAndTheSamePathAgainIsNot)
{
    const std::string path = WriteImpulse(dir_, "room.wav", ImpulseChannels(1, 4800, 3));
    PluginInstance p(MainHost(), kMonoReverb, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    RunUntilSettled(p);  // the default impulse
    ExpectAnnouncedInTheSameBlock(p, uris::kImpulseFile, path);
    ASSERT_EQ(RunUntilSettled(p), 1.0f);
    ExpectPatchSetsChangeNothing(p, {{uris::kImpulseFile, PatchValue::Path(path)}});
}

// Saved as the host's portable path, restored into a new instance through
// lilv, which then loads the file.
TEST_F(ConvolutionReverbState, AStateRoundTripKeepsTheImpulse)
{
    const std::string path = WriteImpulse(dir_, "room.wav", ImpulseChannels(2, 4800, 3));
    for (const char* uri : {kMonoReverb, kStereoReverb})
    {
        SCOPED_TRACE(uri);
        PluginInstance a(MainHost(), uri, ReverbOptions(WorkerMode::Threaded));
        a.Activate();
        a.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
        ASSERT_EQ(RunUntilSettled(a), 1.0f);
        const std::vector<Raw> raw = a.SaveRaw();
        ASSERT_EQ(raw.size(), 1u);
        EXPECT_EQ(raw[0].key, uris::kImpulseFile);
        EXPECT_EQ(raw[0].type, LV2_ATOM__Path);
        EXPECT_EQ(raw[0].flags, static_cast<std::uint32_t>(LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
        EXPECT_EQ(std::string(raw[0].bytes.data()), path);

        host::StatePtr state = a.SaveState(dir_.File(std::string("state-") + (uri == kMonoReverb ? "m" : "s")));
        PluginInstance b(MainHost(), uri, ReverbOptions(WorkerMode::Threaded));
        b.RestoreState(state.get());
        b.Activate();
        EXPECT_EQ(RunUntilSettled(b), 1.0f);
        EXPECT_EQ(std::filesystem::weakly_canonical(Answer(b)), std::filesystem::weakly_canonical(path));
    }
}

TEST_F(ConvolutionReverbState, AStateWithoutTheKeySelectsTheDefaultImpulse)
{
    const std::string path = WriteImpulse(dir_, "room.wav", ImpulseChannels(1, 4800, 3));
    PluginInstance p(MainHost(), kStereoReverb, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
    RunUntilSettled(p);
    EXPECT_EQ(p.RestoreRaw({}), LV2_STATE_SUCCESS);
    EXPECT_EQ(Answer(p), DefaultFile());
}

// A value of the wrong type is refused naming the key (the file stays); one
// that names a path the host cannot map is kept as it is, logged, and the
// save and restore still succeed.
TEST_F(ConvolutionReverbState, BadValuesAndFailingMappingsAreRefusedOrKeptAndLogged)
{
    const std::string path = WriteImpulse(dir_, "room.wav", ImpulseChannels(1, 4800, 3));
    PluginInstance p(MainHost(), kMonoReverb, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
    RunUntilSettled(p);

    Raw wrongType{uris::kImpulseFile, LV2_ATOM__Int, {7, 0, 0, 0}};
    EXPECT_EQ(p.RestoreRaw({wrongType}), LV2_STATE_ERR_BAD_TYPE);
    EXPECT_TRUE(MainHost().Log().Contains(LogLevel::Error, uris::kImpulseFile));
    EXPECT_EQ(Answer(p), path);

    MainHost().Log().Clear();
    host::StatePathMapping failing;
    failing.answersNull = true;
    const std::vector<Raw> saved = p.SaveRaw(failing);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(std::string(saved[0].bytes.data()), path);
    EXPECT_FALSE(MainHost().Log().Texts(LogLevel::Error).empty());
    EXPECT_EQ(p.RestoreRaw(saved, failing), LV2_STATE_SUCCESS);
    EXPECT_EQ(Answer(p), path);
}

// The bundle's impulse folder is published at construction and at every
// restore; the default impulse inside the bundle goes through the browser's
// mapping, and a failed publication is a warning naming the plug-in.
TEST_F(ConvolutionReverbState, TheBundleFolderIsOfferedThroughTheFileBrowser)
{
    host::Host host({MainBundle()});
    host::FileBrowserStandIn& browser = host.FileBrowser();
    browser.SetPathMapping(MainBundle(), "/browser/bundle");
    {
        PluginInstance p(host, kMonoReverb, ReverbOptions(WorkerMode::Threaded));
        ASSERT_EQ(browser.Publishes().size(), 1u);
        EXPECT_EQ(browser.Publishes()[0].kind, 2);
        EXPECT_EQ(browser.Publishes()[0].resourceFolder, "impulseFiles/reverb");
        EXPECT_EQ(browser.Publishes()[0].browserFolder, "ReverbImpulseFiles");
        ASSERT_FALSE(browser.MapCalls().empty());
        EXPECT_EQ(browser.MapCalls()[0].resourceFolder, "impulseFiles/reverb");
        EXPECT_EQ(browser.MapCalls()[0].browserFolder, "ReverbImpulseFiles");
        EXPECT_EQ(Answer(p), "/browser/bundle/impulseFiles/reverb/Genesis 6 Studio Live Room.wav");
        p.RestoreRaw({});
        EXPECT_EQ(browser.Publishes().size(), 2u);
    }
    EXPECT_EQ(browser.Outstanding(), 0u);

    browser.SetPublishStatus(2);
    host.Log().Clear();
    PluginInstance failed(host, kStereoReverb, ReverbOptions(WorkerMode::Threaded));
    EXPECT_TRUE(
        host.Log().Contains(LogLevel::Warning, "VorN Convolution Reverb: Failed to publish resource audio files."));
}

}  // namespace
}  // namespace vorn::test
