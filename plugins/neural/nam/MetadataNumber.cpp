/*
 * Skips white space and takes one sign by hand, has std::from_chars read the magnitude, and
 * applies the sign last, writing `value` only on success.
 */
#include "plugins/neural/nam/MetadataNumber.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vorn::nam_impl {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool ParseMetadataNumber(std::string_view text, float& value)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    while (first < last && IsSpace(*first))
        ++first;
    bool negative = false;
    if (first < last && (*first == '+' || *first == '-'))
    {
        negative = *first == '-';
        ++first;
    }
    // std::from_chars accepts a minus itself, so without this check "--5" would read as 5.
    if (first == last || *first == '+' || *first == '-')
        return false;

    float v = 0.0f;
    std::from_chars_result r;
    if (last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X'))
    {
        // std::from_chars takes no "0x" prefix but would accept a minus after it; "0x-5" must read
        // as 0.
        const bool signAfterPrefix = last - first > 2 && (first[2] == '-' || first[2] == '+');
        r = signAfterPrefix ? std::from_chars_result{first + 2, std::errc::invalid_argument}
                            : std::from_chars(first + 2, last, v, std::chars_format::hex);
        // "0x" without hexadecimal digits reads as the 0 before the x.
        if (r.ec == std::errc::invalid_argument)
            r = std::from_chars(first, first + 1, v);
    }
    else
    {
        r = std::from_chars(first, last, v, std::chars_format::general);
    }
    // "inf" and "nan" parse without an error, hence the finiteness test; "1e50" already fails as
    // out of range.
    if (r.ec != std::errc{} || !std::isfinite(v))
        return false;
    value = negative ? -v : v;
    return true;
}

}  // namespace vorn::nam_impl
