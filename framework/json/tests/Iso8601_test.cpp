// Time points to ISO 8601 UTC text and back.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/json/tests/JsonTestSupport.h"

namespace marlune {
namespace {

// Either part may be negative. The product must fit a 64-bit nanosecond count; the largest value
// used here, 9000000000 seconds, gives 9.0e18, just under the limit of about 9.22e18.
json_time_point Seconds(long long seconds, long long nanoseconds = 0)
{
    return json_time_point(std::chrono::nanoseconds(seconds * 1000000000 + nanoseconds));
}

// Catches only std::runtime_error, so an exception of an unrelated type escapes and fails the
// test. The marker returned on success matches none of the expected messages.
std::string ErrorOf(const std::string& text)
{
    try
    {
        ISO8601ToTimePoint(text);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "(no error)";
}

TEST(Iso8601, ToText)
{
    EXPECT_EQ(timePointToISO8601(Seconds(1, 900000000)), "1970-01-01T00:00:01Z");
    EXPECT_EQ(timePointToISO8601(Seconds(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(timePointToISO8601(Seconds(1709210096)), "2024-02-29T12:34:56Z");
    EXPECT_EQ(timePointToISO8601(Seconds(-1)), "1969-12-31T23:59:59Z");
    // Minus 1.9 seconds drops its fraction to give -1; rounding down would give -2 and the text
    // 23:59:58.
    EXPECT_EQ(timePointToISO8601(Seconds(0, -1900000000)), "1969-12-31T23:59:59Z");  // towards zero
    EXPECT_EQ(timePointToISO8601(Seconds(951782400)), "2000-02-29T00:00:00Z");
    EXPECT_EQ(timePointToISO8601(Seconds(4102444799)), "2099-12-31T23:59:59Z");
}

TEST(Iso8601, FromText)
{
    // The .789 is accepted but dropped.
    EXPECT_EQ(ISO8601ToTimePoint("2024-02-29T12:34:56.789Z"), Seconds(1709210096));
    // Empty text gives the epoch instead of an error.
    EXPECT_EQ(ISO8601ToTimePoint(""), Seconds(0));
    EXPECT_EQ(ISO8601ToTimePoint("1970-01-01T00:00:00Z"), Seconds(0));
    // Fields may have a single digit; 2 January is one day, 86400 seconds, after the epoch.
    EXPECT_EQ(ISO8601ToTimePoint("1970-1-2T3:4:5Z"), Seconds(86400 + 3 * 3600 + 4 * 60 + 5));
    // An instant before the epoch is as valid as any other.
    EXPECT_EQ(ISO8601ToTimePoint("1969-12-31T23:59:59Z"), Seconds(-1));
    // 70 years with 17 leap days are 25567 days, times 86400 seconds.
    EXPECT_EQ(ISO8601ToTimePoint("1900-01-01T00:00:00Z"), Seconds(-2208988800));
    // Days past the month's end roll over, as the C library's calendar conversion does.
    EXPECT_EQ(ISO8601ToTimePoint("2023-02-29T00:00:00Z"), ISO8601ToTimePoint("2023-03-01T00:00:00Z"));
}

TEST(Iso8601, Errors)
{
    // Messages are compared in full, so a change of wording in the converter must be made here
    // too.
    const std::string zone = "Time string is not in UTC Z timezone. Time-zones are not supported.";
    const std::string parse = "Failed to parse ISO 8601 time string.";
    const std::string convert = "Failed to conver ISO 8601 time string.";
    EXPECT_EQ(ErrorOf("2024-02-29T12:34:56+01:00"), zone);
    EXPECT_EQ(ErrorOf("2024-02-29T12:34:56z"), zone);
    // The zone check passes on the final Z, and parsing then fails because nothing precedes it.
    EXPECT_EQ(ErrorOf("Z"), parse);
    EXPECT_EQ(ErrorOf("2024-13-01T00:00:00Z"), parse);
    EXPECT_EQ(ErrorOf("2024-02-29 12:34:56Z"), parse);
    EXPECT_EQ(ErrorOf("2024-02-29T24:00:00Z"), parse);
    EXPECT_EQ(ErrorOf("2024-02-29T12:34Z"), parse);
    // Outside the nanosecond count's range (about 1677 to 2262).
    EXPECT_EQ(ErrorOf("2300-01-01T00:00:00Z"), convert);
    EXPECT_EQ(ErrorOf("1600-01-01T00:00:00Z"), convert);
}

TEST(Iso8601, RoundTripAcrossTheRange)
{
    // Runs from about 1779 to 2255, inside the nanosecond range. The step is not a whole number of
    // days, so the time of day changes along with the date.
    for (long long s = -6000000000LL; s <= 9000000000LL; s += 123456789LL)
        EXPECT_EQ(ISO8601ToTimePoint(timePointToISO8601(Seconds(s))), Seconds(s)) << s;
}

TEST(Iso8601, ConvertsOnSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed; the counts are read only after
    // every join.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([t, &failures] {
            for (long long i = 0; i < 20000; ++i)
            {
                // The threads start at different instants, so a result buffer shared between them
                // would show up as a mismatch. The largest value, about 5.7e9 seconds, still fits.
                const long long s = (t + 1) * 1000000007LL + i * 86399;
                if (ISO8601ToTimePoint(timePointToISO8601(Seconds(s))) != Seconds(s))
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(Iso8601, WrittenAsAJsonString)
{
    EXPECT_EQ(test::WriteOf(Seconds(1709210096)), "\"2024-02-29T12:34:56Z\"");
}

}  // namespace
}  // namespace marlune
