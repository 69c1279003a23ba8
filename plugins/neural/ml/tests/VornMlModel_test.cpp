// The LSTM amplifier's model files and model instances: every shape against
// the plain double-precision LSTM of the test support (gate order and the
// transposes are what usually goes wrong), the shared model files, and the
// files a model must refuse, each with its message.
#include "plugins/neural/ml/VornMlModel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/json/JsonException.h"
#include "neural/tests/ModelTestSupport.h"
#include "neural/tests/ScalarReference.h"
#include "plugins/neural/ml/tests/MlTestFiles.h"
#include "testhost/kit/TempDir.h"

namespace vorn::test {
namespace {

// Fixture shared by the model tests and, through MlRefusal, by the refusal table. GoogleTest
// builds a new fixture object for each test, so each test gets its own dir_ and file names such as
// "bad.json" can repeat between tests.
class MlModelTest : public ::testing::Test
{
protected:
    std::filesystem::path Write(const std::string& name, const MlFile& f)
    {
        const auto path = dir_.Path() / name;
        WriteMlFile(path, f);
        return path;
    }
    TempDir dir_;
};

// Input, gain and parameter that all move, so that a weight read from the
// wrong column shows.
float InputAt(int t)
{
    // The factor 1 + t % 5 makes the phase jump between neighbouring samples: t = 4 gives 0.013 *
    // 4 * 5 = 0.26, t = 5 gives 0.013 * 5 * 1 = 0.065. The result stays within ±0.6.
    return 0.6f * static_cast<float>(std::sin(0.013 * t * (1 + t % 5)));
}
float GainAt(int t)
{
    return 0.5f + 0.4f * static_cast<float>(std::sin(0.002 * t));
}
float ParamAt(int t)
{
    // Ranges over 0.1 to 0.5. Gain and parameter both start at 0.5 for t = 0, so only their
    // different rates afterwards tell the two columns apart.
    return 0.3f + 0.2f * static_cast<float>(std::cos(0.003 * t));
}

TEST_F(MlModelTest, EveryShapeMatchesThePlainLstm)
{
    for (int inputs = 1; inputs <= 3; ++inputs)
    {
        for (int hidden : {20, 40})
        {
            SCOPED_TRACE("N=" + std::to_string(inputs) + " H=" + std::to_string(hidden));
            MlFile f;
            f.inputs = inputs;
            f.hidden = hidden;
            // A different seed for each of the six shapes, from 120 (one input, 20 units) to 340
            // (three inputs, 40 units).
            f.seed = static_cast<std::uint32_t>(100 * inputs + hidden);
            const auto path = Write("shape.json", f);
            std::unique_ptr<VornMlModel> model(VornMlModel::Load(path.string()));
            ASSERT_TRUE(model);
            EXPECT_EQ(model->IsGainEnabled(), inputs >= 2);
            RefLstmJson reference = RefLstmJson::FromFile(path.string());
            double worst = 0;
            // Both sides carry their state from one sample to the next, so each must be stepped
            // exactly once per t. An error in a recurrent weight feeds back into later samples,
            // which is why the run is long and the worst difference is kept.
            for (int t = 0; t < 2000; ++t)
            {
                const double want = reference.Step(InputAt(t), GainAt(t), ParamAt(t));
                worst = std::max(worst, std::fabs(model->Process(InputAt(t), GainAt(t), ParamAt(t)) - want));
            }
            EXPECT_LE(worst, 1e-5);
        }
    }
}

// The inputs a model does not take change nothing.
TEST_F(MlModelTest, UnusedInputsAreIgnored)
{
    for (int inputs = 1; inputs <= 2; ++inputs)
    {
        MlFile f;
        f.inputs = inputs;
        const auto path = Write("inputs.json", f);
        std::unique_ptr<VornMlModel> a(VornMlModel::Load(path.string()));
        std::unique_ptr<VornMlModel> b(VornMlModel::Load(path.string()));
        for (int t = 0; t < 500; ++t)
        {
            // A one-input model must ignore the gain, so b gets a constant 0.9 against a's moving
            // value. A two-input model uses the gain, so both get the same one and only the
            // parameter differs, 0.1 against 0.8. The comparison is exact: an unused input may not
            // reach the arithmetic at all.
            const float gainB = inputs == 1 ? 0.9f : GainAt(t);
            ASSERT_EQ(a->Process(InputAt(t), GainAt(t), 0.1f), b->Process(InputAt(t), gainB, 0.8f)) << inputs;
        }
    }
}

TEST_F(MlModelTest, BlockOfZerosEqualsSampleBySample)
{
    MlFile f;
    f.inputs = 3;
    f.hidden = 40;
    const auto path = Write("zeros.json", f);
    // Two instances, because each call advances the recurrent state; one model run both ways would
    // start its second pass from the state left by the first.
    std::unique_ptr<VornMlModel> block(VornMlModel::Load(path.string()));
    std::unique_ptr<VornMlModel> single(VornMlModel::Load(path.string()));
    std::vector<float> zeros(300, 0.0f), out(300);
    block->Process(300, zeros.data(), out.data(), 0.5f, 0.5f);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], single->Process(0.0f, 0.5f, 0.5f)) << i;
}

TEST_F(MlModelTest, ResetStartsFromZeroState)
{
    MlFile f;
    const auto path = Write("reset.json", f);
    std::unique_ptr<VornMlModel> model(VornMlModel::Load(path.string()));
    // The output of a freshly loaded model is the yardstick. The 100 steps that follow move the
    // state, so the same input gives exactly this value again only if Reset clears what they left
    // behind.
    const float first = model->Process(0.4f, 0.5f, 0.0f);
    for (int t = 0; t < 100; ++t)
        model->Process(InputAt(t), 0.5f, 0.0f);
    model->Reset();
    EXPECT_EQ(model->Process(0.4f, 0.5f, 0.0f), first);
}

// Keys the reader does not know, and the keys it reads without using, leave
// the model exactly as it was.
TEST_F(MlModelTest, UnknownAndUnusedKeysChangeNothing)
{
    MlFile plain;
    MlFile extra = plain;
    // The text starts with a comma because it continues an existing JSON object. The object nested
    // in an array makes the reader find the matching end of a value it skips, not just the next
    // bracket.
    extra.extraModelData = ", \"comment\": {\"a\": [1, 2, {\"b\": null}]}, \"skip\": 3, \"output_size\": 9";
    extra.extraTop = ", \"metadata\": {\"name\": \"x\"}, \"other\": [[1], [2]]";
    std::unique_ptr<VornMlModel> a(VornMlModel::Load(Write("plain.json", plain).string()));
    std::unique_ptr<VornMlModel> b(VornMlModel::Load(Write("extra.json", extra).string()));
    for (int t = 0; t < 500; ++t)
        ASSERT_EQ(a->Process(InputAt(t), GainAt(t), 0), b->Process(InputAt(t), GainAt(t), 0));
}

TEST(MlTranspose, RowsBecomeColumns)
{
    // The matrix is not square, so mixed-up dimensions show: the 3 at row 0, column 2 must land at
    // row 2, column 0.
    const std::vector<std::vector<float>> m{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(Transpose(m), (std::vector<std::vector<float>>{{1, 4}, {2, 5}, {3, 6}}));
    // An empty matrix has no first row to take a width from.
    EXPECT_TRUE(Transpose({}).empty());
}

// One refused file. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores; the message is compared as a whole, down to the final full
// stop.
struct Refusal
{
    const char* name;
    MlFile file;
    const char* message;
};

// Starts from the default MlFile, which other tests load successfully, so the one change made here
// is what causes the refusal.
MlFile With(std::function<void(MlFile&)> change)
{
    MlFile f;
    change(f);
    return f;
}

// The edit callbacks receive input weights, recurrent weights, the two bias vectors and the dense
// weights, in that order. Rows come in four gate blocks: with 20 units that is 80 rows, so row 79
// is the last and cutting to 60 drops a whole gate.
const Refusal kRefusals[] = {
    {"no_layer_count", With([](MlFile& f) { f.layers = -1; }), "Unsupported model. num_layers=999"},
    {"two_layers", With([](MlFile& f) { f.layers = 2; }), "Unsupported model. num_layers=2"},
    {"other_model", With([](MlFile& f) { f.model = "WaveNet"; }), "Unsupported model. model=WaveNet"},
    {"other_unit", With([](MlFile& f) { f.unitType = "GRU"; }), "Unsupported model. unit_type=GRU"},
    {"hidden_32_before_inputs", With([](MlFile& f) {
         // Both values are unsupported, and the expected message names only the hidden size: this
         // pins the order of the two checks.
         f.hidden = 32;
         f.inputs = 4;
     }),
     "Unsupported model. hidden_size=32"},
    {"four_inputs", With([](MlFile& f) {
         // Here the hidden size is a supported one, so loading gets as far as the input count.
         // This message has no full stop, unlike those for bad weights.
         f.hidden = 40;
         f.inputs = 4;
     }),
     "Invalid model"},
    {"bias_lengths_differ",
     With([](MlFile& f) { f.edit = [](auto&, auto&, auto&, auto& bhh, auto&) { bhh.pop_back(); }; }), "Invalid model."},
    {"short_input_row",
     With([](MlFile& f) { f.edit = [](auto& wih, auto&, auto&, auto&, auto&) { wih[5].pop_back(); }; }),
     "Invalid model."},
    {"short_recurrent_row",
     With([](MlFile& f) { f.edit = [](auto&, auto& whh, auto&, auto&, auto&) { whh[79].resize(3); }; }),
     "Invalid model."},
    {"missing_gate_rows",
     With([](MlFile& f) { f.edit = [](auto& wih, auto&, auto&, auto&, auto&) { wih.resize(60); }; }), "Invalid model."},
    {"dense_too_short", With([](MlFile& f) { f.edit = [](auto&, auto&, auto&, auto&, auto& lin) { lin.pop_back(); }; }),
     "Invalid model."},
    {"no_dense_bias", With([](MlFile& f) { f.linBias = ""; }), "Invalid model."},
    {"nan_weight", With([](MlFile& f) { f.edit = [](auto&, auto& whh, auto&, auto&, auto&) { whh[3][4] = NAN; }; }),
     "Invalid model. Weights are not finite."},
    {"infinite_bias",
     With([](MlFile& f) { f.edit = [](auto&, auto&, auto& bih, auto&, auto&) { bih[0] = -INFINITY; }; }),
     "Invalid model. Weights are not finite."},
    {"nan_dense_bias", With([](MlFile& f) { f.linBias = "NaN"; }), "Invalid model. Weights are not finite."},
};

// WithParamInterface adds only the parameter, since MlModelTest already brings in ::testing::Test.
class MlRefusal : public MlModelTest, public ::testing::WithParamInterface<Refusal>
{};

TEST_P(MlRefusal, ThrowsItsMessage)
{
    const auto path = Write("bad.json", GetParam().file);
    try
    {
        std::unique_ptr<VornMlModel> model(VornMlModel::Load(path.string()));
        // Reached only if loading succeeds. An exception of another type is not caught here, and
        // GoogleTest reports it as a failure.
        FAIL() << "loaded";
    }
    catch (const MLException& e)
    {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(MlModel, MlRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MlModelTest, FilesThatAreNotModelsThrowOtherErrors)
{
    // The cut relies on the exact text MlFileText writes before "rec.weight_hh_l0"; the + 1 keeps
    // the comma. The temporary stream closes at the end of its statement, so the file is complete
    // on disk before it is loaded.
    const std::string text = MlFileText(MlFile{});
    // Cut after a member: the text ends where a value should follow.
    std::ofstream(dir_.Path() / "cut.json") << text.substr(0, text.find(",\n\"rec.weight_hh_l0") + 1);
    EXPECT_THROW(
        {
            try
            {
                // Load hands over an owning raw pointer, so delete frees the model should the load
                // unexpectedly succeed.
                delete VornMlModel::Load((dir_.Path() / "cut.json").string());
            }
            catch (const marlune::JsonException& e)
            {
                EXPECT_NE(std::string(e.what()).find("Unexpected end of file"), std::string::npos) << e.what();
                // Rethrown so that EXPECT_THROW still sees the exception; the inner catch is there
                // only to look at the message.
                throw;
            }
        },
        marlune::JsonException);

    const std::string missing = (dir_.Path() / "missing.json").string();
    try
    {
        delete VornMlModel::Load(missing);
        FAIL();
    }
    catch (const std::logic_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Can't open file " + missing);
    }

    // A folder, and a FIFO nobody writes to: refused at once, nothing blocks.
    std::filesystem::create_directory(dir_.Path() / "folder.json");
    EXPECT_THROW(delete VornMlModel::Load((dir_.Path() / "folder.json").string()), std::logic_error);
    // Must succeed before going on: without the FIFO, the load below would throw the same
    // std::logic_error for a missing file and the test would prove nothing.
    ASSERT_EQ(::mkfifo((dir_.Path() / "pipe.json").c_str(), 0600), 0);
    // An ordinary open of a FIFO for reading waits for a writer, so a regression here would show
    // as a hang rather than a failed expectation.
    EXPECT_THROW(delete VornMlModel::Load((dir_.Path() / "pipe.json").string()), std::logic_error);
}

// The shared lstm-json files, after the amplifier's warm-up, on the shared
// test signal with gain 0.5 and parameter 0.5.
TEST(MlSharedModels, MatchThePlainLstm)
{
    const std::vector<float> input = ReferenceInput();
    if (input.empty())
        GTEST_SKIP() << "shared reference input not found under " << SharedDir().string()
                     << " (set VORN_SHARED_DIR to the folder holding models/)";
    for (const char* name :
         {"lstm-json/synthetic_lstm_plugin_n1_h20.json", "lstm-json/synthetic_lstm_plugin_n3_h40.json"})
    {
        SCOPED_TRACE(name);
        const auto path = SharedModel(name);
        VORN_REQUIRE_SHARED_MODEL(path);
        std::unique_ptr<VornMlModel> model(VornMlModel::Load(path.string()));
        std::vector<float> zeros(64, 0.0f), scratch(64);
        // 173 blocks of 64 make 11072 samples of silence at the same gain and parameter as the
        // signal. The state they leave must carry into the comparison, so there is no Reset in
        // between.
        for (int b = 0; b < 173; ++b)
            model->Process(64, zeros.data(), scratch.data(), 0.5f, 0.5f);
        const std::vector<double> want = RunLstmJsonReference(path.string(), input, 0.5f, 0.5f);
        double worst = 0;
        for (std::size_t i = 0; i < input.size(); ++i)
            worst = std::max(worst, std::fabs(model->Process(input[i], 0.5f, 0.5f) - want[i]));
        EXPECT_LE(worst, 1e-5);
    }
}

}  // namespace
}  // namespace vorn::test
