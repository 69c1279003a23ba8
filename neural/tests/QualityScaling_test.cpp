// Extended-era models: quality scaling (containers and slimmable WaveNets),
// sizes outside [0, 1], models without quality scaling, hosts without a
// maximum block length, Linear and the refused ConvNet.
#include "neural/tests/ModelTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace vorn::test {
namespace {

using json = nlohmann::json;

// Loads a model from JSON text as if it came from a .nam file. The returned pointer is owned by
// the caller; a null result is passed on as an empty unique_ptr, while a load exception goes
// through to the test. Tests below rely on telling these two outcomes apart.
std::unique_ptr<NeuralAudio::NeuralModel> FromText(const std::string& text, int maxBlock = 64, float size = -1.0f)
{
    std::istringstream in(text);
    NeuralAudio::ModelLoadSettings s;
    s.maxAudioBufferSize = maxBlock;
    s.qualityScaleFactor = size;
    return std::unique_ptr<NeuralAudio::NeuralModel>(NeuralAudio::NeuralModel::CreateFromStream(in, ".nam", s));
}

// Takes the first n samples of the reference signal. When the shared signal is absent,
// ReferenceInput is empty and resize yields n zeros.
std::vector<float> Input(size_t n)
{
    std::vector<float> in = ReferenceInput();
    in.resize(n);
    return in;
}

struct ScalingCase
{
    const char* file;
    float small;  // a size that selects a smaller model
};

// Each test of this suite runs once per ScalingCase, so a property checked here must hold for
// containers and slimmable WaveNets alike.
class QualityScaling : public testing::TestWithParam<ScalingCase>
{};

// Checks that a size inside [0, 1] is read back as set, while -1 becomes 0 and 3 becomes 1. The
// clamped values are exact, so they are compared without tolerance.
TEST_P(QualityScaling, ReportsAndClampsTheSize)
{
    const auto path = SharedModel(GetParam().file);
    VORN_REQUIRE_SHARED_MODEL(path);
    auto model = LoadLikePlugin(path, 64, 0.3f);
    EXPECT_EQ(model->GetLoadMode(), NeuralAudio::NAMCore);
    EXPECT_TRUE(model->HasQualityScaling());
    EXPECT_FALSE(model->IsStatic());
    EXPECT_EQ(model->GetReceptiveFieldSize(), -1);
    EXPECT_FLOAT_EQ(model->GetQualityScaleFactor(), 0.3f);
    model->SetQualityScaleFactor(0.7f);
    EXPECT_FLOAT_EQ(model->GetQualityScaleFactor(), 0.7f);
    model->SetQualityScaleFactor(-1.0f);
    EXPECT_EQ(model->GetQualityScaleFactor(), 0.0f);
    model->SetQualityScaleFactor(3.0f);
    EXPECT_EQ(model->GetQualityScaleFactor(), 1.0f);
}

// Changing the size on a loaded model gives exactly the model a fresh load
// at that size gives: the new submodel or width starts settled.
TEST_P(QualityScaling, SwitchingMatchesFreshLoad)
{
    const auto path = SharedModel(GetParam().file);
    VORN_REQUIRE_SHARED_MODEL(path);
    const std::vector<float> in = Input(6000);
    auto fullFresh = LoadLikePlugin(path, 64, 1.0f);
    auto smallFresh = LoadLikePlugin(path, 64, GetParam().small);
    const std::vector<float> full = RunBlocks(*fullFresh, in, 64);
    const std::vector<float> small = RunBlocks(*smallFresh, in, 64);
    // Guards the comparisons below: if both sizes gave the same output, they would pass even when
    // switching did nothing.
    EXPECT_GT(Compare(full, small).maxAbs, 1e-4) << "sizes should differ audibly";

    auto model = LoadLikePlugin(path, 64, 1.0f);
    // Fills the model's history with signal at full size. Anything left over from this run would
    // show up in the first blocks after the switch.
    RunBlocks(*model, in, 64);
    model->SetQualityScaleFactor(GetParam().small);
    EXPECT_LE(Compare(RunBlocks(*model, in, 64), small).maxAbs, 1e-6);
    // Going back matters as well: the full size last ran before the small one, and its old history
    // must not be heard.
    model->SetQualityScaleFactor(1.0f);
    EXPECT_LE(Compare(RunBlocks(*model, in, 64), full).maxAbs, 1e-6);
}

// Hosts without a maximum block length: the model still loads, runs any
// block length and gives the same output.
TEST_P(QualityScaling, LoadsWithoutMaximumBlockLength)
{
    const auto path = SharedModel(GetParam().file);
    VORN_REQUIRE_SHARED_MODEL(path);
    const std::vector<float> in = Input(6000);
    auto withMax = LoadLikePlugin(path, 64, 1.0f);
    // A maximum of -1 stands for a host that states none. The blocks of 3000 then go far beyond
    // the 64 used by the other model.
    auto without = LoadLikePlugin(path, -1, 1.0f);
    EXPECT_LE(Compare(RunBlocks(*without, in, 3000), RunBlocks(*withMax, in, 64)).maxAbs, 1e-6);
}

// The name generator uses the index because test names may not contain the slashes and dots of the
// file paths.
INSTANTIATE_TEST_SUITE_P(Files, QualityScaling,
                         testing::Values(ScalingCase{"nam/A2.nam", 0.3f}, ScalingCase{"nam/BossWN-a2.nam", 0.3f},
                                         ScalingCase{"nam/slimmable_wavenet.nam", 0.3f},
                                         ScalingCase{"nam/slimmable_container.nam", 0.5f}),
                         [](const testing::TestParamInfo<ScalingCase>& i) { return std::to_string(i.index); });

// Without quality scaling the weight reads 1 and a size request does nothing.
TEST(QualityScaling, ModelWithoutScalingReadsOne)
{
    const auto path = SharedModel("nam/wavenet_a2_max.nam");
    VORN_REQUIRE_SHARED_MODEL(path);
    auto model = LoadLikePlugin(path, 64, 0.3f);
    EXPECT_EQ(model->GetLoadMode(), NeuralAudio::NAMCore);
    EXPECT_FALSE(model->HasQualityScaling());
    EXPECT_EQ(model->GetQualityScaleFactor(), 1.0f);
    const std::vector<float> in = Input(2000);
    auto other = LoadLikePlugin(path, 64, 1.0f);
    // The load above already asked for 0.3; this asks again on the loaded model. Neither request
    // may have an effect.
    model->SetQualityScaleFactor(0.1f);
    EXPECT_EQ(model->GetQualityScaleFactor(), 1.0f);
    // A bound of 0.0 demands identical samples, not just close ones.
    EXPECT_LE(Compare(RunBlocks(*model, in, 64), RunBlocks(*other, in, 64)).maxAbs, 0.0);
}

// Only the container's own metadata is exposed, not its submodels'.
TEST(QualityScaling, ContainerMetadataIsTopLevelOnly)
{
    const auto a2 = SharedModel("nam/A2.nam");
    const auto box = SharedModel("nam/slimmable_container.nam");
    VORN_REQUIRE_SHARED_MODEL(a2);
    VORN_REQUIRE_SHARED_MODEL(box);
    // This file carries its values at the top level, so they are readable after loading and serve
    // as the counterpart to the container below.
    auto m = LoadLikePlugin(a2);
    EXPECT_EQ(m->GetMetadata("loudness"), "-26.383899688720703");
    EXPECT_EQ(m->GetMetadata("input_level_dbu"), "14.76");
    EXPECT_EQ(m->GetModelVersion(), "0.7.0");
    auto c = LoadLikePlugin(box);
    EXPECT_EQ(c->GetMetadata("loudness"), "");
    EXPECT_EQ(c->GetMetadata("name"), "");
    EXPECT_FLOAT_EQ(c->GetRecommendedOutputDBAdjustment(), 0.0f);
}

// The weights are the response from the newest sample to the oldest, 0.5, 0.25, -0.125, followed
// by the bias 0.0625. The bias is added to each output, so silence gives 0.0625.
TEST(LinearModel, IsAnImpulseResponse)
{
    auto model = FromText(R"({"version":"0.6.0","architecture":"Linear","config":{"receptive_field":3,"bias":true},
                              "weights":[0.5,0.25,-0.125,0.0625]})");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->GetLoadMode(), NeuralAudio::NAMCore);
    EXPECT_FALSE(model->HasQualityScaling());
    std::vector<float> in(10, 0.0f), out(10);
    // The impulses are four samples apart and the response is three long, so they don't overlap.
    // The first gives 0.5 + 0.0625 = 0.5625 at index 1; the second, twice as high, gives 2 * 0.5 +
    // 0.0625 = 1.0625 at index 5.
    in[1] = 1.0f;
    in[5] = 2.0f;
    model->Process(in.data(), out.data(), in.size());
    const float expected[10] = {0.0625f, 0.5625f, 0.3125f,  -0.0625f, 0.0625f,
                                1.0625f, 0.5625f, -0.1875f, 0.0625f,  0.0625f};
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(i)], expected[i]) << i;
    // For version 0.5.4 the loader reports failure with a null pointer instead of an exception.
    EXPECT_EQ(
        FromText(
            R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":1,"bias":false},"weights":[1]})"),
        nullptr);
    // Three taps and a bias need four weights; with three the load must throw.
    EXPECT_THROW(
        FromText(
            R"({"version":"0.6.0","architecture":"Linear","config":{"receptive_field":3,"bias":true},"weights":[1,2,3]})"),
        std::runtime_error);
}

// The refusal takes two forms depending on the file version: an exception with a fixed text for
// 0.6.0 and a null pointer for 0.5.2.
TEST(ConvNetModel, IsRefused)
{
    const std::string text = R"({"version":"0.6.0","architecture":"ConvNet","config":{"channels":2,"dilations":[1,2],
        "batchnorm":false,"activation":"Tanh"},"weights":[]})";
    // Written as try and catch because EXPECT_THROW would check the type but not the message.
    try
    {
        FromText(text);
        ADD_FAILURE() << "ConvNet accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "No config parser registered for architecture: ConvNet");
    }
    json old = json::parse(text);
    old["version"] = "0.5.2";
    EXPECT_EQ(FromText(old.dump()), nullptr);
}

// Hostile or inconsistent extended files are refused with a clear message.
class ExtendedHostile : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* f : {"nam/wavenet_a2_max.nam", "nam/slimmable_wavenet.nam", "nam/slimmable_container.nam",
                              "nam/wavenet_condition_dsp.nam"})
            VORN_REQUIRE_SHARED_MODEL(SharedModel(f));
        auto read = [](const char* f) {
            std::ifstream in(SharedModel(f));
            return json::parse(in);
        };
        // The test framework builds a new fixture for each test, so these documents are parsed
        // again and start unmodified every time.
        max_ = read("nam/wavenet_a2_max.nam");
        slim_ = read("nam/slimmable_wavenet.nam");
        box_ = read("nam/slimmable_container.nam");
        cond_ = read("nam/wavenet_condition_dsp.nam");
    }
    // Loads the edited document and expects an exception whose message contains the given text.
    // Returning at all counts as accepted, even with a null pointer, so the refusal must be a
    // throw.
    void Refused(const json& doc, const std::string& what)
    {
        try
        {
            FromText(doc.dump());
            ADD_FAILURE() << "accepted; expected \"" << what << "\"";
        }
        catch (const std::exception& e)
        {
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
        }
    }
    // Kept as loaded: the tests edit copies, so one broken rule can't hide behind another from an
    // earlier step.
    json max_, slim_, box_, cond_;
};

TEST_F(ExtendedHostile, LayerArrayShapes)
{
    json groups = max_;
    // A grouped convolution splits its channels evenly among the groups, so a group count that
    // doesn't divide them is an error.
    groups["config"]["layers"][0]["groups_input"] = 3;
    Refused(groups, "divisible");
    json both = max_;
    both["config"]["layers"][0]["kernel_sizes"] = json::array({4, 4});
    Refused(both, "both \"kernel_size\" and \"kernel_sizes\"");
    json lengths = max_;
    // A list of gating modes needs one entry per layer; this one has a single entry.
    lengths["config"]["layers"][0]["gating_mode"] = json::array({"none"});
    Refused(lengths, "gating_mode");
    json mode = max_;
    mode["config"]["layers"][0]["gating_mode"] = "sometimes";
    Refused(mode, "unknown gating mode");
    json slopes = max_;
    // Edits a layer inside the condition network, which shows that nested networks are checked
    // too. Slopes given as a list must match the channel count.
    slopes["config"]["condition_dsp"]["config"]["layers"][1]["activation"][0]["negative_slopes"] =
        json::array({0.1, 0.2, 0.3});
    Refused(slopes, "slopes");
    json film = max_;
    // Leaves head1x1_post_film switched on while the convolution whose output it modulates is off.
    film["config"]["layers"][0]["head1x1"]["active"] = false;
    Refused(film, "head1x1_post_film");
    json bottleneck = max_;
    // Without the 1x1 nothing maps a narrower bottleneck back to the channel count, so the two may
    // not differ.
    bottleneck["config"]["layers"][0]["layer1x1"]["active"] = false;
    bottleneck["config"]["layers"][0]["bottleneck"] = 2;
    Refused(bottleneck, "bottleneck");
}

TEST_F(ExtendedHostile, Slimmable)
{
    json method = slim_;
    method["config"]["layers"][0]["slimmable"]["method"] = "prune";
    Refused(method, "slimmable method");
    json last = slim_;
    // The widths ascend but stop short of the full channel count, which the last entry has to
    // equal.
    last["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = json::array({1, 2});
    Refused(last, "last allowed width");
    json order = slim_;
    // Keeps 3 as the last entry so that the order alone is wrong.
    order["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = json::array({2, 1, 3});
    Refused(order, "ascending");
    json big = slim_;
    // In order, but one entry goes beyond the declared channel count.
    big["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = json::array({1, 2, 3, 4});
    Refused(big, "allowed_channels");
}

TEST_F(ExtendedHostile, Containers)
{
    json unsorted = box_;
    // Submodels are chosen by comparing the size with each limit in turn, so swapped limits would
    // make one of them unreachable.
    std::swap(unsorted["config"]["submodels"][0]["max_value"], unsorted["config"]["submodels"][1]["max_value"]);
    Refused(unsorted, "ascending");
    json last = box_;
    // With a last limit of 0.9, sizes from 0.9 to 1 would be covered by no submodel.
    last["config"]["submodels"][2]["max_value"] = 0.9;
    Refused(last, "at least 1");
    json rate = box_;
    rate["config"]["submodels"][1]["model"]["sample_rate"] = 44100;
    Refused(rate, "sample rate");
    json version = box_;
    // The version of each nested model is checked, not just that of the container.
    version["config"]["submodels"][0]["model"]["version"] = "0.9.0";
    Refused(version, "unsupported version 0.9.0.");
    json empty = box_;
    empty["config"]["submodels"] = json::array();
    Refused(empty, "submodels");
    json weights = box_;
    // A container has no parameters of its own, so a single weight at its top level is already too
    // many.
    weights["weights"] = json::array({1.0});
    Refused(weights, "Weight mismatch");
    // Containers inside containers, deeper than any real file.
    json deep = box_["config"]["submodels"][0]["model"];
    // Each round wraps the previous document in a container with one submodel, twelve levels in
    // the end. The limit of 1.0 and the empty weights keep each wrapper valid, which leaves the
    // depth as the reason for refusal.
    for (int i = 0; i < 12; ++i)
        deep = json{{"version", "0.7.0"},
                    {"architecture", "SlimmableContainer"},
                    {"weights", json::array()},
                    {"config", {{"submodels", json::array({json{{"max_value", 1.0}, {"model", deep}}})}}}};
    Refused(deep, "too deeply");
}

TEST_F(ExtendedHostile, ConditionNetwork)
{
    json rate = cond_;
    rate["config"]["condition_dsp"]["sample_rate"] = 96000;
    Refused(rate, "sample rate");
    json rows = cond_;
    // Both arrays get the same wrong size, so they agree with each other and differ from the
    // number of outputs the condition network delivers.
    rows["config"]["layers"][0]["condition_size"] = 1;
    rows["config"]["layers"][1]["condition_size"] = 1;
    Refused(rows, "condition");
    json weights = cond_;
    // Leaves the nested network one weight short; its count is checked separately from the outer
    // weights.
    weights["config"]["condition_dsp"]["weights"].erase(0);
    Refused(weights, "Weight mismatch");
}

}  // namespace
}  // namespace vorn::test
