// Process runs on the audio thread: it must not allocate, lock or block (the
// real-time check, testhost/RtCheck.h).
#include "neural/RTNeural.h"
#include "neural/tests/ModelTestSupport.h"
#include "testhost/RtCheckExpect.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::test {
namespace {

namespace rt = host::rt;

// The parameter is the path handed to SharedModel, so each listed file runs as a separate test.
class NoAllocation : public testing::TestWithParam<const char*>
{};

TEST_P(NoAllocation, ProcessAllocatesNothingAndTakesNoLock)
{
    const auto path = SharedModel(GetParam());
    VORN_REQUIRE_SHARED_MODEL(path);
    auto model = LoadLikePlugin(path, 64, 1.0f);
    // Buffers and model exist before the scope opens, because creating them allocates and would be
    // counted against Process.
    std::vector<float> in(5000), out(5000);
    // Steps through 200 levels from -0.15 to just under 0.15 so the network sees a changing signal
    // rather than silence.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * static_cast<float>((i * 7919) % 200) / 200.0f - 0.15f;
    rt::Scope scope;
    // Host blocks of several lengths, including one longer than the maximum.
    for (size_t block : {1, 7, 64, 128, 1000})
        for (size_t done = 0; done + block <= in.size() && done < 3000; done += block)
            model->Process(in.data() + done, out.data() + done, block);
    // A block of zero samples is held to the same rule.
    model->Process(in.data(), out.data(), 0);
    // Closing the scope before the expectations keeps allocations made by the test framework out
    // of the report.
    const rt::Report r = scope.Close();
    EXPECT_EQ(r.Allocations(), 0u) << r.Text();
    EXPECT_EQ(r.Count(rt::Kind::Mutex), 0u) << r.Text();
    EXPECT_TRUE(rt::Passes(r));
}

INSTANTIATE_TEST_SUITE_P(Files, NoAllocation,
                         testing::Values("nam/wavenet_a1_standard.nam", "nam/wavenet.nam", "nam/BossWN-nano.nam",
                                         "nam/lstm.nam", "nam/BossLSTM-2x8.nam", "keras/rtneural_lstm_1d.json",
                                         "nam/A2.nam", "nam/wavenet_a2_max.nam", "nam/wavenet_condition_dsp.nam",
                                         "nam/slimmable_container.nam"));

TEST(NoAllocation, LstmLayerForward)
{
    // Sizes are template arguments here, 3 inputs and 40 hidden values, and the layers are driven
    // directly instead of through a loaded model.
    RTNeural::LSTMLayerT<float, 3, 40> lstm;
    RTNeural::DenseT<float, 40, 1> dense;
    float input[3] = {0.1f, 0.5f, 0.5f};
    rt::Scope scope;
    for (int i = 0; i < 100; ++i)
    {
        lstm.forward(input);
        dense.forward(lstm.outs);
    }
    const rt::Report r = scope.Close();
    EXPECT_EQ(r.Allocations(), 0u) << r.Text();
}

// Changing the size switches submodel or width without allocating.
TEST(NoAllocation, QualityScalingSwitch)
{
    for (const char* file : {"nam/A2.nam", "nam/slimmable_wavenet.nam", "nam/slimmable_container.nam"})
    {
        const auto path = SharedModel(file);
        VORN_REQUIRE_SHARED_MODEL(path);
        auto model = LoadLikePlugin(path, 64, 1.0f);
        std::vector<float> in(64, 0.1f), out(64);
        rt::Scope scope;
        // Includes sizes below 0 and above 1. Process follows each change, so work postponed until
        // the next block is counted as well.
        for (float size : {0.0f, 0.3f, 0.5f, 1.0f, 0.2f, -1.0f, 2.0f})
        {
            model->SetQualityScaleFactor(size);
            model->Process(in.data(), out.data(), in.size());
        }
        const rt::Report r = scope.Close();
        EXPECT_EQ(r.Allocations(), 0u) << file << ": " << r.Text();
    }
}

// The check itself counts (otherwise the tests above prove nothing).
TEST(NoAllocation, HooksCount)
{
    rt::Scope scope;
    // Two allocations at least: the vector object itself and its buffer of ten floats. A library
    // may add more, hence the lower bound.
    auto* p = new std::vector<float>(10);
    delete p;
    EXPECT_GE(scope.Close().Allocations(), 2u);
}

}  // namespace
}  // namespace vorn::test
