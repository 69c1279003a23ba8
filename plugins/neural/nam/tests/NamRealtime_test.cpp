// What the neural amp modeller does on the audio thread with a loaded model -
// run it, and restart it from silence after its output overflowed - allocates
// nothing and takes no lock (the real-time check, testhost/RtCheck.h).
#include <gtest/gtest.h>

#include <vector>

#include "plugins/neural/nam/NeuralAudioDsp.h"
#include "plugins/neural/nam/tests/NamTestFiles.h"
#include "testhost/RtCheckExpect.h"
#include "testsupport/SharedFiles.h"

namespace vorn::test {
namespace {

namespace rt = host::rt;

class NamRealtime : public testing::TestWithParam<const char*>
{};

TEST_P(NamRealtime, ProcessAndPrewarmAllocateNothing)
{
    const auto path = SharedModel(GetParam());
    VORN_REQUIRE_SHARED_MODEL(path);
    std::unique_ptr<NeuralAudioDsp> model;
    {
        StdoutCapture quiet;
        model = get_dsp_ex(path, 1.0f, 48000, 64, 64);
    }
    std::vector<float> in(256, 0.1f), out(256);
    rt::Scope scope;
    model->Process(in.data(), out.data(), 64);
    model->Prewarm();
    model->Process(in.data(), out.data(), 256);
    EXPECT_TRUE(rt::Passes(scope.Close()));
}

INSTANTIATE_TEST_SUITE_P(SharedModels, NamRealtime,
                         testing::Values("nam/wavenet_a1_standard.nam", "nam/lstm.nam", "nam/A2.nam",
                                         "nam/BossLSTM-1x16.nam", "keras/rtneural_lstm_1d.json"));

}  // namespace
}  // namespace vorn::test
