// Records read and written through their member tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "framework/json/tests/JsonTestSupport.h"
#include "testsupport/SharedFiles.h"

namespace marlune {
namespace {

using test::FailureOf;
using test::ReadAs;
using test::WriteOf;

// The innermost record of the player settings. Its table below fixes both the key names and the
// order in which members are written, independent of the order in the text being read.
struct Loop
{
    double start = 0;
    bool loopEnable = false;
    double loopStart = 0;
    double loopEnd = 0;
    static json_map::storage_type<Loop> jmap;
    // Compares the four data members; the static table takes no part. A NaN member makes two
    // otherwise identical records unequal.
    bool operator==(const Loop&) const = default;
};
json_map::storage_type<Loop> Loop::jmap{
    json_map::reference("start", &Loop::start),
    json_map::reference("loopEnable", &Loop::loopEnable),
    json_map::reference("loopStart", &Loop::loopStart),
    json_map::reference("loopEnd", &Loop::loopEnd),
};

struct Signature
{
    // Both members start at 4, so a default Settings is written with a 4/4 signature instead of
    // zeros.
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
    static json_map::storage_type<Signature> jmap;
    bool operator==(const Signature&) const = default;
};
json_map::storage_type<Signature> Signature::jmap{
    json_map::reference("numerator", &Signature::numerator),
    json_map::reference("denominator", &Signature::denominator),
};

struct Timebase
{
    std::uint32_t units = 0;
    double tempo = 120;
    // A nested record: its own table drives how the inner object is read and written.
    Signature timeSignature;
    static json_map::storage_type<Timebase> jmap;
    bool operator==(const Timebase&) const = default;
};
json_map::storage_type<Timebase> Timebase::jmap{
    json_map::reference("units", &Timebase::units),
    json_map::reference("tempo", &Timebase::tempo),
    json_map::reference("timeSignature", &Timebase::timeSignature),
};

// Shaped like the file player's settings, with a string and a 64-bit count added.
struct Settings
{
    Timebase timebase;
    Loop loopParameters;
    std::string title;
    std::uint64_t frames = 0;
    static json_map::storage_type<Settings> jmap;
    bool operator==(const Settings&) const = default;
};
json_map::storage_type<Settings> Settings::jmap{
    json_map::reference("timebase", &Settings::timebase),
    json_map::reference("loopParameters", &Settings::loopParameters),
    json_map::reference("title", &Settings::title),
    json_map::reference("frames", &Settings::frames),
};

// Shaped like an LSTM model file.
struct ModelData
{
    std::string model;
    std::uint64_t input_size = 0;
    std::string unit_type;
    std::uint64_t hidden_size = 0;
    bool bias_fl = false;
    // Starts at 999, so a text without this key leaves 999 here and not 0.
    std::uint64_t num_layers = 999;
    static json_map::storage_type<ModelData> jmap;
    bool operator==(const ModelData&) const = default;
};
json_map::storage_type<ModelData> ModelData::jmap{
    json_map::reference("model", &ModelData::model),
    json_map::reference("input_size", &ModelData::input_size),
    json_map::reference("unit_type", &ModelData::unit_type),
    json_map::reference("hidden_size", &ModelData::hidden_size),
    json_map::reference("bias_fl", &ModelData::bias_fl),
    json_map::reference("num_layers", &ModelData::num_layers),
};

// Matrices are vectors of rows and biases are flat vectors. Nothing in the type ties their sizes
// together, so the tests check the dimensions themselves.
struct StateDict
{
    std::vector<std::vector<float>> weight_ih;
    std::vector<std::vector<float>> weight_hh;
    std::vector<float> bias_ih;
    std::vector<float> bias_hh;
    std::vector<std::vector<float>> lin_weight;
    std::vector<float> lin_bias;
    static json_map::storage_type<StateDict> jmap;
    bool operator==(const StateDict&) const = default;
};
// The keys differ from the member names. A dot is an ordinary character of the key and does not
// stand for a nested object.
json_map::storage_type<StateDict> StateDict::jmap{
    json_map::reference("rec.weight_ih_l0", &StateDict::weight_ih),
    json_map::reference("rec.weight_hh_l0", &StateDict::weight_hh),
    json_map::reference("rec.bias_ih_l0", &StateDict::bias_ih),
    json_map::reference("rec.bias_hh_l0", &StateDict::bias_hh),
    json_map::reference("lin.weight", &StateDict::lin_weight),
    json_map::reference("lin.bias", &StateDict::lin_bias),
};

struct Model
{
    ModelData model_data;
    StateDict state_dict;
    static json_map::storage_type<Model> jmap;
    bool operator==(const Model&) const = default;
};
json_map::storage_type<Model> Model::jmap{
    json_map::reference("model_data", &Model::model_data),
    json_map::reference("state_dict", &Model::state_dict),
};

// A member reference that never writes its member.
template <class T, class M>
class Hidden : public json_member_reference<T, M>
{
public:
    using json_member_reference<T, M>::json_member_reference;
    // Answers false for whatever object it is given, so the member is left out of the output
    // together with its key.
    bool canWrite(const T*) const override { return false; }
};

struct Secret
{
    int a = 1;
    int b = 2;
    static json_map::storage_type<Secret> jmap;
};
// These entries are constructed directly, because the table has to hold the derived reference type
// instead of what json_map::reference returns.
json_map::storage_type<Secret> Secret::jmap{
    new Hidden<Secret, int>("a", &Secret::a),
    new Hidden<Secret, int>("b", &Secret::b),
};

// The hidden member comes first in the table, which puts the comma handling to the test: the
// output has to start with b and no comma before it.
struct PartlyHidden
{
    int a = 1;
    int b = 2;
    int c = 3;
    static json_map::storage_type<PartlyHidden> jmap;
};
json_map::storage_type<PartlyHidden> PartlyHidden::jmap{
    new Hidden<PartlyHidden, int>("a", &PartlyHidden::a),
    json_map::reference("b", &PartlyHidden::b),
    json_map::reference("c", &PartlyHidden::c),
};

TEST(JsonMap, WritesMembersInTableOrder)
{
    // The members are assigned in a different order from the table, and the output still begins
    // with start.
    Loop loop;
    loop.loopEnable = true;
    loop.start = 0.5;
    EXPECT_EQ(WriteOf(loop), R"({"start": 0.5,"loopEnable": true,"loopStart": 0,"loopEnd": 0})");
    // Default values are written too: zeros, false and the empty string all appear with their
    // keys.
    EXPECT_EQ(WriteOf(Settings{}),
              R"({"timebase": {"units": 0,"tempo": 120,"timeSignature": {"numerator": 4,"denominator": 4}},)"
              R"("loopParameters": {"start": 0,"loopEnable": false,"loopStart": 0,"loopEnd": 0},)"
              R"("title": "","frames": 0})");
    // Read in another order, written in table order.
    const Loop read = ReadAs<Loop>(R"({"loopEnd": 3, "loopStart": 1, "loopEnable": true, "start": 2})");
    EXPECT_EQ(WriteOf(read), R"({"start": 2,"loopEnable": true,"loopStart": 1,"loopEnd": 3})");
}

TEST(JsonMap, MembersThatAreNotWritten)
{
    EXPECT_EQ(WriteOf(Secret{}), "{}");
    EXPECT_EQ(WriteOf(PartlyHidden{}), R"({"b": 2,"c": 3})");
}

TEST(JsonMap, IndentedOutput)
{
    std::ostringstream output;
    // Passing false turns on line breaks and two-space indentation. The texts compared through
    // WriteOf in this file are on one line.
    json_writer writer(output, false);
    writer.write(Signature{});
    EXPECT_EQ(output.str(), "{\n  \"numerator\": 4,\n  \"denominator\": 4\n}");
}

TEST(JsonMap, ReadingIsForgiving)
{
    struct Case
    {
        const char* text;
        Loop expected;
    };
    // The expected records list start, loopEnable, loopStart and loopEnd in that order. A member
    // the text does not mention keeps its default, as loopStart does in the third case, where it
    // stays 0 between true and 3.
    const Case cases[] = {
        {"{}", Loop{}},
        {R"({"start": 1, "loopEnable": true, "loopStart": 2, "loopEnd": 3})", Loop{1, true, 2, 3}},
        // Commas left out, a trailing comma, comments, single-quoted keys.
        {"{'start': 1 \"loopEnable\": true /* c */ \"loopEnd\": 3,}", Loop{1, true, 0, 3}},
        // Unknown keys with values of every kind are skipped.
        {R"({"x": {"y": [1, {"z": "}"}]}, "start": 1, "a": [], "b": "str", "c": null, "d": -1e3, "loopEnd": 3})",
         Loop{1, false, 0, 3}},
        // An unknown string value followed by the next key without a comma.
        {R"({"x": "a" "start": 4})", Loop{4, false, 0, 0}},
        // The same key twice: the second value stays.
        {R"({"start": 1, "start": 2})", Loop{2, false, 0, 0}},
        // A key that differs only in letter case names no member.
        {R"({"Start": 1, "LOOPEND": 2})", Loop{}},
        // Names compare as C strings: the text up to a zero byte.
        {R"({"start\u0000x": 5})", Loop{5, false, 0, 0}},
        {R"({"start": NaN, "loopEnd": Infinity})",
         Loop{std::numeric_limits<double>::quiet_NaN(), false, 0, std::numeric_limits<double>::infinity()}},
    };
    for (const auto& c : cases)
    {
        const Loop loop = ReadAs<Loop>(c.text);
        // Compares the written texts because NaN is unequal to itself: with operator== the last
        // case would fail even when read correctly.
        EXPECT_EQ(WriteOf(loop), WriteOf(c.expected)) << c.text;
    }
}

TEST(JsonMap, ReadingErrors)
{
    // Reads into a throwaway record, since these cases look at the error message alone.
    const auto loop = [](json_reader& r) {
        Loop l;
        r.read(&l);
    };
    const auto settings = [](json_reader& r) {
        Settings s;
        r.read(&s);
    };
    // The unknown key's value is skipped, and a skipped value may not be single-quoted although a
    // key may. The quote is still in the input when the error is raised, so the context starts
    // with it.
    EXPECT_EQ(FailureOf(R"({"x": 'single'})", loop), "Expecting a number., near: ''single'}'.");
    EXPECT_EQ(FailureOf(R"({"loopEnable": 1})", loop), "Format error. Expectiong 'true' or 'false', near: '1}'.");
    // Failures while converting a number give this bare message, with no context after it.
    EXPECT_EQ(FailureOf(R"({"start": "1"})", loop), "Invalid format.");
    EXPECT_EQ(FailureOf(R"({"start": 1)", loop), "Unexpected end of file, near: '<eof>'.");
    EXPECT_EQ(FailureOf(R"({"start" 1})", loop), "Expecting ':', near: '}'.");
    EXPECT_EQ(FailureOf("[1]", loop), "Expecting '{', near: '1]'.");
    // The byte standing in place of the brace has been consumed, so the context shows what follows
    // the 5.
    EXPECT_EQ(FailureOf(R"({"timebase": 5})", settings), "Expecting '{', near: '}'.");
    EXPECT_EQ(FailureOf(R"({"timebase": {"units": -1}})", settings), "Invalid format.");
    // This is 2 to the power 64, one more than a 64-bit count can hold.
    EXPECT_EQ(FailureOf(R"({"frames": 18446744073709551616})", settings), "Invalid format.");
    EXPECT_EQ(FailureOf(R"({"title": 5})", settings), "Invalid file format, near: '}'.");
}

TEST(JsonMap, MembersReadBeforeAFailureKeepTheirValues)
{
    Loop loop;
    // A value other than the default, so the final check can tell "left alone" from "reset to 0".
    loop.loopEnd = 9;
    std::istringstream input(R"({"start": 1, "loopEnable": true, "loopStart": oops, "loopEnd": 3})");
    json_reader reader(input);
    EXPECT_THROW(reader.read(&loop), JsonException);
    // Reading stores members as it goes and does not roll back. start and loopEnable were stored
    // before the failure, loopStart failed and stays 0, and loopEnd was not reached and stays 9.
    EXPECT_EQ(loop, (Loop{1, true, 0, 9}));
}

TEST(JsonMap, PlayerSettingsRoundTrip)
{
    Settings settings;
    settings.timebase.units = 4294967295u;
    // Comes back unchanged only if the writer emits enough digits; a double can need 17
    // significant ones.
    settings.timebase.tempo = 97.123456789012345;
    settings.timebase.timeSignature = {7, 8};
    settings.loopParameters = {1.0 / 3.0, true, 2.5e-7, 1e300};
    // Mixes a two-byte and a four-byte UTF-8 character with quotes and a line break, which need
    // escaping inside a JSON string.
    settings.title = "Caf\xC3\xA9 \"take\" 2\n\xF0\x9F\x8E\xB8";
    settings.frames = 18446744073709551615ull;
    const std::string text = WriteOf(settings);
    EXPECT_EQ(ReadAs<Settings>(text), settings) << text;

    // Defaults survive members the text leaves out.
    const Settings partial = ReadAs<Settings>(R"({"loopParameters": {"loopEnd": 4}})");
    // The text has no timebase key, so the whole nested record keeps its defaults, including tempo
    // 120.
    EXPECT_EQ(partial.timebase, Timebase{});
    EXPECT_EQ(partial.loopParameters.loopEnd, 4);
}

TEST(JsonMap, ModelRoundTrip)
{
    Model model;
    model.model_data = {"SimpleRNN", 1, "LSTM", 20, true, 1};
    std::uint32_t state = 12345;
    // Yields the same pseudo-random sequence in each run. The unsigned arithmetic wraps at 2 to
    // the power 32, and the cast to a signed type gives values of both signs within about 2.15 of
    // zero. The first step turns 12345 into 87628868, which becomes roughly 0.0876.
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(state)) * 1e-9f;
    };
    // The 80 rows are four times the hidden_size of 20. Row width is the input size, 1, here and
    // the hidden size, 20, for weight_hh.
    model.state_dict.weight_ih.assign(80, std::vector<float>(1));
    model.state_dict.weight_hh.assign(80, std::vector<float>(20));
    for (auto& row : model.state_dict.weight_ih)
        for (auto& v : row)
            v = next();
    for (auto& row : model.state_dict.weight_hh)
        for (auto& v : row)
            v = next();
    for (int i = 0; i < 80; ++i)
    {
        model.state_dict.bias_ih.push_back(next());
        model.state_dict.bias_hh.push_back(next());
    }
    model.state_dict.lin_weight.assign(1, std::vector<float>(20, 0.25f));
    // Negative zero is included because equality cannot tell it from 0; the text comparison below
    // can show a sign lost in reading.
    model.state_dict.lin_bias = {-0.0f};
    const std::string text = WriteOf(model);
    const Model read = ReadAs<Model>(text);
    EXPECT_EQ(read, model);  // floats compare exactly: 9 digits read back the same float
    // Writing again has to give identical text, which is stricter than equality of the records.
    EXPECT_EQ(WriteOf(read), text);
    // Pins the spacing of nested float arrays: no space after the outer bracket, one after the
    // inner bracket.
    EXPECT_NE(text.find(R"("rec.weight_ih_l0": [[ )"), std::string::npos);
}

TEST(JsonMap, ReadsTheSharedLstmModelFiles)
{
    const auto path = vorn::test::SharedModel("lstm-json/synthetic_lstm_plugin_n1_h20.json");
    VORN_REQUIRE_SHARED_MODEL(path);
    std::ifstream file(path);
    json_reader reader(file);
    Model model;
    reader.read(&model);
    // Nothing but whitespace or comments may follow the record in the file.
    EXPECT_TRUE(reader.is_complete());
    EXPECT_EQ(model.model_data, (ModelData{"SimpleRNN", 1, "LSTM", 20, true, 1}));
    // An assertion, not an expectation, because the next check indexes row 0 and must not run on
    // an empty vector.
    ASSERT_EQ(model.state_dict.weight_ih.size(), 80u);
    EXPECT_EQ(model.state_dict.weight_ih[0], std::vector<float>{0.4960317611694336f});
    ASSERT_EQ(model.state_dict.weight_hh.size(), 80u);
    EXPECT_EQ(model.state_dict.weight_hh[79].size(), 20u);
    EXPECT_EQ(model.state_dict.bias_ih.size(), 80u);
    EXPECT_EQ(model.state_dict.bias_hh.size(), 80u);
    ASSERT_EQ(model.state_dict.lin_weight.size(), 1u);
    EXPECT_EQ(model.state_dict.lin_weight[0].size(), 20u);
    EXPECT_EQ(model.state_dict.lin_bias.size(), 1u);

    const auto large = vorn::test::SharedModel("lstm-json/synthetic_lstm_plugin_n3_h40.json");
    VORN_REQUIRE_SHARED_MODEL(large);
    std::ifstream largeFile(large);
    json_reader largeReader(largeFile);
    Model largeModel;
    largeReader.read(&largeModel);
    EXPECT_EQ(largeModel.model_data.input_size, 3u);
    // The 160 rows are again four times the hidden size, now 40. The rows of weight_hh are 40
    // wide, and those of weight_ih are as wide as the input, 3.
    EXPECT_EQ(largeModel.state_dict.weight_hh.size(), 160u);
    EXPECT_EQ(largeModel.state_dict.weight_hh[0].size(), 40u);
    EXPECT_EQ(largeModel.state_dict.weight_ih[159].size(), 3u);
}

}  // namespace
}  // namespace marlune
