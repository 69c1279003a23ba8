// Conversion between time points and their ISO 8601 UTC text, e.g. "2024-02-29T12:34:56Z".
#pragma once

#include <chrono>
#include <string>

namespace marlune {

using json_time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Whole seconds (the fraction is truncated towards zero) as year-month-dayThour:minute:secondZ.
// Thread-safe: no shared calendar storage is used.
std::string timePointToISO8601(json_time_point time);

// The reverse. An empty text is the epoch. Throws std::runtime_error when the text does not end in
// Z, does not start with a date and time, or names an instant outside the nanosecond range.
// Anything between the seconds and the final Z (a fraction, for example) is ignored.
json_time_point ISO8601ToTimePoint(const std::string& text);

}  // namespace marlune
