// The reader's grammar, its exact error messages and the context they show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "framework/json/tests/JsonTestSupport.h"

namespace marlune {
namespace {

using test::FailureOf;
using test::ReadAs;

// ---- whitespace and comments ----------------------------------------------------------------

TEST(JsonReader, CommentsAndWhitespace)
{
    struct Case
    {
        const char* text;
        const char* outcome;  // the double read, or the error message
    };
    const Case cases[] = {
        {"/* a /* b */ c */ 1", "1"},
        {"/* a /* b */ c  1", "Unexpected end of file, near: '<eof>'."},
        {"/*/ still inside */ 2", "2"},
        {"/**/3", "3"},
        {"// comment\n4", "4"},
        {"// comment\r5", "5"},
        {" \t\r\n 6", "6"},
        {"/x 1", "Invalid file format, near: '1'."},
        {"/", "Invalid file format, near: '<eof>'."},
        {"/*", "Unexpected end of file, near: '<eof>'."},
    };
    for (const auto& c : cases)
    {
        // Holds either the value or the error message, so one comparison covers both kinds of
        // case.
        std::string outcome;
        try
        {
            // Writing the double back turns it into text, so a parsed 1 compares as "1".
            outcome = test::WriteOf(ReadAs<double>(c.text));
        }
        catch (const JsonException& e)
        {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << "text: " << c.text;
    }
}

TEST(JsonReader, LineCommentRunningToTheEndIsAccepted)
{
    // The end of the input closes a line comment, whereas an open block comment at the end is an
    // error.
    std::istringstream input("7 // no line break");
    json_reader reader(input);
    double value = 0;
    reader.read(&value);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(reader.is_complete());
}

TEST(JsonReader, FormFeedAndVerticalTabAreNotWhitespace)
{
    // The form feed is consumed as the unexpected byte, so the context begins at the quote after
    // it.
    EXPECT_EQ(FailureOf("\f\"a\"", [](json_reader& r) { r.read_string(); }), "Invalid file format, near: '\"a\"'.");
    EXPECT_EQ(FailureOf("\v[]", [](json_reader& r) { r.consume('['); }), "Expecting '[', near: '[]'.");
    // The form feed counts as remaining input, so is_complete answers false. FailureOf returns
    // "(no error)" when the callback does not throw.
    EXPECT_EQ(FailureOf("\f", [](json_reader& r) { EXPECT_FALSE(r.is_complete()); }), "(no error)");
}

// ---- strings ----------------------------------------------------------------------------------

TEST(JsonReader, Strings)
{
    struct Case
    {
        std::string text;
        // A std::string, not a C string, because one expected value is a single zero byte.
        std::string value;
    };
    // A doubled quote of the enclosing kind stands for one quote, and a backslash before an
    // ordinary letter yields that letter. A surrogate pair is joined: d83d and de00 give 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8. A low surrogate on its own is accepted
    // and encoded as three bytes.
    const Case cases[] = {
        {"'it''s'", "it's"},
        {R"("a""b")", "a\"b"},
        {R"("\q")", "q"},
        {R"("a'b")", "a'b"},
        {R"('a"b')", "a\"b"},
        {R"("\b\f\n\r\t\/\\\"\'")", "\b\f\n\r\t/\\\"'"},
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u0041\u07FF\u0800\uFFFF")", "A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("\udc00")", "\xED\xB0\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"raw\x01\x7F\xFF\tbytes\"", "raw\x01\x7F\xFF\tbytes"},
        {"  /* c */ \"x\"", "x"},
        {R"("")", ""},
    };
    for (const auto& c : cases)
    {
        std::istringstream input(c.text);
        json_reader reader(input);
        EXPECT_EQ(reader.read_string(), c.value) << "text: " << c.text;
    }
}

TEST(JsonReader, StringErrors)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {R"("\ud83dx")", "Invalid UTF16 surrogate pair, near: '\"'."},
        {R"("\ud83d\u0041")", "Invalid UTF16 surrogate pair, near: '\"'."},
        {R"("\ud83d\ud83d")", "Invalid UTF16 surrogate pair, near: '\"'."},
        {R"("\ud83d)", "Unexpected end of file, near: '<eof>'."},
        {R"("\ud83d\)", "Unexpected end of file, near: '<eof>'."},
        {R"("\u12G4")", "Invalid \\u escape character, near: '4\"'."},
        {R"("\u12)", "Unexpected end of file, near: '<eof>'."},
        {R"("\)", "Unexpected end of file, near: '<eof>'."},
        {R"("abc)", "Unexpected end of file, near: '<eof>'."},
        {"abc", "Invalid file format, near: 'bc'."},
        {"", "Unexpected end of file, near: '<eof>'."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailureOf(c.text, [](json_reader& r) { r.read_string(); }), c.message) << "text: " << c.text;
}

TEST(JsonReader, UnicodeEscapeValues)
{
    // read_u_escape takes exactly four hex digits and expects the backslash and u to be consumed
    // already, so two values can stand back to back. Digits may be in either case.
    std::istringstream input("00e9FfFf1x");
    json_reader reader(input);
    EXPECT_EQ(reader.read_u_escape(), 0x00E9);
    EXPECT_EQ(reader.read_u_escape(), 0xFFFF);
    // Takes one digit, leaving x as the next byte for the failing call.
    EXPECT_EQ(reader.read_hex(), 1);
    EXPECT_THROW(reader.read_hex(), JsonException);
}

// ---- tokens and consume -----------------------------------------------------------------------

TEST(JsonReader, Tokens)
{
    EXPECT_EQ(FailureOf("null", [](json_reader& r) { r.read_null(); }), "(no error)");
    EXPECT_EQ(FailureOf("nul", [](json_reader& r) { r.read_null(); }),
              "Format error. Expecting 'null'., near: '<eof>'.");
    // The whole run of letters is taken before it is compared, so "nulls" fails as one word and
    // the context starts at the bracket.
    EXPECT_EQ(FailureOf("nulls]", [](json_reader& r) { r.read_null(); }),
              "Format error. Expecting 'null'., near: ']'.");
    // Words are matched with case.
    EXPECT_EQ(FailureOf("Null", [](json_reader& r) { r.read_null(); }),
              "Format error. Expecting 'null'., near: '<eof>'.");
    EXPECT_TRUE(ReadAs<bool>(" true"));
    EXPECT_FALSE(ReadAs<bool>("/**/false"));
    EXPECT_EQ(FailureOf("truex", [](json_reader& r) { r.read_boolean(); }),
              "Format error. Expectiong 'true' or 'false', near: '<eof>'.");
    // A digit is not part of a word, so nothing is consumed and the 1 still shows in the context.
    EXPECT_EQ(FailureOf("1", [](json_reader& r) { r.read_boolean(); }),
              "Format error. Expectiong 'true' or 'false', near: '1'.");

    // A digit or punctuation after the word stays in the input.
    std::istringstream input("true1 null, abc9");
    json_reader reader(input);
    EXPECT_TRUE(reader.read_boolean());
    EXPECT_EQ(reader.get(), '1');
    reader.read_null();
    EXPECT_EQ(reader.get(), ',');
    EXPECT_EQ(reader.readToken(), "abc");
    // With a digit next the token is empty and the digit stays, as the following get shows.
    EXPECT_EQ(reader.readToken(), "");
    EXPECT_EQ(reader.get(), '9');
}

TEST(JsonReader, ConsumeAndConsumeToken)
{
    EXPECT_EQ(FailureOf(" /*c*/ {", [](json_reader& r) { r.consume('{'); }), "(no error)");
    EXPECT_EQ(FailureOf("", [](json_reader& r) { r.consume('{'); }), "Unexpected end of file, near: '<eof>'.");
    // The wrong byte is consumed, so the context starts after it.
    EXPECT_EQ(FailureOf("x12345", [](json_reader& r) { r.consume('{'); }), "Expecting '{', near: '12345'.");
    // The caller's message is used as given, with the context added after it. All of NaX is
    // consumed first, which leaves the end of the input.
    EXPECT_EQ(FailureOf("NaX", [](json_reader& r) { r.consumeToken("NaN", "Mine."); }), "Mine., near: '<eof>'.");
    EXPECT_EQ(FailureOf("Na", [](json_reader& r) { r.consumeToken("NaN", "Mine."); }), "Mine., near: '<eof>'.");
    // Unlike consume, this leaves the wrong byte in the input, so the bracket itself appears in
    // the context.
    EXPECT_EQ(FailureOf("[", [](json_reader& r) { r.read_object_start(); }), "Invalid file format, near: '['.");
    EXPECT_EQ(FailureOf(" {", [](json_reader& r) { r.read_object_start(); }), "(no error)");
}

// ---- error context ------------------------------------------------------------------------------

TEST(JsonReader, ErrorContext)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    // Longer than the context limit: of these 50 letters the message shows 40.
    const std::string fifty(50, 'a');
    // The context starts at the next significant byte, past whitespace and complete comments, and
    // shows line breaks as the escapes \n and \r so that the message stays on one line.
    const Case cases[] = {
        // The key is followed by 1 instead of the colon: the 1 is consumed, only the brace shows.
        {R"({"k" 1})", "Expecting ':', near: '}'."},
        {"{\"k\"", "Unexpected end of file, near: '<eof>'."},
        {"x" + fifty, "Expecting ':', near: '" + std::string(40, 'a') + "'."},
        {"x a\nb\rc", "Expecting ':', near: 'a\\nb\\rc'."},
        {"x  // comment\n  tail", "Expecting ':', near: 'tail'."},
        // A malformed comment right after the failure point reports its own error.
        {"x/y tail", "Invalid file format, near: 'tail'."},
        {"x /* open", "Unexpected end of file, near: '<eof>'."},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(FailureOf(c.text,
                            [](json_reader& r) {
                                // Texts that open with a brace go through skip_object to reach its
                                // colon check. The others fail at once in consume, which takes the
                                // x.
                                if (r.peek() == '{')
                                    r.skip_object();
                                else
                                    r.consume(':');
                            }),
                  c.message)
            << "text: " << c.text;
    }
}

// ---- skipping ------------------------------------------------------------------------------------

TEST(JsonReader, SkipNumberConsumesTheWholeNumber)
{
    // The trailing comma is the probe: had the skip stopped early or gone too far, get would
    // return some other byte. "7." is a complete number here.
    for (const char* text : {"1.5e-3,", "-0.25,", "12E+4,", "0,", "7.,", "1e5,", "NaN,", "Infinity,", "-Infinity,"})
    {
        std::istringstream input(text);
        json_reader reader(input);
        reader.skip_property();
        EXPECT_EQ(reader.get(), ',') << text;
    }
    // The last argument, false, turns the NaN word off. It is then refused as a number without
    // being consumed.
    EXPECT_EQ(FailureOf(
                  "NaN", [](json_reader& r) { r.skip_property(); }, false),
              "Expecting a number., near: 'NaN'.");
    // The minus has been consumed by the time the missing digit is noticed.
    EXPECT_EQ(FailureOf("-x", [](json_reader& r) { r.skip_number(); }), "Expecting a number., near: 'x'.");
    // A skipped number may not start with a plus, although a typed read accepts "+1.5".
    EXPECT_EQ(FailureOf("+1", [](json_reader& r) { r.skip_number(); }), "Expecting a number., near: '+1'.");
}

TEST(JsonReader, SkipValues)
{
    // The first value holds an escaped quote and a closing brace, so a skip that merely counted
    // braces would stop too soon. The object also ends with a trailing comma.
    const std::string nested = R"({"a": "v\"}", "b": [1, {"c": null}, [], {}], "d": true, "e": false, "f": -1e-9,} 7)";
    std::istringstream input(nested);
    json_reader reader(input);
    reader.skip_property();
    int after = 0;
    // Reading 7 shows that the skip ended exactly at the object's own closing brace.
    reader.read(&after);
    EXPECT_EQ(after, 7);

    EXPECT_EQ(FailureOf(R"({"a": 'v'})", [](json_reader& r) { r.skip_object(); }),
              "Expecting a number., near: ''v'}'.");
    // Skipped objects need double-quoted keys, whereas an object read through a member table also
    // accepts single-quoted ones.
    EXPECT_EQ(FailureOf(R"({'a': 1})", [](json_reader& r) { r.skip_object(); }), "Expecting '\"', near: 'a': 1}'.");
    // Running out of input between values gives this message. An unterminated string, checked
    // below, reports "Unexpected end of file" instead.
    EXPECT_EQ(FailureOf("", [](json_reader& r) { r.skip_property(); }), "Premature end of file., near: '<eof>'.");
    EXPECT_EQ(FailureOf("[1,", [](json_reader& r) { r.skip_property(); }), "Premature end of file., near: '<eof>'.");
    EXPECT_EQ(FailureOf("{\"a\":1", [](json_reader& r) { r.skip_property(); }),
              "Premature end of file., near: '<eof>'.");
    EXPECT_EQ(FailureOf("\"abc", [](json_reader& r) { r.skip_property(); }), "Unexpected end of file, near: '<eof>'.");
    // A comma cannot stand where the first element belongs, so it is taken for the start of a bad
    // number.
    EXPECT_EQ(FailureOf("[,]", [](json_reader& r) { r.skip_property(); }), "Expecting a number., near: ',]'.");
}

TEST(JsonReader, SkippedStringEndsAtItsClosingQuote)
{
    // Two strings in a row are two values: the second one is the next member's name.
    std::istringstream input(R"({"x": "a" "b": 1})");
    json_reader reader(input);
    reader.consume('{');
    EXPECT_EQ(reader.read_string(), "x");
    reader.consume(':');
    // The space keeps the two strings apart. Without it, "a""b" would be one string with a quote
    // in the middle, and the next name would be swallowed.
    reader.skip_property();
    EXPECT_EQ(reader.read_string(), "b");
}

// ---- typed reads ----------------------------------------------------------------------------------

TEST(JsonReader, FloatSequences)
{
    // Commas between elements are optional, and one may follow the last element.
    EXPECT_EQ(ReadAs<std::vector<float>>("[1 2 3,]"), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(ReadAs<std::vector<float>>("[ /* none */ ]"), std::vector<float>{});
    EXPECT_EQ(ReadAs<std::vector<std::vector<float>>>("[[1,2],[ 3]]"), (std::vector<std::vector<float>>{{1, 2}, {3}}));
    // One comma may separate elements, but the second stands where a number has to start.
    EXPECT_EQ(FailureOf("[1, 2,, 3]",
                        [](json_reader& r) {
                            std::vector<float> v;
                            r.read(&v);
                        }),
              "Invalid format.");
    // With no closing bracket the reader tries for another element, so the end of the input shows
    // up as a failed number.
    EXPECT_EQ(FailureOf("[1, 2",
                        [](json_reader& r) {
                            std::vector<float> v;
                            r.read(&v);
                        }),
              "Invalid format.");
    // The 1 is consumed in place of the bracket, hence the empty context.
    EXPECT_EQ(FailureOf("1",
                        [](json_reader& r) {
                            std::vector<float> v;
                            r.read(&v);
                        }),
              "Expecting '[', near: '<eof>'.");

    // The target changes only once the closing bracket has been read.
    std::vector<float> target{9, 9};
    std::istringstream input("[1, 2, x]");
    json_reader reader(input);
    // The target has to survive a failure after two good elements, so those cannot have been
    // written to it directly.
    EXPECT_THROW(reader.read(&target), JsonException);
    EXPECT_EQ(target, (std::vector<float>{9, 9}));
}

TEST(JsonReader, NonFiniteTokens)
{
    // isnan is needed because NaN does not compare equal to itself.
    EXPECT_TRUE(std::isnan(ReadAs<double>("NaN")));
    EXPECT_TRUE(std::isnan(ReadAs<float>(" NaN")));
    EXPECT_EQ(ReadAs<double>("Infinity"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ReadAs<double>("-Infinity"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(ReadAs<float>("-Infinity"), -std::numeric_limits<float>::infinity());
    // A leading N selects the word path, which then insists on the exact spelling and consumes
    // what it found.
    EXPECT_EQ(FailureOf("Nan",
                        [](json_reader& r) {
                            double d;
                            r.read(&d);
                        }),
              "Expecting a number., near: '<eof>'.");
    EXPECT_EQ(FailureOf("-Inf",
                        [](json_reader& r) {
                            double d;
                            r.read(&d);
                        }),
              "Expecting a number., near: '<eof>'.");
    // With the words turned off, the text reaches the ordinary number conversion and fails with
    // that message instead.
    EXPECT_EQ(FailureOf(
                  "NaN",
                  [](json_reader& r) {
                      double d;
                      r.read(&d);
                  },
                  false),
              "Invalid format.");
    EXPECT_EQ(FailureOf(
                  "Infinity",
                  [](json_reader& r) {
                      double d;
                      r.read(&d);
                  },
                  false),
              "Invalid format.");
    // A minus may precede Infinity but not NaN.
    EXPECT_EQ(FailureOf("-NaN",
                        [](json_reader& r) {
                            double d;
                            r.read(&d);
                        }),
              "Invalid format.");
}

TEST(JsonReader, FloatingPointForms)
{
    struct Case
    {
        const char* text;
        double value;
    };
    // Leading zeros, a leading plus, and a point without digits on one side are all accepted. Form
    // feed and vertical tab are skipped ahead of a number, although they are not whitespace for
    // strings and brackets.
    const Case cases[] = {
        {"1.5", 1.5},
        {"+1.5", 1.5},
        {".5", 0.5},
        {"5.", 5},
        {"-.25", -0.25},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"25e-1", 2.5},
        {"007", 7},
        {"\f\v 8", 8},
        {"0.1", 0.1},
        {"1e-400", 0},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadAs<double>(c.text), c.value) << c.text;
    // -0 equals 0, so the sign has to be checked on its own.
    EXPECT_TRUE(std::signbit(ReadAs<double>("-0")));
    // Too small for the type: zero with its sign, as the standard stream extraction gives.
    for (const char* tiny : {"2e-324", "-1e-400", "100000e-330", "0.000001e-320", "1e-99999999999999999999"})
    {
        // The smallest positive double is about 4.94e-324. 2e-324 is below half of that and rounds
        // to zero, while the 3e-324 checked further down is above half and rounds up. The last
        // text has an exponent too large for a 64-bit integer and still counts as an underflow.
        const double value = ReadAs<double>(tiny);
        EXPECT_EQ(value, 0) << tiny;
        EXPECT_EQ(std::signbit(value), tiny[0] == '-') << tiny;
    }
    EXPECT_EQ(ReadAs<float>("1e-50"), 0.0f);
    // Just below half of the smallest float, about 1.4e-45, so it rounds to zero.
    EXPECT_EQ(ReadAs<float>("7e-46"), 0.0f);
    EXPECT_EQ(ReadAs<double>("3e-324"), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(ReadAs<float>("0.1"), 0.1f);  // rounded once, straight to float
    // Slightly below 1 + 2^-24, the midpoint between 1 and the next float, so it rounds down to 1.
    EXPECT_EQ(ReadAs<float>("1.00000005960464477539062"), 1.0f);
    EXPECT_EQ(ReadAs<float>("1e-46"), 0.0f);

    // Not a number at all, an exponent without digits, or out of the type's range.
    for (const char* bad : {"", ".", "-", "+", "e5", "1e", "1e+", "x", "'1'", "1e400", "-1e400", "3.5e38", "1e39",
                            "0.001e42", "1e99999999999999999999"})
    {
        // Overflow is an error, whereas underflow gives zero. The target is a float, so 3.5e38
        // already exceeds its maximum of about 3.4e38, and 0.001e42 is 1e39 in another form.
        EXPECT_EQ(FailureOf(bad,
                            [](json_reader& r) {
                                float f;
                                r.read(&f);
                            }),
                  "Invalid format.")
            << bad;
    }
    // Five thousand digits make a value near 1e4999, far past the largest double, about 1.8e308.
    EXPECT_EQ(FailureOf(std::string(5000, '1'),
                        [](json_reader& r) {
                            double d;
                            r.read(&d);
                        }),
              "Invalid format.");

    // The number ends where a number can no longer go on; the rest stays in the input.
    std::istringstream input("1.5.3 0x10");
    json_reader reader(input);
    double value = 0;
    reader.read(&value);
    EXPECT_EQ(value, 1.5);
    // A second decimal point cannot continue the number, so it is left for the caller. The next
    // read starts at the 3.
    EXPECT_EQ(reader.get(), '.');
    reader.read(&value);
    EXPECT_EQ(value, 3);
    reader.read(&value);
    EXPECT_EQ(value, 0);
    // Hexadecimal is not recognized: the 0 is a number of its own and the x stays behind.
    EXPECT_EQ(reader.get(), 'x');
}

TEST(JsonReader, Integers)
{
    EXPECT_EQ(ReadAs<std::uint32_t>("4294967295"), 4294967295u);
    EXPECT_EQ(ReadAs<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
    // Written as a subtraction because 2147483648 does not fit in an int, so negating it would not
    // give an int constant.
    EXPECT_EQ(ReadAs<std::int32_t>("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(ReadAs<std::int64_t>("+7"), 7);
    // A minus is accepted for an unsigned type when the value is zero.
    EXPECT_EQ(ReadAs<std::uint32_t>("-0"), 0u);
    EXPECT_EQ(ReadAs<std::uint16_t>(" \t\n 12"), 12u);
    EXPECT_EQ(ReadAs<std::uint32_t>("/* c */ 12"), 12u);

    const auto u32 = [](json_reader& r) {
        std::uint32_t v = 5;
        r.read(&v);
    };
    const auto u64 = [](json_reader& r) {
        std::uint64_t v = 5;
        r.read(&v);
    };
    const auto i16 = [](json_reader& r) {
        std::int16_t v = 5;
        r.read(&v);
    };
    // One more than the largest 32-bit unsigned value; 32768 below is likewise one past the 16-bit
    // signed maximum.
    EXPECT_EQ(FailureOf("4294967296", u32), "Invalid format.");
    EXPECT_EQ(FailureOf("-1", u32), "Invalid format.");  // a negative count is refused, not wrapped
    EXPECT_EQ(FailureOf("-1", u64), "Invalid format.");
    EXPECT_EQ(FailureOf("18446744073709551616", u64), "Invalid format.");
    EXPECT_EQ(FailureOf("32768", i16), "Invalid format.");
    EXPECT_EQ(FailureOf("", u32), "Invalid format.");
    EXPECT_EQ(FailureOf("true", u32), "Invalid format.");
    // The NaN word belongs to the floating-point reads and is not valid for integers.
    EXPECT_EQ(FailureOf("NaN", u32), "Invalid format.");

    std::istringstream input("3.5");
    json_reader reader(input);
    std::uint32_t value = 0;
    reader.read(&value);
    // An integer read ends at the decimal point without rounding. The fraction stays in the input,
    // where a following read would meet it.
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(reader.get(), '.');
}

TEST(JsonReader, TimePoints)
{
    // One second gives a count of 1000000000, so a time point counts nanoseconds from 1970.
    EXPECT_EQ(ReadAs<json_time_point>("\"1970-01-01T00:00:01Z\"").time_since_epoch().count(), 1000000000);
    // A time with a numeric offset is refused instead of being converted to UTC.
    EXPECT_THROW(ReadAs<json_time_point>("\"1970-01-01T00:00:01+01:00\""), std::runtime_error);
}

TEST(JsonReader, SharesTheStreamWithItsCaller)
{
    std::istringstream input("[1, 2]; 3");
    json_reader reader(input);
    std::vector<int> values;
    reader.read(&values);
    // The reader stops right after the closing bracket and buffers nothing ahead, so its caller
    // can go on using the same stream.
    EXPECT_EQ(input.get(), ';');
    int three = 0;
    input >> three;
    EXPECT_EQ(three, 3);
    // The extraction above ran into the end of the stream; the reader still reports completion
    // from that state.
    EXPECT_TRUE(reader.is_complete());
}

TEST(JsonReader, StreamWithoutBufferIsAnEmptyInput)
{
    // A null buffer puts the stream in the bad state from the start, and the reader has to treat
    // it as having no bytes.
    std::istream input(nullptr);
    json_reader reader(input);
    EXPECT_TRUE(reader.is_complete());
    EXPECT_EQ(FailureOf("", [](json_reader& r) { r.read_string(); }), "Unexpected end of file, near: '<eof>'.");
}

}  // namespace
}  // namespace marlune

namespace marlune {
namespace {

TEST(JsonReader, StreamThatThrowsAtItsEndStillGivesJsonException)
{
    std::istringstream input("[1, 2");
    // With this mask the stream throws its own std::ios_base::failure as soon as one of these bits
    // is set. The test requires that callers still see JsonException when the array is cut short.
    input.exceptions(std::ios::eofbit | std::ios::failbit | std::ios::badbit);
    json_reader reader(input);
    std::vector<double> values;
    EXPECT_THROW(reader.read(&values), JsonException);

    std::istringstream complete("[1]");
    json_reader plain(complete);
    plain.read(&values);
    // Has to come before the eof check: looking for another byte after the bracket is what reaches
    // the end and records it on the stream.
    EXPECT_TRUE(plain.is_complete());
    EXPECT_TRUE(complete.eof());  // the end was seen, as the stream's own peek would record it
}

}  // namespace
}  // namespace marlune
