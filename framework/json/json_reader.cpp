/*
 * Reads JSON text byte by byte with a single byte of lookahead: peek looks, get consumes, and a
 * negative result means the end. Reads of strings, words and numbers skip leading whitespace and
 * comments themselves, while skip_property picks a skip function by the first byte and recurses
 * through skip_container. Number text is gathered in number_ and then converted, so the next
 * number overwrites it. Malformed text ends in JsonException, through throw_format_error with the
 * following input as context or throw_invalid_format without it; a failed read does not put bytes
 * back.
 */
#include "framework/json/json_reader.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace marlune {

namespace {

bool IsLetter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}
bool IsWhitespace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether a decimal text that std::from_chars found out of range is too large (true) or too
// small (false): the sign of the decimal exponent of its first significant digit decides, as
// out-of-range values lie beyond 1e38 or below 1e-38 for every floating-point type.
bool IsTooLarge(const char* first, const char* last)
{
    // Becomes the decimal exponent of the first significant digit: 12345e400 gives 4 + 400 = 404,
    // too large; 0.002e-400 gives -3 - 400 = -403, too small.
    long long magnitude = 0;
    bool found = false;
    bool point = false;
    long long integerDigits = 0;
    long long fractionIndex = 0;
    const char* p = first;
    if (p != last && *p == '-')
        ++p;
    for (; p != last && *p != 'e' && *p != 'E'; ++p)
    {
        if (*p == '.')
        {
            point = true;
            continue;
        }
        if (!point)
            ++integerDigits;
        else
            ++fractionIndex;
        if (!found && *p != '0')
        {
            found = true;
            magnitude = point ? -fractionIndex : integerDigits;  // integer digits: fixed below
        }
    }
    if (!found)
        return false;
    // For a first digit before the point, magnitude held its position from the left; here it
    // becomes the number of digits after it, 5 - 1 = 4 for 12345.
    if (magnitude > 0)
        magnitude = integerDigits - magnitude;  // digits after the first significant one
    if (p != last)
    {
        ++p;  // the exponent marker
        const bool negative = p != last && *p == '-';
        // std::from_chars accepts no plus sign for integers, so the sign is stepped over and
        // applied afterwards.
        if (p != last && (*p == '+' || *p == '-'))
            ++p;
        long long exponent = 0;
        const auto [end, error] = std::from_chars(p, last, exponent);
        // An exponent that does not fit long long outweighs the digits, so its sign alone decides.
        if (error == std::errc::result_out_of_range)
            return !negative;
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude >= 0;
}

// Decimal text to double or float, exactly rounded and independent of any locale. A value too
// large for the type fails; a value too small for it becomes zero, as the standard stream
// extraction does.
template <class T>
bool ToFloating(const char* first, const char* last, T* value)
{
    // Parsing straight into T rounds once; going through double would round a float twice.
    T result{};
    const auto [end, error] = std::from_chars(first, last, result, std::chars_format::general);
    if (end != last)
        return false;
    if (error == std::errc())
    {
        *value = result;
        return true;
    }
    // Past this test the value is too small for T: -1e-400 becomes -0.0, keeping its sign.
    if (error != std::errc::result_out_of_range || IsTooLarge(first, last))
        return false;
    *value = *first == '-' ? -T(0) : T(0);
    return true;
}

}  // namespace

json_reader::json_reader(std::istream& input, bool allowNaN) : allowNaN(allowNaN), input_(input), buffer_(input.rdbuf())
{}

json_reader::nesting::nesting(json_reader& reader) : reader_(reader)
{
    // The test comes before the increment: a constructor that throws gets no destructor call, so a
    // refused level must not be counted.
    if (reader_.depth_ >= kMaxDepth)
        reader_.throw_format_error("Nesting deeper than 1000 levels");
    ++reader_.depth_;
}

void json_reader::skip_whitespace()
{
    for (;;)
    {
        const int c = peek();
        if (c < 0)
            return;
        if (IsWhitespace(c))
        {
            get();
            continue;
        }
        if (c != '/')
            return;
        get();
        // One byte of lookahead cannot tell a comment from a stray slash, so the slash is already
        // consumed when the error is raised.
        const int next = get();
        if (next == '/')
        {
            for (;;)
            {
                const int d = get();
                if (d < 0 || d == '\n' || d == '\r')
                    break;
            }
        }
        else if (next == '*')
        {
            skip_block_comment();
        }
        else
        {
            throw_format_error("Invalid file format");
        }
    }
}

void json_reader::skip_block_comment()
{
    // Opening slash-asterisk already consumed. Pairs do not overlap: after one is recognised the
    // next pair starts with the following byte.
    long depth = 1;
    int previous = -1;
    for (;;)
    {
        const int c = get();
        if (c < 0)
            throw_format_error("Unexpected end of file");
        // Comments nest, so an inner opening needs its own closing. Resetting previous keeps a
        // byte from serving in two pairs: in asterisk, slash, asterisk the slash closes one level
        // and does not open another.
        if (previous == '/' && c == '*')
        {
            ++depth;
            previous = -1;
        }
        else if (previous == '*' && c == '/')
        {
            if (--depth == 0)
                return;
            previous = -1;
        }
        else
        {
            previous = c;
        }
    }
}

// Consumes trailing whitespace and comments, and throws when such a comment is malformed.
bool json_reader::is_complete()
{
    skip_whitespace();
    return peek() < 0;
}

void json_reader::read_object_start()
{
    skip_whitespace();
    if (peek() != '{')
        throw_format_error("Invalid file format");
    get();
}

void json_reader::consume(char expected)
{
    skip_whitespace();
    const int c = get();
    if (c < 0)
        throw_format_error("Unexpected end of file");
    // Compared as unsigned char, since bytes arrive as non-negative values and char may be signed.
    if (c != static_cast<unsigned char>(expected))
    {
        const char message[] = {'E', 'x', 'p', 'e', 'c', 't', 'i', 'n', 'g', ' ', '\'', expected, '\'', '\0'};
        throw_format_error(message);
    }
}

void json_reader::consumeToken(const char* token, const char* message)
{
    skip_whitespace();
    for (const char* p = token; *p != '\0'; ++p)
    {
        const int c = get();
        if (c != static_cast<unsigned char>(*p))
            throw_format_error(message);
    }
}

std::string json_reader::readToken()
{
    skip_whitespace();
    std::string token;
    while (IsLetter(peek()))
        token.push_back(static_cast<char>(get()));
    return token;
}

// Copies at most capacity letters into head, without a terminator, but counts the whole word.
// Callers compare the length first, so nullx with length 5 fails although its first four letters
// match.
int json_reader::read_word(char* head, int capacity)
{
    skip_whitespace();
    int count = 0;
    while (IsLetter(peek()))
    {
        const int c = get();
        if (count < capacity)
            head[count] = static_cast<char>(c);
        if (count < std::numeric_limits<int>::max())
            ++count;
    }
    return count;
}

void json_reader::read_null()
{
    char word[4];
    const int length = read_word(word, 4);
    if (length != 4 || std::memcmp(word, "null", 4) != 0)
        throw_format_error("Format error. Expecting 'null'.");
}

bool json_reader::read_boolean()
{
    char word[5];
    const int length = read_word(word, 5);
    if (length == 4 && std::memcmp(word, "true", 4) == 0)
        return true;
    if (length == 5 && std::memcmp(word, "false", 5) == 0)
        return false;
    // No return is needed after this: throw_format_error leaves by exception on every path.
    throw_format_error("Format error. Expectiong 'true' or 'false'");
}

int json_reader::read_hex()
{
    const int c = get();
    if (c < 0)
        throw_format_error("Unexpected end of file");
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    throw_format_error("Invalid \\u escape character");
}

std::uint16_t json_reader::read_u_escape()
{
    unsigned value = 0;
    // The first digit ends up highest: 00e9 gives 0xE9.
    for (int i = 0; i < 4; ++i)
        value = (value << 4) | static_cast<unsigned>(read_hex());
    return static_cast<std::uint16_t>(value);
}

// Writes one to four bytes by range; in the longer forms the lead byte carries the top bits and
// the following bytes six bits each. 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC and 0x1F600
// becomes F0 9F 98 80.
void json_reader::append_utf8(std::string& text, std::uint32_t codePoint)
{
    if (codePoint < 0x80)
    {
        text.push_back(static_cast<char>(codePoint));
    }
    else if (codePoint < 0x800)
    {
        text.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
    else if (codePoint < 0x10000)
    {
        text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
    else
    {
        text.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Accepts double or single quotes; the other kind is ordinary text inside. A doubled delimiter
// stands for one such character, so 'it''s' reads as it's. Bytes outside escapes are copied as
// they are, without a UTF-8 check.
std::string json_reader::read_string()
{
    skip_whitespace();
    const int delimiter = get();
    if (delimiter < 0)
        throw_format_error("Unexpected end of file");
    if (delimiter != '"' && delimiter != '\'')
        throw_format_error("Invalid file format");

    std::string text;
    for (;;)
    {
        const int c = get();
        if (c < 0)
            throw_format_error("Unexpected end of file");
        if (c == delimiter)
        {
            if (peek() != delimiter)
                return text;
            get();
            text.push_back(static_cast<char>(c));
            continue;
        }
        if (c != '\\')
        {
            text.push_back(static_cast<char>(c));
            continue;
        }
        const int escaped = get();
        switch (escaped)
        {
        case -1: throw_format_error("Unexpected end of file");
        case 'b': text.push_back('\b'); break;
        case 'f': text.push_back('\f'); break;
        case 'n': text.push_back('\n'); break;
        case 'r': text.push_back('\r'); break;
        case 't': text.push_back('\t'); break;
        case 'u': {
            const unsigned v = read_u_escape();
            // A first surrogate needs a second escape to complete it; other units are encoded as
            // they stand.
            if (v < UTF16_SURROGATE_1_BASE || v > UTF16_SURROGATE_1_BASE + UTF16_SURROGATE_MASK)
            {
                append_utf8(text, v);
                break;
            }
            for (const int expected : {'\\', 'u'})
            {
                const int e = get();
                if (e < 0)
                    throw_format_error("Unexpected end of file");
                if (e != expected)
                    throw_format_error("Invalid UTF16 surrogate pair");
            }
            const unsigned w = read_u_escape();
            if (w < UTF16_SURROGATE_2_BASE || w > UTF16_SURROGATE_2_BASE + UTF16_SURROGATE_MASK)
                throw_format_error("Invalid UTF16 surrogate pair");
            // D83D followed by DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
            append_utf8(text, ((v & UTF16_SURROGATE_MASK) << 10) + (w & UTF16_SURROGATE_MASK) + 0x10000);
            break;
        }
        // Quotes, backslash and slash stand for themselves after a backslash, and so does an
        // unknown letter: \q gives q.
        default: text.push_back(static_cast<char>(escaped)); break;
        }
    }
}

// Passes over one value of whatever kind without storing it. The first byte is peeked, not
// consumed, because the chosen function reads the value from its start.
void json_reader::skip_property()
{
    skip_whitespace();
    const int c = peek();
    switch (c)
    {
    case '"': skip_string(); break;
    case '[': skip_array(); break;
    case 't':
    case 'f': read_boolean(); break;
    case 'n': read_null(); break;
    case '{': skip_object(); break;
    case -1: throw_format_error("Premature end of file.");
    default: skip_number(); break;
    }
}

void json_reader::skip_string()
{
    consume('"');
    for (;;)
    {
        const int c = get();
        if (c < 0)
            throw_format_error("Unexpected end of file");
        if (c == '\\')
        {
            if (get() < 0)
                throw_format_error("Unexpected end of file");
        }
        else if (c == '"')
        {
            // The string ends at its closing quote: a following string is a value of its own (a
            // member name, when the commas between members are left out).
            return;
        }
    }
}

void json_reader::skip_number()
{
    skip_whitespace();
    if (peek() == '-')
        get();
    if (allowNaN)
    {
        // The non-finite tokens the writer produces are numbers too.
        if (peek() == 'N')
        {
            consumeToken("NaN", "Expecting a number.");
            return;
        }
        if (peek() == 'I')
        {
            consumeToken("Infinity", "Expecting a number.");
            return;
        }
    }
    if (!IsDigit(peek()))
        throw_format_error("Expecting a number.");
    while (IsDigit(peek()))
        get();
    if (peek() == '.')
    {
        get();
        while (IsDigit(peek()))
            get();
    }
    if (peek() == 'e' || peek() == 'E')
    {
        get();
        if (peek() == '+' || peek() == '-')
            get();
        while (IsDigit(peek()))
            get();
    }
}

void json_reader::skip_array()
{
    skip_container('[', ']', false);
}

void json_reader::skip_object()
{
    skip_container('{', '}', true);
}

void json_reader::skip_container(char open, char close, bool named)
{
    // Held for the whole loop; the depth limit bounds the mutual recursion with skip_property,
    // which would otherwise use stack for as long as the input nests.
    nesting level(*this);
    consume(open);
    for (;;)
    {
        skip_whitespace();
        const int c = peek();
        if (c < 0)
            throw_format_error("Premature end of file.");
        // Tested before a value is read, so empty containers and a trailing comma are accepted.
        if (c == close)
        {
            get();
            return;
        }
        if (named)
        {
            skip_string();
            consume(':');
        }
        skip_property();
        skip_whitespace();
        // The comma is optional: [1 2] passes like [1, 2].
        if (peek() == ',')
            get();
    }
}

void json_reader::throw_format_error(const char* message)
{
    std::string text = message;
    text += ", near: '";
    if (!buildingContext_)
    {
        // A malformed comment right after the failure point reports its own error instead. That
        // error's context skips plain whitespace only, so the reporting cannot recurse further.
        struct Flag
        {
            bool& flag;
            explicit Flag(bool& f) : flag(f) { flag = true; }
            ~Flag() { flag = false; }
        } building(buildingContext_);
        // If this throws, the destructor of building clears the flag during unwinding, so a later
        // error gets its full context again.
        skip_whitespace();
    }
    else
    {
        while (IsWhitespace(peek()))
            get();
    }
    if (peek() < 0)
    {
        text += "<eof>";
    }
    else
    {
        // Takes up to 40 bytes from the input itself, so the reader is left beyond the failure
        // point. Line breaks are spelt out to keep the message on one line.
        for (int i = 0; i < 40; ++i)
        {
            const int c = get();
            if (c < 0)
                break;
            if (c == '\r')
                text += "\\r";
            else if (c == '\n')
                text += "\\n";
            else
                text.push_back(static_cast<char>(c));
        }
    }
    text += "'.";
    throw JsonException(text);
}

void json_reader::throw_invalid_format()
{
    throw JsonException("Invalid format.");
}

// Takes the byte already seen by peek, stores it and then consumes it. The length limit keeps an
// endless run of digits from growing number_ without bound.
void json_reader::append_number_byte(int c)
{
    if (number_.size() >= kMaxNumberLength)
        throw_invalid_format();
    number_.push_back(static_cast<char>(c));
    get();
}

void json_reader::skip_number_space()
{
    // The stream's own number extraction passes over every C whitespace byte, form feed and
    // vertical tab included; numbers keep accepting them.
    for (int c = peek(); IsWhitespace(c) || c == '\f' || c == '\v'; c = peek())
        get();
}

std::string_view json_reader::scan_integer_text()
{
    skip_number_space();
    number_.clear();
    int c = peek();
    if (c == '+')
    {
        get();
    }
    else if (c == '-')
    {
        append_number_byte(c);
    }
    // A sign alone is not a number: without a digit past this position the text is refused.
    const std::size_t digitsStart = number_.size();
    while (IsDigit(c = peek()))
        append_number_byte(c);
    if (number_.size() == digitsStart)
        throw_invalid_format();
    // A view into number_, good until the next number is scanned. In 12.5 the scan stops after 12
    // and leaves the rest unread.
    return number_;
}

// Returns true with the number's text in number_, or false with the value in special when a
// non-finite word was read. std::from_chars takes no leading plus sign, so that sign is consumed
// but not stored.
bool json_reader::scan_float_text(double* special)
{
    skip_number_space();
    number_.clear();
    int c = peek();
    bool negative = false;
    if (c == '+')
    {
        get();
    }
    else if (c == '-')
    {
        negative = true;
        append_number_byte(c);
    }
    if (allowNaN)
    {
        c = peek();
        if (c == 'N' && !negative && number_.empty())
        {
            consumeToken("NaN", "Expecting a number.");
            *special = std::numeric_limits<double>::quiet_NaN();
            return false;
        }
        if (c == 'I' && number_.size() == (negative ? 1u : 0u))
        {
            consumeToken("Infinity", "Expecting a number.");
            *special = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            return false;
        }
    }
    // Digits on either side of the point will do: .5 and 5. are accepted, a lone point or sign is
    // not.
    bool mantissa = false;
    while (IsDigit(c = peek()))
    {
        append_number_byte(c);
        mantissa = true;
    }
    if (c == '.')
    {
        append_number_byte(c);
        while (IsDigit(c = peek()))
        {
            append_number_byte(c);
            mantissa = true;
        }
    }
    if (!mantissa)
        throw_invalid_format();
    if (c == 'e' || c == 'E')
    {
        append_number_byte(c);
        c = peek();
        if (c == '+' || c == '-')
            append_number_byte(c);
        // An exponent marker needs at least one digit, so 1e and 1e+ are refused.
        bool exponent = false;
        while (IsDigit(c = peek()))
        {
            append_number_byte(c);
            exponent = true;
        }
        if (!exponent)
            throw_invalid_format();
    }
    return true;
}

// skip_whitespace passes over comments, which scan_float_text does not. The target changes when
// the read succeeds; on an exception it keeps its old value.
void json_reader::read_number(double* target)
{
    skip_whitespace();
    double special = 0;
    if (!scan_float_text(&special))
    {
        *target = special;
        return;
    }
    if (!ToFloating(number_.data(), number_.data() + number_.size(), target))
        throw_invalid_format();
}

// A separate overload so that ToFloating converts to float directly and a value beyond float's
// range, such as 1e39, is refused.
void json_reader::read_number(float* target)
{
    skip_whitespace();
    double special = 0;
    if (!scan_float_text(&special))
    {
        *target = static_cast<float>(special);
        return;
    }
    if (!ToFloating(number_.data(), number_.data() + number_.size(), target))
        throw_invalid_format();
}

// Text that is not a valid time raises plain std::runtime_error from ISO8601ToTimePoint, not
// JsonException.
void json_reader::read_time_point(json_time_point* target)
{
    skip_whitespace();
    *target = ISO8601ToTimePoint(read_string());
}

}  // namespace marlune
