/*
 * Converts between a nanosecond count since the epoch and UTC calendar text. Writing splits the
 * count into whole seconds, days and second of day, then CivilFromDays turns the days into a date.
 * Reading walks the text with ReadField and ReadLiteral, which share one position, and
 * DaysFromCivil turns the date back into days. The two calendar functions are inverses and work in
 * plain integers.
 */
#include "framework/json/Iso8601.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace marlune {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date; days past the month's end roll over into
// the next month, as the C library's calendar conversion does.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // The year is counted from March, so a leap day is the last day of its year: 2024-02-29
    // belongs to year 2023 here.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero; subtracting 399 first makes it round down, so yearOfEra
    // stays within 0 to 399 for negative years too.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 2024-02-29 the era is 5 and dayOfEra is 8765, giving 730485 + 8765 - 719468 = 19782.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate
{
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate CivilFromDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Taking out the leap days first keeps a leap day in its own year: day 8765 gives (8765 - 6) /
    // 365 = 23, where 8765 / 365 would give 24.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Up to maxDigits decimal digits into value; false when there is none or it is out of range.
bool ReadField(const std::string& text, std::size_t& pos, int maxDigits, int low, int high, int* value)
{
    int result = 0;
    int digits = 0;
    while (digits < maxDigits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    {
        result = result * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    if (digits == 0 || result < low || result > high)
        return false;
    *value = result;
    return true;
}

bool ReadLiteral(const std::string& text, std::size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

}  // namespace

std::string timePointToISO8601(json_time_point time)
{
    const std::int64_t seconds = time.time_since_epoch().count() / 1000000000;  // towards zero
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    // One second before the epoch gives day 0 and second -1, which becomes second 86399 of day -1,
    // that is 23:59:59.
    if (secondOfDay < 0)
    {
        secondOfDay += 86400;
        --days;
    }
    const CivilDate date = CivilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(date.year), date.month,
                  date.day, static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return text;
}

json_time_point ISO8601ToTimePoint(const std::string& text)
{
    if (text.empty())
        return json_time_point(std::chrono::nanoseconds(0));
    if (text.back() != 'Z')
        throw std::runtime_error("Time string is not in UTC Z timezone. Time-zones are not supported.");

    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The chain stops at the first mismatch. Fields may be shorter than their maximum, so
    // 2024-2-9T1:2:3Z parses.
    const bool parsed = ReadField(text, pos, 4, 0, 9999, &year) && ReadLiteral(text, pos, '-') &&
                        ReadField(text, pos, 2, 1, 12, &month) && ReadLiteral(text, pos, '-') &&
                        ReadField(text, pos, 2, 1, 31, &day) && ReadLiteral(text, pos, 'T') &&
                        ReadField(text, pos, 2, 0, 23, &hour) && ReadLiteral(text, pos, ':') &&
                        ReadField(text, pos, 2, 0, 59, &minute) && ReadLiteral(text, pos, ':') &&
                        ReadField(text, pos, 2, 0, 60, &second);
    if (!parsed)
        throw std::runtime_error("Failed to parse ISO 8601 time string.");

    // A second of 60 carries over: 23:59:60 becomes midnight of the next day.
    const std::int64_t seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                                 hour * 3600 + minute * 60 + second;
    // Instants before 1970 are valid; only those outside the nanosecond count's range are not.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000;
    // kLimit is 9223372036, so the multiplication by 1000000000 below cannot overflow.
    if (seconds > kLimit || seconds < -kLimit)
        throw std::runtime_error("Failed to conver ISO 8601 time string.");
    return json_time_point(std::chrono::nanoseconds(seconds * 1000000000));
}

}  // namespace marlune
