// Dynamic values: reading, sharing, lookups, output and move semantics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "framework/json/tests/JsonTestSupport.h"

namespace marlune {
namespace {

using test::FailureOf;

// Pins down how json_variant and its array and object types behave when read, copied, moved,
// compared and written. Parse turns a literal into a value and ThrownBy turns an exception into
// its message, so a test can compare results as plain values or text. Parse stops after one value
// and does not look at what follows it. Its stream and reader end with the call, so the value has
// to stand on its own. Two rules matter in several tests: copies share containers, and objects
// keep the order of their members.
json_variant Parse(const std::string& text)
{
    std::istringstream input(text);
    json_reader reader(input);
    return json_variant(reader);
}

// Exception comes first because it cannot be deduced and the caller must name it. Derived types
// are caught too; an unrelated exception passes through to the test.
template <class Exception, class Operation>
std::string ThrownBy(Operation operation)
{
    try
    {
        operation();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

TEST(JsonVariant, ReadsEveryKind)
{
    const json_variant value = Parse(R"( {"s": "text", "n": -1.5e2, "t": true, "f": false, "z": null,
                                         "a": [1, "two", [3], {}], "o": {'k': "v"}, "nan": NaN } )");
    ASSERT_TRUE(value.is_object());
    const json_object& object = value.as_object();
    EXPECT_EQ(object.size(), 8u);
    EXPECT_EQ(object.at("s").as_string(), "text");
    EXPECT_EQ(object.at("n").as_number(), -150);
    EXPECT_TRUE(object.at("t").as_bool());
    EXPECT_FALSE(object.at("f").as_bool());
    EXPECT_TRUE(object.at("z").is_null());
    EXPECT_EQ(object.at("a").size(), 4u);
    EXPECT_EQ(object.at("a").as_array().at(1).as_string(), "two");
    EXPECT_EQ(object.at("a").as_array().at(2).as_array().at(0).as_number(), 3);
    EXPECT_EQ(object.at("o").as_object().at("k").as_string(), "v");
    EXPECT_TRUE(std::isnan(object.at("nan").as_number()));
    // Members keep the order of the text.
    std::string keys;
    for (const auto& [key, member] : object)
        keys += key;
    EXPECT_EQ(keys, "sntfzaonan");
}

TEST(JsonVariant, ReadingErrors)
{
    const auto read = [](json_reader& r) { json_variant v(r); };
    EXPECT_EQ(FailureOf("", read), "Invalid format.");
    // Single quotes are taken around a key but not around a value read as json_variant; the next
    // line shows the key.
    EXPECT_EQ(FailureOf(R"({"k": 'v'})", read), "Invalid format.");
    EXPECT_EQ(FailureOf("{'k': 1}", read), "(no error)");
    EXPECT_EQ(FailureOf("[1,", read), "Invalid format.");
    EXPECT_EQ(FailureOf(R"({"k": 1)", read), "Unexpected end of file, near: '<eof>'.");
    EXPECT_EQ(FailureOf(R"({"k" 1})", read), "Expecting ':', near: '}'.");
    EXPECT_EQ(FailureOf("tru", read), "Format error. Expectiong 'true' or 'false', near: '<eof>'.");
    EXPECT_EQ(FailureOf("NaN", read, false), "Invalid format.");
}

TEST(JsonVariant, OldContentStaysUntilAValueIsComplete)
{
    json_variant value("kept");
    std::istringstream input("[1, 2");
    json_reader reader(input);
    // The error comes after two elements were read. They are dropped with the unfinished array,
    // and the string stays in place.
    EXPECT_THROW(value.read_json(reader), JsonException);
    EXPECT_EQ(value.as_string(), "kept");
}

TEST(JsonVariant, ObjectPairsReadBeforeAnErrorStay)
{
    json_object object;
    std::istringstream input(R"({"a": 1, "b": 2, "c": })");
    json_reader reader(input);
    // Unlike a json_variant, the object is filled pair by pair, so a and b are already in it when
    // the value of c fails.
    EXPECT_THROW(object.read_json(reader), JsonException);
    EXPECT_EQ(object.size(), 2u);
    EXPECT_EQ(object.at("b").as_number(), 2);
}

TEST(JsonVariant, RepeatedKeyKeepsTheFirstPlaceWithTheLastValue)
{
    const json_variant value = Parse(R"({"a": 1, "b": 2, "a": 3})");
    const json_object& object = value.as_object();
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.begin()->first, "a");
    EXPECT_EQ(object.begin()->second.as_number(), 3);
    EXPECT_EQ(value.to_string(), R"({"a": 3,"b": 2})");

    // The same with enough keys for the reader's index of first positions.
    std::string text = "{";
    // With i % 40, k5 is given 5, 45 and 85. The last value wins, while the place stays the one
    // from the first round, index 5.
    for (int i = 0; i < 100; ++i)
        text += "\"k" + std::to_string(i % 40) + "\": " + std::to_string(i) + ",";
    text += "}";
    const json_variant many = Parse(text);
    ASSERT_EQ(many.size(), 40u);
    EXPECT_EQ(many.as_object().members()[5].first, "k5");
    EXPECT_EQ(many.as_object().at("k5").as_number(), 85);
}

TEST(JsonVariant, CopiesShareContainersButNotStrings)
{
    json_variant original = Parse(R"({"a": 1})");
    json_variant copy = original;
    // The copy holds the same object as original, so a member added through one is seen through
    // the other.
    copy.as_object()["b"] = 2.0;
    EXPECT_TRUE(original.contains("b"));
    EXPECT_EQ(original.size(), 2u);

    json_variant text("first");
    json_variant textCopy = text;
    textCopy = std::string("second");
    EXPECT_EQ(text.as_string(), "first");

    json_variant self = original;
    const json_variant& same = self;
    self = same;  // assigning a value to itself leaves it unchanged
    EXPECT_EQ(self.size(), 2u);
}

TEST(JsonVariant, LookupErrors)
{
    const json_variant number = Parse("1");
    const json_variant array = Parse("[1, 2, 3]");
    const json_variant object = Parse(R"({"a": null})");
    EXPECT_EQ(ThrownBy<std::logic_error>([&] { number.size(); }), "Not supported.");
    EXPECT_EQ(ThrownBy<std::logic_error>([&] { Parse("\"s\"").size(); }), "Not supported.");
    // contains answers false for a value that is not an object, where size throws for a number or
    // a string.
    EXPECT_FALSE(array.contains("a"));
    EXPECT_FALSE(number.contains("a"));
    EXPECT_TRUE(object.contains("a"));
    EXPECT_EQ(ThrownBy<std::out_of_range>([&] { array.as_array().at(3); }), "index out of range.");
    EXPECT_EQ(ThrownBy<std::logic_error>([&] { object.as_object().at("b"); }), "Not found.");
    // object is const, so this picks the const subscript, which throws for a missing key instead
    // of adding it.
    EXPECT_EQ(ThrownBy<std::logic_error>([&] { object.as_object()["b"]; }), "Not found.");
    EXPECT_EQ(ThrownBy<std::logic_error>([&] { Parse("\"s\"").as_object(); }), "Content type is not valid.");
    EXPECT_EQ(ThrownBy<std::logic_error>([&] { number.as_string(); }), "Content type is not valid.");
    EXPECT_EQ(ThrownBy<std::logic_error>([&] { array.as_bool(); }), "Content type is not valid.");
    EXPECT_EQ(ThrownBy<std::logic_error>([&] { object.as_array(); }), "Content type is not valid.");
    EXPECT_EQ(ThrownBy<std::logic_error>([&] { json_variant().as_number(); }), "Content type is not valid.");

    // The non-const subscript appends a null member.
    json_object mutableObject;
    EXPECT_TRUE(mutableObject["x"].is_null());
    EXPECT_EQ(mutableObject.size(), 1u);
}

TEST(JsonVariant, Output)
{
    EXPECT_EQ(Parse(R"({"one": 1.5, "two": null})").to_string(), R"({"one": 1.5,"two": null})");
    EXPECT_EQ(Parse(R"({"a": 1, "b": [true, null]})").to_string(), R"({"a": 1,"b": [true,null]})");
    // Writing a string stops at its first U+0000, so b does not appear.
    EXPECT_EQ(Parse(R"("a\u0000b")").to_string(), R"("a")");
    EXPECT_EQ(Parse("[]").to_string(), "[]");
    EXPECT_EQ(Parse("{}").to_string(), "{}");
    // Seventeen significant digits, enough to restore any double, make 0.1 come out in this longer
    // form.
    EXPECT_EQ(Parse("0.1").to_string(), "0.10000000000000001");
    EXPECT_EQ(Parse("[NaN, Infinity, -Infinity]").to_string(), "[NaN,Infinity,-Infinity]");
    EXPECT_EQ(Parse("\"\\u00e9\"").to_string(), "\"\\u00E9\"");
    EXPECT_THROW(Parse("\"\xC0\x80\"").to_string(), std::invalid_argument);
}

TEST(JsonVariant, MoveSemantics)
{
    json_variant number(1.0);
    json_variant text("s");
    number = std::move(text);
    EXPECT_EQ(number.as_string(), "s");
    EXPECT_TRUE(text.is_null());

    json_variant a(1.0);
    json_variant b(2.0);
    // Between two numbers a move trades the contents, so b holds 1 afterwards. The string moved
    // into a number above left null behind, so the state of a moved-from value depends on the
    // kinds involved.
    a = std::move(b);
    EXPECT_EQ(a.as_number(), 2);
    EXPECT_EQ(b.as_number(), 1);

    json_variant moved(std::move(a));
    EXPECT_EQ(moved.as_number(), 2);
    EXPECT_TRUE(a.is_null());

    json_array elements;
    elements.push_back(json_variant(true));
    json_variant holder;
    holder = std::move(elements);
    EXPECT_TRUE(elements.empty());
    EXPECT_EQ(holder.size(), 1u);

    holder.free();
    EXPECT_TRUE(holder.is_null());
}

TEST(JsonVariant, Equality)
{
    EXPECT_EQ(Parse(R"({"a": 1, "b": [1, "x"]})"), Parse(R"({"b": [1, "x"], "a": 1})"));
    EXPECT_NE(Parse(R"({"a": 1})"), Parse(R"({"a": 1, "b": 2})"));
    EXPECT_NE(Parse("[1, 2]"), Parse("[2, 1]"));
    EXPECT_NE(Parse("1"), Parse("\"1\""));
    EXPECT_NE(Parse("true"), Parse("1"));
    EXPECT_EQ(Parse("null"), json_variant());
    // Unlike the == of double, where NaN differs from itself, this lets a document with NaN equal
    // its own copy.
    EXPECT_EQ(Parse("NaN"), Parse("NaN"));
    EXPECT_NE(Parse("\"ab\""), Parse("\"abc\""));
}

// Order does not matter, a differing value or missing key does, and a repeated key is looked up
// at its first pair; the same answers for small objects and for large ones (which are compared
// through a hash of first positions: 40,000 members once took seconds to compare).
TEST(JsonVariant, ObjectEqualityAtEverySize)
{
    for (const std::size_t n : {std::size_t{5}, std::size_t{40000}})
    {
        SCOPED_TRACE(n);
        json_object forward, backward;
        for (std::size_t i = 0; i < n; ++i)
        {
            // members() is appended to directly, without the key lookup of the subscript. For n =
            // 5 backward gets k4 down to k0, the same pairs in reverse.
            forward.members().emplace_back(std::string("k").append(std::to_string(i)), static_cast<double>(i));
            backward.members().emplace_back(std::string("k").append(std::to_string(n - 1 - i)),
                                            static_cast<double>(n - 1 - i));
        }
        const json_object same = forward;
        EXPECT_TRUE(forward == backward);

        json_object changed = backward;
        // k3 exists at both sizes, so this replaces a value and leaves the count alone: the
        // difference must come from the values.
        changed["k3"] = -1.0;
        EXPECT_FALSE(forward == changed);

        json_object extra = forward;
        // The added member is null, which still counts as present. Both directions are checked, as
        // an object with fewer members could otherwise pass as equal.
        extra["new"] = json_variant();
        EXPECT_FALSE(forward == extra);
        EXPECT_FALSE(extra == forward);

        // A second pair with a key already present: compared against the first pair.
        json_object repeatedSame = forward, repeatedOther = forward;
        // Now there are n + 1 pairs against n, yet the objects count as equal, so differing
        // lengths alone must not decide the result.
        repeatedSame.members().emplace_back("k1", 1.0);
        repeatedOther.members().emplace_back("k1", 2.0);
        EXPECT_TRUE(repeatedSame == same);
        EXPECT_FALSE(repeatedOther == same);
    }
}

TEST(JsonVariant, ContentTypesHaveTheirNumbers)
{
    EXPECT_EQ(static_cast<int>(Parse("null").content_type()), 0);
    EXPECT_EQ(static_cast<int>(Parse("true").content_type()), 1);
    EXPECT_EQ(static_cast<int>(Parse("2").content_type()), 2);
    EXPECT_EQ(static_cast<int>(Parse("\"\"").content_type()), 3);
    EXPECT_EQ(static_cast<int>(Parse("{}").content_type()), 4);
    EXPECT_EQ(static_cast<int>(Parse("[]").content_type()), 5);
}

// A value assigned from its own child: the child lives inside the content
// being replaced (run under AddressSanitizer in the sanitizer build).
TEST(JsonVariant, AssignmentFromOwnChild)
{
    json_variant doc = Parse(R"([{"format": {"name": "wav", "rates": [44100, 48000]}}, 2])");
    // The source sits inside the array that doc is about to let go. The assignment has to take
    // hold of the child before it releases the old content, or it would read freed memory.
    doc = doc.as_array().at(0);
    doc = doc.as_object().at("format");
    EXPECT_EQ(doc.to_string(), R"({"name": "wav","rates": [44100,48000]})");

    json_variant moved = Parse(R"([[1, [2, 3]], "x"])");
    // Moving from a child has the same hazard. Each step peels off a layer: [1,[2,3]], then [2,3],
    // then 2.
    moved = std::move(moved.as_array().at(0));
    EXPECT_EQ(moved.to_string(), "[1,[2,3]]");
    moved = std::move(moved.as_array().at(1));
    EXPECT_EQ(moved.to_string(), "[2,3]");
    moved = std::move(moved.as_array().at(0));
    EXPECT_EQ(moved.as_number(), 2);

    json_variant text = Parse(R"({"a": "inner"})");
    text = std::move(text.as_object().at("a"));
    EXPECT_EQ(text.as_string(), "inner");
}

}  // namespace
}  // namespace marlune
