// The reverbs' output against the direct convolution of the impulse as the
// loader reshapes it (energy-normalised, resampled to the host's 48 kHz), for
// impulse files in every format the readers take, at 44.1 and 48 kHz.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/effects/convolution/tests/ConvolutionReverbHost.h"
#include "plugins/effects/impulses/testing/ImpulseFixtures.h"

namespace vorn::test {
namespace {

using host::PatchValue;
using host::PluginInstance;
using host::WorkerMode;

class ConvolutionReverbFormats : public testing::TestWithParam<ImpulseFileCase>
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
    TempDir dir_;
};

TEST_P(ConvolutionReverbFormats, OutputIsTheDirectConvolutionWithTheLoadersImpulse)
{
    const ImpulseFileCase& fileCase = GetParam();
    for (const char* uri : {kMonoReverb, kStereoReverb})
    {
        SCOPED_TRACE(uri);
        const std::size_t channels = std::string(uri) == kStereoReverb ? 2 : 1;
        const std::string path = dir_.File(fileCase.Name() + std::to_string(channels) + fileCase.Extension());
        const AudioData held = WriteImpulseFile(path, fileCase, TestImpulse(channels, fileCase.fileRate, 0.1));
        const AudioData expected = EnergyNormalisedAtRate(held, 48000.0);

        PluginInstance p(MainHost(), uri, ReverbOptions(WorkerMode::None));
        SetWetOnly(p);
        p.SetControl("normalise", -1.0f);
        p.Activate();
        p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
        const std::vector<std::vector<float>> input = {Noise(9600, 0.4f, 5), Noise(9600, 0.4f, 6)};
        const auto out = ProcessChannels(p, input, 64);
        ASSERT_EQ(p.Control("load_state"), 1.0f);
        for (std::size_t c = 0; c < channels; ++c)
        {
            // After the 0.1 s fade-in of the new impulse.
            const std::vector<float> tail(out[c].begin() + 4800, out[c].end());
            std::vector<double> reference = ReferenceConvolution(input[c], expected.Channel(c));
            reference.erase(reference.begin(), reference.begin() + 4800);
            EXPECT_LT(LargestDifferenceRelativeToPeak(tail, reference), 1e-4) << "channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ConvolutionReverbFormats, testing::ValuesIn(ExactnessCases()),
                         [](const auto& info) { return info.param.Name(); });

}  // namespace
}  // namespace vorn::test
