// Numbers in a model file's metadata texts ("-18.5", "12", "6 dBu"): the
// longest number at the start of the text, after leading white space, in the
// form a C program reads in the "C" locale (decimal or hexadecimal, a point as
// the decimal separator) whatever locale the host has set. Trailing text is
// ignored.
#pragma once

#include <string_view>

namespace vorn::nam_impl {

// [any] False, leaving `value` alone, when the text does not start with a
// number or the number is not finite in single precision (beyond the float
// range, an infinity or a NaN).
bool ParseMetadataNumber(std::string_view text, float& value);

}  // namespace vorn::nam_impl
