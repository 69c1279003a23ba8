// A lenient, hostile-input-safe JSON reader driven one operation at a time.
//
// Beyond standard JSON it accepts line and nested block comments, single-quoted strings (where a
// string is read directly), doubled delimiters inside strings, optional and trailing commas, and,
// when allowNaN is set, the tokens NaN, Infinity and -Infinity as numbers. Malformed text throws
// JsonException; nesting deeper than kMaxDepth objects and arrays is refused the same way, so no
// input can exhaust the stack.
//
// Numbers are read by the reader itself, not by the stream's locale facets: the result never
// depends on the global or the stream's locale.
//
// One reader reads one document on one thread. It reads the stream's buffer directly, so a caller
// may mix its own get/peek/>> on the same stream with the reader's operations.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/json/Iso8601.h"
#include "framework/json/JsonException.h"
#include "framework/json/JsonSerializable.h"

namespace marlune {

class json_map_base;

// A record type that declares a static member table `jmap` (see json_map.h).
template <class T>
concept json_record = requires
{
    T::jmap;
}
&&std::is_base_of_v<json_map_base, std::remove_cvref_t<decltype(T::jmap)>>;

class json_reader
{
public:
    static constexpr int kMaxDepth = 1000;                 // objects and arrays nested deeper are refused
    static constexpr std::size_t kMaxNumberLength = 4096;  // bytes of one number's text

    static constexpr unsigned UTF16_SURROGATE_1_BASE = 0xD800;
    static constexpr unsigned UTF16_SURROGATE_2_BASE = 0xDC00;
    static constexpr unsigned UTF16_SURROGATE_MASK = 0x3FF;

    explicit json_reader(std::istream& input, bool allowNaN = true);
    json_reader(const json_reader&) = delete;
    json_reader& operator=(const json_reader&) = delete;

    // When set, NaN, Infinity and -Infinity are numbers.
    bool allowNaN;

    std::istream& stream() { return input_; }

    // The next byte (0 to 255) without consuming it, or -1 at the end of input.
    int peek();
    // Consumes and returns the next byte (0 to 255), or -1 at the end of input.
    int get();

    void skip_whitespace();
    bool is_complete();
    void read_object_start();
    void consume(char expected);
    void consumeToken(const char* token, const char* message);
    std::string readToken();
    void read_null();
    bool read_boolean();
    std::string read_string();
    int read_hex();
    std::uint16_t read_u_escape();

    void skip_property();
    void skip_string();
    void skip_number();
    void skip_array();
    void skip_object();
    // Skips from `open` to its `close`: the elements, or with `named` the
    // members (a name, a colon and a value), each followed by an optional comma.
    void skip_container(char open, char close, bool named);

    [[noreturn]] void throw_format_error(const char* message);

    // Reads one value of the target's type. The target keeps its old value when reading fails
    // (records: the members read before the failure keep their new values).
    template <class T>
    void read(T* target);

    // Counts one level of object or array nesting for as long as it lives; a level past
    // kMaxDepth is a format error.
    class nesting
    {
    public:
        explicit nesting(json_reader& reader);
        ~nesting() { --reader_.depth_; }
        nesting(const nesting&) = delete;
        nesting& operator=(const nesting&) = delete;

    private:
        json_reader& reader_;
    };

private:
    template <class T>
    void read_integer(T* target);
    template <class T>
    void read_sequence(std::vector<T>* target);

    void read_number(double* target);
    void read_number(float* target);
    void read_time_point(json_time_point* target);
    // Collects an optional sign and decimal digits; the text has no '+'.
    std::string_view scan_integer_text();
    // Collects a decimal floating-point text; false when a non-finite token was read instead,
    // whose value is then in *special.
    bool scan_float_text(double* special);
    void skip_number_space();
    void append_number_byte(int c);
    [[noreturn]] static void throw_invalid_format();

    // Sets the stream's end-of-file flag, as the stream's own get and peek would, unless the
    // caller asked the stream to throw for it: the reader throws only JsonException.
    void mark_end()
    {
        if (!(input_.exceptions() & std::ios::eofbit))
            input_.setstate(std::ios::eofbit);
    }
    void skip_block_comment();
    void append_utf8(std::string& text, std::uint32_t codePoint);
    int read_word(char* head, int capacity);  // letters consumed; the first `capacity` kept

    std::istream& input_;
    std::streambuf* buffer_;
    int depth_ = 0;
    bool buildingContext_ = false;
    std::string number_;
};

inline int json_reader::peek()
{
    if (buffer_ != nullptr)
    {
        const auto c = buffer_->sgetc();
        if (c != std::char_traits<char>::eof())
            return static_cast<unsigned char>(c);
        mark_end();
    }
    return -1;
}

inline int json_reader::get()
{
    if (buffer_ != nullptr)
    {
        const auto c = buffer_->sbumpc();
        if (c != std::char_traits<char>::eof())
            return static_cast<unsigned char>(c);
        mark_end();
    }
    return -1;
}

template <class T>
void json_reader::read_integer(T* target)
{
    skip_whitespace();
    const std::string_view text = scan_integer_text();
    const char* first = text.data();
    const char* last = first + text.size();
    T value{};
    if constexpr (std::is_unsigned_v<T>)
    {
        if (*first == '-')
        {
            // A negative count would wrap round to a huge one: only minus zero is let through.
            ++first;
            for (const char* p = first; p != last; ++p)
                if (*p != '0')
                    throw_invalid_format();
            *target = 0;
            return;
        }
    }
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        throw_invalid_format();
    *target = value;
}

template <class T>
void json_reader::read_sequence(std::vector<T>* target)
{
    nesting level(*this);
    consume('[');
    std::vector<T> elements;
    for (;;)
    {
        skip_whitespace();
        if (peek() == ']')
        {
            get();
            *target = std::move(elements);
            return;
        }
        T element{};
        read(&element);
        elements.push_back(std::move(element));
        skip_whitespace();
        if (peek() == ',')
            get();
    }
}

template <class T>
struct is_json_vector : std::false_type
{};
template <class T>
struct is_json_vector<std::vector<T>> : std::true_type
{};

template <class T>
void json_reader::read(T* target)
{
    if constexpr (json_record<T>)
    {
        T::jmap.read_object(*this, target);
    }
    else if constexpr (std::is_base_of_v<JsonSerializable, T>)
    {
        target->read_json(*this);
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        skip_whitespace();
        *target = read_boolean();
    }
    else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
                       std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t> ||
                       std::is_same_v<T, wchar_t>)
    {
        static_assert(!sizeof(T), "character types are not JSON values; use an integer or a string");
    }
    else if constexpr (std::is_integral_v<T>)
    {
        read_integer(target);
    }
    else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>)
    {
        read_number(target);
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        skip_whitespace();
        *target = read_string();
    }
    else if constexpr (std::is_same_v<T, json_time_point>)
    {
        read_time_point(target);
    }
    else if constexpr (is_json_vector<T>::value)
    {
        read_sequence(target);
    }
    else
    {
        static_assert(!sizeof(T), "no JSON reading for this type");
    }
}

}  // namespace marlune
