// What the writer writes, the reader reads back equal: random text, every kind of double and
// float, and random documents.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/json/tests/JsonTestSupport.h"

namespace marlune {
namespace {

using test::ReadAs;
using test::WriteOf;

// Checks that text, numbers and whole documents come back unchanged after being written and read
// again. RandomCodePoint picks characters and AppendUtf8 encodes them, so the expected bytes are
// made without the library's own code. One text test goes through the writer, the other spells its
// own literals to reach escape forms the reader must take. Numbers are compared by their bits, and
// documents from RandomValue both as values and as text. The generators start from fixed seeds, so
// a failing case comes up again.
void AppendUtf8(std::string& text, std::uint32_t c)
{
    if (c < 0x80)
    {
        text.push_back(static_cast<char>(c));
    }
    else if (c < 0x800)
    {
        // U+00E9 shows the split: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits are 0x29,
        // giving 0xA9.
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        // Surrogates would be encoded here without complaint, so callers depend on RandomCodePoint
        // leaving them out.
        text.push_back(static_cast<char>(0xE0 | (c >> 12)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else
    {
        text.push_back(static_cast<char>(0xF0 | (c >> 18)));
        text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void AppendHex4(std::string& text, std::uint32_t v, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        text.push_back(digits[(v >> shift) & 0xF]);
}

// Any code point but U+0000 and the surrogates, weighted towards the awkward corners.
std::uint32_t RandomCodePoint(std::mt19937& random)
{
    std::uint32_t c = 0;
    // The three-byte range below spans the surrogates, which are not characters and have no UTF-8
    // form, so such a draw is repeated.
    do
    {
        switch (random() % 6)
        {
        case 0: c = 1 + random() % 0x7F; break;                   // ASCII, controls included
        case 1: c = 1 + random() % 0x1F; break;                   // controls
        case 2: c = 0x80 + random() % (0x800 - 0x80); break;      // two bytes
        case 3: c = 0x800 + random() % (0x10000 - 0x800); break;  // three bytes
        case 4: c = 0x10000 + random() % (0x110000 - 0x10000); break;
        default: {
            static constexpr std::uint32_t kEdges[] = {'"',    '\\',   '/',    '\'',   0x7F,   0x80,    0x7FF,   0x800,
                                                       0xD7FF, 0xE000, 0xFEFF, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
            // The table holds quotes, slashes and the first or last code point of each UTF-8
            // length, plus the neighbours of the surrogate range.
            c = kEdges[random() % std::size(kEdges)];
        }
        }
    } while (c >= 0xD800 && c <= 0xDFFF);
    return c;
}

TEST(JsonRoundTrip, RandomTextThroughTheWriter)
{
    std::mt19937 random(20240229);
    for (int n = 0; n < 3000; ++n)
    {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i)
            AppendUtf8(text, RandomCodePoint(random));
        const std::string literal = WriteOf(text);
        // The cast matters where char is signed: 0xC3 would be -61 there and pass as less than
        // 0x80.
        for (const char byte : literal)
            ASSERT_LT(static_cast<unsigned char>(byte), 0x80u) << "the literal is pure ASCII";
        ASSERT_EQ(ReadAs<std::string>(literal), text) << literal;
    }
}

TEST(JsonRoundTrip, RandomTextWithEveryEscapeForm)
{
    // Each character written raw, as a short escape, as \u escapes (surrogate pairs above
    // U+FFFF) in either case, or as an escaped character that stands for itself.
    std::mt19937 random(7);
    for (int n = 0; n < 3000; ++n)
    {
        const char quote = random() % 2 ? '"' : '\'';
        std::string json(1, quote);
        std::string expected;
        const int length = static_cast<int>(random() % 30);
        for (int i = 0; i < length; ++i)
        {
            const std::uint32_t c = RandomCodePoint(random);
            AppendUtf8(expected, c);
            const unsigned form = random() % 4;
            if (c == static_cast<unsigned char>(quote))
            {
                // Raw, this quote would end the literal, so it is doubled or put after a
                // backslash. The other kind of quote falls through to the later branches.
                json += form % 2 ? std::string(2, quote) : std::string("\\") + quote;
            }
            else if (c == '\\')
            {
                json += "\\\\";
            }
            else if (form == 0)
            {
                AppendUtf8(json, c);
            }
            else if (form == 1 && (c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f'))
            {
                json += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : c == '\b' ? "\\b" : "\\f";
            }
            else if (form == 2 && c < 0x80 && c != 'u' && c != 'b' && c != 'f' && c != 'n' && c != 'r' && c != 't')
            {
                // The letters u, b, f, n, r and t are kept out because a backslash gives them
                // another meaning: \n would read back as a line feed.
                json.push_back('\\');
                json.push_back(static_cast<char>(c));
            }
            else if (c < 0x10000)
            {
                AppendHex4(json, c, random() % 2);
            }
            else
            {
                // U+1F600 less 0x10000 is 0xF600; its upper bits give 0x3D, hence D83D, and the
                // low ten bits 0x200 give DE00. The subtraction can be left out for the low half
                // because 0x10000 has no bits there.
                AppendHex4(json, 0xD800 + ((c - 0x10000) >> 10), random() % 2);
                AppendHex4(json, 0xDC00 + (c & 0x3FF), random() % 2);
            }
        }
        json.push_back(quote);
        ASSERT_EQ(ReadAs<std::string>(json), expected) << json;
        // And the writer's form of the same text reads back too.
        ASSERT_EQ(ReadAs<std::string>(WriteOf(expected)), expected);
    }
}

// Bits must be as wide as T, since std::bit_cast requires equal sizes. Comparing bits also catches
// a lost sign on zero, because -0.0 == 0.0 is true.
template <class T, class Bits>
void ExpectBitExactRoundTrip(T value)
{
    const std::string text = WriteOf(value);
    const T read = ReadAs<T>(text);
    if (std::isnan(value))
    {
        // The text NaN carries neither sign nor payload, so the bits of a NaN cannot be expected
        // back.
        ASSERT_EQ(text, "NaN");
        ASSERT_TRUE(std::isnan(read));
    }
    else
    {
        ASSERT_EQ(std::bit_cast<Bits>(read), std::bit_cast<Bits>(value)) << text;
    }
}

TEST(JsonRoundTrip, DoublesAreBitExact)
{
    std::mt19937_64 random(42);
    for (int n = 0; n < 200000; ++n)
        ExpectBitExactRoundTrip<double, std::uint64_t>(std::bit_cast<double>(random()));
    for (int n = 0; n < 20000; ++n)
    {
        // Ordinary magnitudes, where the digits are most often looked at.
        std::uniform_real_distribution<double> ordinary(-1000, 1000);
        ExpectBitExactRoundTrip<double, std::uint64_t>(ordinary(random));
    }
    using limits = std::numeric_limits<double>;
    for (const double special : {0.0, -0.0, limits::min(), limits::denorm_min(), -limits::denorm_min(), limits::max(),
                                 limits::lowest(), limits::epsilon(), limits::infinity(), -limits::infinity(),
                                 limits::quiet_NaN(), 0.1, 1.0 / 3.0, 1e21, 1e-7, 123456789012345678.0})
        ExpectBitExactRoundTrip<double, std::uint64_t>(special);
}

TEST(JsonRoundTrip, FloatsAreBitExactAtNineDigits)
{
    std::mt19937 random(43);
    // mt19937's result type may be wider than 32 bits, and std::bit_cast needs exactly the size of
    // a float.
    for (int n = 0; n < 200000; ++n)
        ExpectBitExactRoundTrip<float, std::uint32_t>(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    using limits = std::numeric_limits<float>;
    for (const float special : {0.0f, -0.0f, limits::min(), limits::denorm_min(), limits::max(), limits::lowest(),
                                limits::infinity(), -limits::infinity(), 0.1f, 16777217.0f})
        ExpectBitExactRoundTrip<float, std::uint32_t>(special);
}

json_variant RandomValue(std::mt19937& random, int depth)
{
    // Past depth 4 only kinds 0 to 3 are left, the scalars, which ends the recursion: containers
    // nest at most five deep, from depth 0 to 4.
    const unsigned kind = random() % (depth > 4 ? 4 : 6);
    switch (kind)
    {
    case 0: return json_variant();
    case 1: return json_variant(random() % 2 == 0);
    case 2: {
        const double values[] = {0,
                                 -1.5,
                                 1e300,
                                 std::ldexp(static_cast<double>(random()), -40),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::infinity()};
        return json_variant(values[random() % std::size(values)]);
    }
    case 3: {
        std::string text;
        for (unsigned i = random() % 8; i > 0; --i)
            AppendUtf8(text, RandomCodePoint(random));
        return json_variant(text);
    }
    case 4: {
        json_array array;
        for (unsigned i = random() % 5; i > 0; --i)
            array.push_back(RandomValue(random, depth + 1));
        return json_variant(std::move(array));
    }
    default: {
        json_object object;
        for (unsigned i = random() % 5; i > 0; --i)
        {
            std::string key;
            for (unsigned k = 1 + random() % 4; k > 0; --k)
                AppendUtf8(key, RandomCodePoint(random));
            // A key drawn twice overwrites its earlier value, so no object here holds a repeated
            // key.
            object[key] = RandomValue(random, depth + 1);
        }
        return json_variant(std::move(object));
    }
    }
}

TEST(JsonRoundTrip, RandomDocuments)
{
    std::mt19937 random(99);
    for (int n = 0; n < 2000; ++n)
    {
        const json_variant value = RandomValue(random, 0);
        const std::string text = value.to_string();
        std::istringstream input(text);
        json_reader reader(input);
        const json_variant read(reader);
        EXPECT_TRUE(reader.is_complete());
        ASSERT_EQ(read, value) << text;
        // Equality ignores member order and the text does not, so this also checks that the order
        // was kept.
        ASSERT_EQ(read.to_string(), text);
    }
}

}  // namespace
}  // namespace marlune
