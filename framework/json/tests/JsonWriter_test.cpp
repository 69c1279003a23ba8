// String literals, numbers and layout of the writer, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/json/tests/JsonTestSupport.h"

namespace marlune {
namespace {

using test::WriteOf;

// Passing a string_view keeps the length, so a zero byte inside the text is written as an escape
// instead of ending it. The std::string writes tested in StringsStopAtTheirFirstZeroByte behave
// differently.
std::string Literal(const std::string& text, bool enforce = true)
{
    std::ostringstream output;
    json_writer writer(output);
    writer.write(std::string_view(text), enforce);
    return output.str();
}

// The output written before the exception, or "(no error)".
std::string RejectedLiteral(const std::string& text, bool enforce = true)
{
    // Declared outside the try block so the partial output is still readable once the writer has
    // thrown.
    std::ostringstream output;
    json_writer writer(output);
    try
    {
        writer.write(std::string_view(text), enforce);
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Invalid UTF-8 character sequence");
        return output.str();
    }
    // Cannot match an expected value by accident, since each of those begins with the opening
    // quote.
    return "(no error)";
}

TEST(JsonWriter, StringLiterals)
{
    struct Case
    {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"a\"b\\\t\n", R"("a\"b\\\t\n")"},
        {"\r/'", R"("\r/'")"},
        {"\xC3\xA9", R"("\u00E9")"},
        {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
        {"\xF4\x8F\xBF\xBF", R"("\uDBFF\uDFFF")"},
        {"\x7F", "\"\x7F\""},
        {"\x1F", R"("\u001F")"},
        {"\b\f", R"("\u0008\u000C")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\xEE\x80\x80\xEF\xBB\xBF\xEF\xBF\xBD", R"("\uE000\uFEFF\uFFFD")"},
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80", R"("\u0080\u07FF\u0800")"},
        {"", R"("")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Literal(c.text), c.literal) << c.literal;
}

// Characters are written as they are decoded, so a bad sequence leaves an unclosed literal on the
// stream. A caller that catches the exception has to discard that output.
TEST(JsonWriter, RejectsWhatIsNotUtf8)
{
    struct Case
    {
        std::string text;
        std::string writtenBefore;  // the opening quote and the characters before the bad sequence
    };
    // The second overlong form of each length is the largest value that would fit in fewer bytes:
    // C1 BF is 0x7F, E0 9F BF is 0x7FF and F0 8F BF BF is 0xFFFF. F4 90 80 80 is 0x110000, the
    // first value past the Unicode range.
    const Case cases[] = {
        {"ab\xED\xA0\x80", "\"ab"},  // an encoded surrogate
        {"\xED\xBF\xBF", "\""},
        {"\xC0\x80", "\""},  // overlong forms
        {"\xC1\xBF", "\""},
        {"\xE0\x80\x80", "\""},
        {"\xE0\x9F\xBF", "\""},
        {"\xF0\x80\x80\x80", "\""},
        {"\xF0\x8F\xBF\xBF", "\""},
        {"x\xC3", "\"x"},  // ends in the middle of a sequence
        {"\xE2\x82", "\""},
        {"\x80", "\""},                  // a stray continuation byte
        {"\xC3\x41", "\""},              // no continuation where one is due
        {"\xF8\x88\x80\x80\x80", "\""},  // no lead byte at all
        {"\xFF", "\""},
        {"\xF4\x90\x80\x80", "\""},  // above U+10FFFF
        {"\xF7\xBF\xBF\xBF", "\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RejectedLiteral(c.text), c.writtenBefore);
}

TEST(JsonWriter, OverlongFormsPassOnlyWhenNotEnforced)
{
    EXPECT_EQ(Literal("\xC0\x80", false), R"("\u0000")");
    EXPECT_EQ(Literal("\xE0\x80\x80", false), R"("\u0000")");
    EXPECT_EQ(Literal("\xF0\x80\x80\x80", false), R"("\u0000")");
    // C1 carries the bits 00001 and 81 the bits 000001, which make 0x41, so the decoded character
    // comes out as a plain A.
    EXPECT_EQ(Literal("\xC1\x81", false), R"("A")");
    EXPECT_EQ(RejectedLiteral("\xED\xA0\x80", false), "\"");  // surrogates never pass
}

TEST(JsonWriter, Numbers)
{
    // Doubles are written with 17 significant digits and floats with 9, enough to read back the
    // same value. Trailing zeros are dropped, so 1.0 looks like an integer.
    EXPECT_EQ(WriteOf(0.1), "0.10000000000000001");
    EXPECT_EQ(WriteOf(0.1f), "0.100000001");
    EXPECT_EQ(WriteOf(1.0), "1");
    EXPECT_EQ(WriteOf(-0.0), "-0");
    EXPECT_EQ(WriteOf(1e21), "1e+21");
    EXPECT_EQ(WriteOf(120.0), "120");
    EXPECT_EQ(WriteOf(std::numeric_limits<double>::denorm_min()), "4.9406564584124654e-324");
    EXPECT_EQ(WriteOf(std::numeric_limits<double>::quiet_NaN()), "NaN");
    // The sign of a NaN is dropped, while infinities keep theirs.
    EXPECT_EQ(WriteOf(-std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(WriteOf(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(WriteOf(-std::numeric_limits<float>::infinity()), "-Infinity");
    // Needs an integer path: a double cannot hold this value and would round it up to 2^64.
    EXPECT_EQ(WriteOf(std::uint64_t{18446744073709551615ull}), "18446744073709551615");
    EXPECT_EQ(WriteOf(std::int32_t{-2147483647 - 1}), "-2147483648");
    EXPECT_EQ(WriteOf(std::uint32_t{4}), "4");
    EXPECT_EQ(WriteOf(true), "true");
    EXPECT_EQ(WriteOf(false), "false");
}

// The precision is a property of the stream, so a floating-point value the caller later inserts
// directly is formatted with the digits of the last write.
TEST(JsonWriter, PrecisionStaysSetOnTheStream)
{
    std::ostringstream output;
    json_writer writer(output);
    writer.write(0.5f);
    EXPECT_EQ(output.precision(), 9);
    writer.write(0.5);
    EXPECT_EQ(output.precision(), 17);
}

TEST(JsonWriter, StringsStopAtTheirFirstZeroByte)
{
    // The explicit length 5 keeps the zero byte and the characters after it in the string; without
    // it the constructor itself would stop at "ab".
    EXPECT_EQ(WriteOf(std::string("ab\0cd", 5)), R"("ab")");
    EXPECT_EQ(WriteOf(std::string("\xC3\xA9t\xC3\xA9")), R"("\u00E9t\u00E9")");
    EXPECT_THROW(WriteOf(std::string("\xC0\x80")), std::invalid_argument);
}

TEST(JsonWriter, CompressedLayout)
{
    std::ostringstream output;
    json_writer writer(output);
    writer.start_array();
    writer.write(1);
    // Separators between hand-written elements are the caller's job; the writer adds them only
    // inside a vector.
    output << ',';
    writer.write(2);
    writer.end_array();
    EXPECT_EQ(output.str(), "[1,2]");

    // A vector of numbers puts a space after its bracket, a vector of strings or of non-empty rows
    // does not. An empty vector still gets the space.
    EXPECT_EQ(WriteOf(std::vector<std::vector<float>>{{1, 2}, {3}}), "[[ 1,2],[ 3]]");
    EXPECT_EQ(WriteOf(std::vector<float>{}), "[ ]");
    EXPECT_EQ(WriteOf(std::vector<float>{0.1f, -2}), "[ 0.100000001,-2]");
    EXPECT_EQ(WriteOf(std::vector<double>{0.5, 1}), "[ 0.5,1]");
    EXPECT_EQ(WriteOf(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
    EXPECT_EQ(WriteOf(std::vector<std::vector<float>>{}), "[ ]");
}

TEST(JsonWriter, IndentedLayout)
{
    std::ostringstream output;
    json_writer writer(output, false);
    writer.start_object();
    writer.indent();
    writer.write("rows", true);
    output << ": ";
    // The outer vector puts each row on its own line, one level deeper than the key, while the
    // numbers of a row stay on one line.
    writer.write(std::vector<std::vector<float>>{{1, 2}, {3}});
    writer.end_object();
    EXPECT_EQ(output.str(), "{\n  \"rows\": [\n    [ 1,2],\n    [ 3]\n  ]\n}");
}

TEST(JsonWriter, ContinuationByte)
{
    std::ostringstream output;
    json_writer writer(output);
    const char text[] = "\xA9x";
    const char* pos = text;
    // The lead bits are masked off, 0xA9 & 0x3F being 0x29, and the position moves past the byte.
    EXPECT_EQ(writer.continuation_byte(pos, text + 2), 0x29u);
    EXPECT_EQ(pos, text + 1);
    EXPECT_THROW(writer.continuation_byte(pos, text + 2), std::invalid_argument);
    // Set explicitly, so the end-of-input case does not depend on where the failed call left the
    // position.
    pos = text + 2;
    EXPECT_THROW(writer.continuation_byte(pos, text + 2), std::invalid_argument);
    writer.write_utf16_char(0xABCD);
    // Four uppercase hex digits and no quotes; the exact match also shows that continuation_byte
    // writes nothing.
    EXPECT_EQ(output.str(), "\\uABCD");
}

}  // namespace
}  // namespace marlune
