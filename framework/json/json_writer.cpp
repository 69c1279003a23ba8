/*
 * Writes JSON text piece by piece to the output stream through write_raw. The start and end
 * methods raise and lower indentLevel, which indent() turns into spaces, so each start needs its
 * matching end. A string literal is decoded from UTF-8 and escaped again as ASCII in a local
 * buffer, then sent in one piece. Numbers are formatted by std::to_chars into a stack buffer, so
 * the stream's locale and format flags play no part.
 */
#include "framework/json/json_writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace marlune {

json_writer::json_writer(std::ostream& output, bool compressed)
    : lineEnd(compressed ? "" : "\n"), compressed(compressed), output_(output)
{}

void json_writer::indent()
{
    if (compressed)
        return;
    for (int i = 0; i < indentLevel; ++i)
        output_.put(' ');
}

void json_writer::start_object()
{
    // The brace goes where the stream already stands: write_sequence has indented before it writes
    // an element, so an indent here would double it.
    write_raw("{");
    write_raw(lineEnd);
    indentLevel += indentSize;
}

void json_writer::end_object()
{
    // The level drops before indent() so the brace lines up with the line that opened the object.
    // Without compression, an object with no members still spans two line ends.
    indentLevel -= indentSize;
    write_raw(lineEnd);
    indent();
    write_raw("}");
}

void json_writer::start_array()
{
    indent();
    write_raw("[");
    write_raw(lineEnd);
    indentLevel += indentSize;
}

void json_writer::end_array()
{
    // The line end comes after the bracket, not before it as in end_object, so the caller must end
    // the last element's line itself.
    indentLevel -= indentSize;
    indent();
    write_raw("]");
    write_raw(lineEnd);
}

void json_writer::throw_encoding_error()
{
    throw std::invalid_argument("Invalid UTF-8 character sequence");
}

std::uint32_t json_writer::continuation_byte(const char*& pos, const char* end)
{
    if (pos == end)
        throw_encoding_error();
    // Plain char may be signed, which would make bytes from 0x80 up negative and defeat the range
    // test.
    const auto byte = static_cast<unsigned char>(*pos);
    if (byte < 0x80 || byte > 0xBF)
        throw_encoding_error();
    ++pos;
    return byte & 0x3Fu;
}

namespace {

void AppendUtf16Escape(std::string& out, std::uint32_t value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\u";
    out.push_back(kHex[(value >> 12) & 0xF]);
    out.push_back(kHex[(value >> 8) & 0xF]);
    out.push_back(kHex[(value >> 4) & 0xF]);
    out.push_back(kHex[value & 0xF]);
}

}  // namespace

void json_writer::write_utf16_char(std::uint16_t value)
{
    std::string out;
    AppendUtf16Escape(out, value);
    write_raw(out);
}

void json_writer::write(std::string_view text, bool enforceValidUtf8)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    const char* pos = text.data();
    const char* const end = pos + text.size();

    // On a bad sequence the literal written so far goes out before the exception.
    auto fail = [&]() {
        write_raw(out);
        throw_encoding_error();
    };
    // Same rule as continuation_byte, but failing through fail() so that the partial literal is
    // written first.
    auto next_continuation = [&]() -> std::uint32_t {
        if (pos == end)
            fail();
        const auto byte = static_cast<unsigned char>(*pos);
        if (byte < 0x80 || byte > 0xBF)
            fail();
        ++pos;
        return byte & 0x3Fu;
    };

    while (pos != end)
    {
        const auto lead = static_cast<unsigned char>(*pos++);
        std::uint32_t codePoint;
        if (lead < 0x80)
        {
            codePoint = lead;
        }
        else
        {
            if (lead < 0xC0 || lead >= 0xF8)  // a stray continuation byte or no lead at all
                fail();
            // The overlong checks below need the whole second byte, and next_continuation steps
            // past it and returns six bits. The 0 used at the end of the text is never examined,
            // because that call throws.
            const auto second = pos != end ? static_cast<unsigned char>(*pos) : 0u;
            const std::uint32_t c1 = next_continuation();
            if ((lead & 0xE0) == 0xC0)
            {
                // Leads 0xC0 and 0xC1 only reach values that fit one byte: C1 BF would give 0x7F.
                if (enforceValidUtf8 && lead < 0xC2)
                    fail();
                codePoint = ((lead & 0x1Fu) << 6) | c1;
            }
            else
            {
                const std::uint32_t c2 = next_continuation();
                if ((lead & 0xF0) == 0xE0)
                {
                    // Below 0xA0 the value would fit two bytes: E0 9F BF gives 0x7FF.
                    if (enforceValidUtf8 && lead == 0xE0 && second < 0xA0)
                        fail();
                    codePoint = ((lead & 0x0Fu) << 12) | (c1 << 6) | c2;
                }
                else
                {
                    const std::uint32_t c3 = next_continuation();
                    // Below 0x90 the value would fit three bytes: F0 8F BF BF gives 0xFFFF.
                    if (enforceValidUtf8 && lead == 0xF0 && second < 0x90)
                        fail();
                    codePoint = ((lead & 0x07u) << 18) | (c1 << 12) | (c2 << 6) | c3;
                    if (codePoint > 0x10FFFF)  // no UTF-16 form exists
                        fail();
                }
            }
            // The range is 0xD800 to 0xDFFF, so ED A0 80, which decodes to 0xD800, is refused.
            if (codePoint >= UTF16_SURROGATE_1_BASE && codePoint <= UTF16_SURROGATE_2_BASE + UTF16_SURROGATE_MASK)
                fail();
        }

        if (codePoint == '"' || codePoint == '\\')
        {
            out.push_back('\\');
            out.push_back(static_cast<char>(codePoint));
        }
        else if (codePoint >= 0x20 && codePoint <= 0x7F)
        {
            out.push_back(static_cast<char>(codePoint));
        }
        else if (codePoint == '\r')
        {
            out += "\\r";
        }
        else if (codePoint == '\n')
        {
            out += "\\n";
        }
        else if (codePoint == '\t')
        {
            out += "\\t";
        }
        else if (codePoint <= 0xFFFF)
        {
            AppendUtf16Escape(out, codePoint);
        }
        else
        {
            AppendUtf16Escape(out, UTF16_SURROGATE_1_BASE + (((codePoint - 0x10000) >> 10) & UTF16_SURROGATE_MASK));
            AppendUtf16Escape(out, UTF16_SURROGATE_2_BASE + (codePoint & UTF16_SURROGATE_MASK));
        }
    }
    out.push_back('"');
    write_raw(out);
}

void json_writer::write(json_time_point time)
{
    write(timePointToISO8601(time), true);
}

void json_writer::write_number(double value, int precision)
{
    // Handled before std::to_chars, which would spell these values "nan" and "inf".
    if (std::isnan(value))
    {
        write_raw("NaN");
        return;
    }
    if (std::isinf(value))
    {
        write_raw(value > 0 ? "Infinity" : "-Infinity");
        return;
    }
    // The text of printf's %.17g (or %.9g) in the C locale.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
    write_raw(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void json_writer::write_integer(long long value)
{
    // Room for the longest value, 20 characters; to_chars adds no terminating zero, so the length
    // comes from result.ptr.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    write_raw(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void json_writer::write_integer(unsigned long long value)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    write_raw(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

}  // namespace marlune
