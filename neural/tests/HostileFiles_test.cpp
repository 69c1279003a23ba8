// Broken, hostile and unsupported files are refused with a clear exception
// (or, where the format says so, give no model), never a crash.
#include "neural/tests/ModelTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace vorn::test {
namespace {

using json = nlohmann::json;

// The path is taken relative to the shared model set. json::parse throws on a stream that did not
// open, so SetUp runs its file requirement on both paths before calling this.
json ReadJson(const char* file)
{
    std::ifstream in(SharedModel(file));
    return json::parse(in);
}

// Parses from memory, so a test can edit a document and load it without a file; ext stands in for
// the ending a file name would supply. The raw pointer is owned at once. A null result comes back
// as an empty pointer and exceptions pass through, which lets callers tell "no model" from
// "refused".
std::unique_ptr<NeuralAudio::NeuralModel> Load(const std::string& text, const char* ext = ".nam")
{
    std::istringstream in(text);
    return std::unique_ptr<NeuralAudio::NeuralModel>(NeuralAudio::NeuralModel::CreateFromStream(in, ext));
}

// Expects a std::exception whose text contains `what`.
void ExpectRefused(const std::string& text, const std::string& what, const char* ext = ".nam")
{
    try
    {
        // The failure below is reached whenever Load returns, so a null model counts as accepted
        // too: only an exception is a refusal here.
        Load(text, ext);
        ADD_FAILURE() << "accepted; expected refusal mentioning \"" << what << "\"";
    }
    catch (const std::exception& e)
    {
        EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << "message: " << e.what();
    }
}

class HostileFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto a = SharedModel("nam/wavenet.nam");
        const auto b = SharedModel("nam/lstm.nam");
        VORN_REQUIRE_SHARED_MODEL(a);
        VORN_REQUIRE_SHARED_MODEL(b);
        // The fixture is built anew for each test, so tests start from unedited documents. They
        // still edit copies, to change one thing at a time.
        wavenet_ = ReadJson("nam/wavenet.nam");
        lstm_ = ReadJson("nam/lstm.nam");
    }
    json wavenet_, lstm_;
};

TEST_F(HostileFiles, TruncatedJsonThrows)
{
    const std::string text = wavenet_.dump();
    // The cuts give an empty text, a lone opening brace, two breaks inside the document, and a
    // text that lacks just its last closing brace.
    for (size_t cut : {size_t{0}, size_t{1}, text.size() / 3, text.size() / 2, text.size() - 1})
        EXPECT_THROW(Load(text.substr(0, cut)), std::exception) << "cut at " << cut;
}

TEST_F(HostileFiles, WrongWeightCountsAreRefused)
{
    for (json doc : {wavenet_, lstm_})
    {
        json fewer = doc;
        // erase by index drops the last weight, so the count is one short. The case below is one
        // over, with an ordinary value so that only the count is wrong.
        fewer["weights"].erase(fewer["weights"].size() - 1);
        ExpectRefused(fewer.dump(), "Weight mismatch");
        json more = doc;
        more["weights"].push_back(0.5);
        ExpectRefused(more.dump(), "Weight mismatch");
        json none = doc;
        none["weights"] = json::array();
        ExpectRefused(none.dump(), "Weight mismatch");
    }
}

TEST_F(HostileFiles, AbsurdSizesAreRefusedBeforeAllocating)
{
    // The value is a double so that one table can hold 2.5 beside the whole numbers. The edited
    // key therefore becomes a floating-point JSON number: 1e9 is dumped as 1000000000.0.
    struct Edit
    {
        const char* key;
        double value;
    };
    for (const Edit& e :
         {Edit{"channels", 1e9}, Edit{"channels", 0}, Edit{"channels", -3}, Edit{"head_size", 1e9},
          Edit{"kernel_size", 1e9}, Edit{"condition_size", 5e8}, Edit{"input_size", 7}, Edit{"channels", 2.5}})
    {
        json doc = wavenet_;
        // Only the first layer array changes and the weights stay as they were. The test asks for
        // any exception, not a given message, as the edits may be caught by different checks.
        doc["config"]["layers"][0][e.key] = e.value;
        EXPECT_THROW(Load(doc.dump()), std::exception) << e.key << " = " << e.value;
    }
    json dil = wavenet_;
    // One huge dilation is enough: a dilated convolution looks back (kernel_size - 1) * dilation
    // samples, here billions for a kernel of a few taps.
    dil["config"]["layers"][0]["dilations"] = json::array({1, 1000000000});
    EXPECT_THROW(Load(dil.dump()), std::exception);
    json many = wavenet_;
    // The opposite case: each dilation is harmless, but there are 100000 of them, so the number of
    // layers is what must be bounded.
    many["config"]["layers"][0]["dilations"] = json(std::vector<int>(100000, 1));
    EXPECT_THROW(Load(many.dump()), std::exception);
    for (const char* key : {"hidden_size", "num_layers"})
    {
        json doc = lstm_;
        doc["config"][key] = 1000000000;
        EXPECT_THROW(Load(doc.dump()), std::exception) << key;
    }
}

TEST_F(HostileFiles, NonFiniteWeightsAreRefused)
{
    json huge = wavenet_;
    huge["weights"][3] = 1e300;  // infinite in single precision
    ExpectRefused(huge.dump(), "not a finite number");
    json text = lstm_;
    text["weights"][0] = "0.5";
    ExpectRefused(text.dump(), "not a number");
    // JSON has no NaN literal and the library would dump one as null, so the text itself is
    // edited. The search string is 11 characters long, which puts "NaN," right behind the opening
    // bracket. It is the parser that stops here, hence no check of the message.
    std::string nan = wavenet_.dump();
    nan.replace(nan.find("\"weights\":[") + 11, 0, "NaN,");
    EXPECT_THROW(Load(nan), std::exception);
}

TEST_F(HostileFiles, UnknownArchitectureAndActivation)
{
    json old = wavenet_;
    old["architecture"] = "Transformer";
    EXPECT_EQ(Load(old.dump()), nullptr);  // older files: no model
    json core = wavenet_;
    // The same unknown architecture under version 0.6.0 must throw where the older version gave
    // null. The version alone decides between the two outcomes.
    core["version"] = "0.6.0";
    core["architecture"] = "Transformer";
    ExpectRefused(core.dump(), "No config parser registered for architecture: Transformer");
    json act = wavenet_;
    // The second layer array is edited, so a check that looked only at the first would not pass.
    act["config"]["layers"][1]["activation"] = "Swish";
    ExpectRefused(act.dump(), "Unknown activation type: Swish");
}

TEST_F(HostileFiles, MissingKeysAndWrongTypes)
{
    for (const char* key : {"version", "architecture", "config", "weights"})
    {
        json doc = wavenet_;
        doc.erase(key);
        EXPECT_THROW(Load(doc.dump()), std::exception) << key;
    }
    // Both texts are valid JSON, but the root is not an object, so looking up a key has to fail
    // cleanly.
    EXPECT_THROW(Load("[1, 2, 3]"), std::exception);
    EXPECT_THROW(Load("42"), std::exception);
    json layers = wavenet_;
    layers["config"]["layers"] = "none";
    EXPECT_THROW(Load(layers.dump()), std::exception);
    json gated = wavenet_;
    gated["config"]["layers"][0].erase("gated");
    EXPECT_THROW(Load(gated.dump()), std::exception);
}

TEST_F(HostileFiles, ExtendedEraVersionCheck)
{
    // Two versions are too new, one lacks its third number and one carries a suffix. Plain 0.6.0
    // gets past this check, as the architecture test above shows.
    for (const char* v : {"0.8.0", "1.0.0", "0.6", "0.6.0-beta"})
    {
        json doc = wavenet_;
        doc["version"] = v;
        ExpectRefused(doc.dump(), "unsupported version");
    }
}

TEST_F(HostileFiles, KerasShapesThatDoNotFit)
{
    // The smallest fitting model: one input and one hidden unit. Four gates make the input and
    // recurrent rows 4 long, with 4 biases; the dense layer has one weight and one bias. It must
    // load first, or the refusals below would prove nothing.
    const std::string good = R"({"layers":[{"type":"lstm","shape":[null,null,1],
        "weights":[[[0.1,0.2,0.3,0.4]],[[0.5,0.6,0.7,0.8]],[0,0,0,0]]},
        {"type":"dense","shape":[null,null,1],"weights":[[[1.0]],[0.0]]}]})";
    EXPECT_NE(Load(good, ".json"), nullptr);
    json doc = json::parse(good);
    json shortRow = doc;
    // Cuts the only recurrent row from 4 values to 3.
    shortRow["layers"][0]["weights"][1][0].erase(3);
    EXPECT_THROW(Load(shortRow.dump(), ".json"), std::exception);
    json wide = doc;
    // Four hidden units would need rows of 4 * 4 = 16 values, but the rows still hold 4.
    wide["layers"][0]["shape"][2] = 4;
    EXPECT_THROW(Load(wide.dump(), ".json"), std::exception);
    json bias = doc;
    bias["layers"][1]["weights"][1] = json::array();
    EXPECT_THROW(Load(bias.dump(), ".json"), std::exception);
}

TEST(LoaderRouting, PathsAndExtensions)
{
    EXPECT_EQ(NeuralAudio::NeuralModel::CreateFromFile("/nonexistent/model.nam"), nullptr);
    const auto dir = std::filesystem::temp_directory_path() / "vorn_neural_routing";
    std::filesystem::create_directories(dir);
    const auto txt = dir / "model.txt";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(txt) << "this is not json";
    EXPECT_EQ(NeuralAudio::NeuralModel::CreateFromFile(txt), nullptr);
    // The extension is matched by case: ".NAM" gives no model, just as ".txt" does. Only the
    // lower-case name below reaches the parser, and so throws on bad contents.
    const auto upper = dir / "model.NAM";
    std::ofstream(upper) << "{}";
    EXPECT_EQ(NeuralAudio::NeuralModel::CreateFromFile(upper), nullptr);
    const auto bad = dir / "model.nam";
    std::ofstream(bad) << "not json at all";
    EXPECT_THROW(NeuralAudio::NeuralModel::CreateFromFile(bad), std::exception);
    std::filesystem::remove_all(dir);
}

// A refused file leaves nothing behind that could poison the next model.
TEST_F(HostileFiles, GoodModelAfterRefusals)
{
    json bad = wavenet_;
    bad["weights"][0] = 1e300;
    EXPECT_THROW(Load(bad.dump()), std::exception);
    auto good = Load(wavenet_.dump());
    ASSERT_TRUE(good);
    std::vector<float> in(256, 0.25f), out(256);
    good->Process(in.data(), out.data(), in.size());
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// Built as text because a json object holds a key once and could not express a repeated one. The
// members go in without outer braces, separated by commas; none at all gives an empty object. The
// three weights are two taps plus the bias.
std::string LinearWithMetadata(const std::string& members)
{
    return R"({"version":"0.6.0","architecture":"Linear","config":{"receptive_field":2,"bias":true},)"
           R"("weights":[0.5,0.25,0.1],"metadata":{)" +
           members + "}}";
}

// A repeated metadata key keeps its last value.
TEST(ModelText, ARepeatedMetadataKeyKeepsItsLastValue)
{
    std::istringstream in(LinearWithMetadata(R"("loudness":-3,"gear":"amp","loudness":-12.5)"));
    std::unique_ptr<NeuralAudio::NeuralModel> model(NeuralAudio::NeuralModel::CreateFromStream(in, ".nam"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->GetMetadata("loudness"), "-12.5");
    EXPECT_EQ(model->GetMetadata("gear"), "amp");
    // The adjustment is -18 minus the loudness: -18 + 12.5 = -5.5. Had the first value, -3, been
    // kept, it would be -15.
    EXPECT_FLOAT_EQ(model->GetRecommendedOutputDBAdjustment(), -18.0f + 12.5f);
}

// A load asked to stop: it throws at its next safe point, while it parses.
TEST(ModelText, AnAbandonedLoadStopsWhileItParses)
{
    std::string members;
    for (int i = 0; i < 100000; ++i)
        members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
    const std::string text = LinearWithMetadata(members);
    for (int askedBeforeStop : {0, 1, 5})
    {
        SCOPED_TRACE(askedBeforeStop);
        int asked = 0;
        NeuralAudio::ModelLoadSettings settings;
        // With askedBeforeStop = 5 the first five calls return false and the sixth true, so asked
        // ends at 6. The equality below also proves that the loader does not ask again after a
        // yes.
        settings.abandon = [&] { return asked++ >= askedBeforeStop; };
        std::istringstream in(text);
        EXPECT_THROW(NeuralAudio::NeuralModel::CreateFromStream(in, ".nam", settings), NeuralAudio::ModelLoadAbandoned);
        EXPECT_EQ(asked, askedBeforeStop + 1);
    }
    int asked = 0;
    NeuralAudio::ModelLoadSettings settings;
    // The count never goes below zero, so this never stops the load and only counts the looks. A
    // key and a value for each of 100000 members make about 200000 events, or some 48 looks at one
    // per 4096, well above the limit of 20.
    settings.abandon = [&] { return ++asked < 0; };
    std::istringstream in(text);
    std::unique_ptr<NeuralAudio::NeuralModel> model(NeuralAudio::NeuralModel::CreateFromStream(in, ".nam", settings));
    EXPECT_TRUE(model);
    EXPECT_GT(asked, 20);  // about one look per 4096 parse events
}

}  // namespace
}  // namespace vorn::test
