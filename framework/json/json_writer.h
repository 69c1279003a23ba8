// Writes JSON text: objects and arrays, indentation, string literals and typed values.
//
// Every string literal comes out as pure ASCII: characters outside printable ASCII are written as
// \u escapes (UTF-16 surrogate pairs above U+FFFF). Numbers are formatted by the writer itself,
// never by the stream's locale facets, so a comma-decimal locale cannot change a byte. Doubles use
// 17 significant digits and floats 9, enough to read back the identical value; NaN and the
// infinities are written as the tokens NaN, Infinity and -Infinity, which the reader accepts.
//
// Value and member writers write their separators ("," and ": ") to stream() themselves.
// One writer writes one document on one thread; it does not look at the stream's state.
#pragma once

#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/json/Iso8601.h"
#include "framework/json/JsonSerializable.h"
#include "framework/json/json_reader.h"

namespace marlune {

class json_writer
{
public:
    static constexpr unsigned UTF16_SURROGATE_1_BASE = 0xD800;
    static constexpr unsigned UTF16_SURROGATE_2_BASE = 0xDC00;
    static constexpr unsigned UTF16_SURROGATE_MASK = 0x3FF;

    // A compressed writer puts a document on one line with no indentation; otherwise lines end
    // in "\n" and nested levels are indented by indentSize spaces.
    explicit json_writer(std::ostream& output, bool compressed = true);
    json_writer(const json_writer&) = delete;
    json_writer& operator=(const json_writer&) = delete;

    const char* lineEnd;
    int indentLevel = 0;
    bool compressed;
    int indentSize = 2;

    std::ostream& stream() { return output_; }

    void indent();
    void start_object();
    void end_object();
    void start_array();
    void end_array();

    // The text, decoded as UTF-8, as a JSON string literal. Throws std::invalid_argument
    // "Invalid UTF-8 character sequence" for text that is not UTF-8 (with enforceValidUtf8 also
    // for overlong forms); encoded surrogates and code points above U+10FFFF are always refused.
    void write(std::string_view text, bool enforceValidUtf8);
    void write_utf16_char(std::uint16_t value);
    [[noreturn]] void throw_encoding_error();
    // The low six bits of the continuation byte at pos, stepping past it; throws when there is
    // none.
    std::uint32_t continuation_byte(const char*& pos, const char* end);

    void write(json_time_point time);

    template <class T>
    void write(const T& value);

private:
    void write_raw(std::string_view text) { output_.write(text.data(), static_cast<std::streamsize>(text.size())); }
    void write_number(double value, int precision);
    void write_integer(long long value);
    void write_integer(unsigned long long value);
    template <class T>
    void write_sequence(const std::vector<T>& values);

    std::ostream& output_;
};

// Element types whose sequences are written on one line: "[ " and the elements joined by ",".
template <class T>
inline constexpr bool json_one_line_element = std::is_arithmetic_v<T>;

template <class T>
void json_writer::write_sequence(const std::vector<T>& values)
{
    if (values.empty())
    {
        write_raw("[ ]");
        return;
    }
    if constexpr (json_one_line_element<T>)
    {
        write_raw("[ ");
        bool first = true;
        for (const T& v : values)
        {
            if (!first)
                write_raw(",");
            first = false;
            write(v);
        }
        write_raw("]");
    }
    else
    {
        write_raw("[");
        write_raw(lineEnd);
        indentLevel += indentSize;
        const std::size_t count = values.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            indent();
            write(values[i]);
            if (i + 1 < count)
            {
                write_raw(",");
                write_raw(lineEnd);
            }
        }
        indentLevel -= indentSize;
        write_raw(lineEnd);
        indent();
        write_raw("]");
    }
}

template <class T>
void json_writer::write(const T& value)
{
    if constexpr (json_record<T>)
    {
        start_object();
        T::jmap.write_members(this, &value);
        end_object();
    }
    else if constexpr (std::is_base_of_v<JsonSerializable, T>)
    {
        value.write_json(*this);
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        write_raw(value ? "true" : "false");
    }
    else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
                       std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t> ||
                       std::is_same_v<T, wchar_t>)
    {
        static_assert(!sizeof(T), "character types are not JSON values; use an integer or a string");
    }
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    {
        write_integer(static_cast<long long>(value));
    }
    else if constexpr (std::is_integral_v<T>)
    {
        write_integer(static_cast<unsigned long long>(value));
    }
    else if constexpr (std::is_same_v<T, double>)
    {
        output_.precision(17);
        write_number(value, 17);
    }
    else if constexpr (std::is_same_v<T, float>)
    {
        output_.precision(9);
        write_number(static_cast<double>(value), 9);
    }
    else if constexpr (std::is_same_v<T, json_time_point>)
    {
        write(json_time_point(value));
    }
    else if constexpr (is_json_vector<T>::value)
    {
        write_sequence(value);
    }
    else if constexpr (std::is_convertible_v<const T&, std::string_view>)
    {
        // Text is written up to its first zero byte.
        const std::string_view text(value);
        write(text.substr(0, text.find('\0')), true);
    }
    else
    {
        static_assert(!sizeof(T), "no JSON writing for this type");
    }
}

}  // namespace marlune
