/*
 * Checks the exact path text SvgPathWriter produces. The parameterised cases each draw into a new
 * writer and settle two things: when LineTo shortens to H or V, and how numbers are formatted. The
 * tests after them need steps outside that pattern: reading the text midway through drawing, and
 * writing under a changed global locale.
 */
#include "framework/util/SvgPathWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <locale>
#include <string>

namespace {

using vorn::SvgPathWriter;

struct PathCase
{
    // Shown in failure output through PrintTo; the test names use the index instead.
    const char* what;
    std::function<void(SvgPathWriter&)> draw;
    std::string expected;
};

void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << c.what;
}

class SvgPathWriterTest : public testing::TestWithParam<PathCase>
{};

TEST_P(SvgPathWriterTest, WritesExpectedPathData)
{
    // A new writer for every case, so neither precision nor the last point carries over.
    SvgPathWriter writer;
    GetParam().draw(writer);
    EXPECT_EQ(writer.String(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SvgPathWriterTest,
                         testing::Values(PathCase{"new writer", [](SvgPathWriter&) {}, ""},
                                         PathCase{"horizontal, vertical, general, close",
                                                  [](SvgPathWriter& w) {
                                                      w.SetPrecision(6);
                                                      w.MoveTo(0, 0);
                                                      // From (0,0) only x changes, giving H10; the next
                                                      // line changes only y, giving V5; the third changes
                                                      // both and needs L.
                                                      w.LineTo(10, 0);
                                                      w.LineTo(10, 5);
                                                      w.LineTo(3, 7);
                                                      w.Close();
                                                  },
                                                  "M0,0H10V5L3,7Z"},
                                         PathCase{"line to the last point is vertical",
                                                  [](SvgPathWriter& w) {
                                                      w.MoveTo(2, 3);
                                                      // Both coordinates match here, so the result shows
                                                      // that an equal x, which gives V, takes precedence
                                                      // over an equal y, which would give H.
                                                      w.LineTo(2, 3);
                                                  },
                                                  "M2,3V3"},
                                         PathCase{"comparison is exact",
                                                  [](SvgPathWriter& w) {
                                                      w.MoveTo(1, 1);
                                                      // At the default six digits this x prints as 1, yet
                                                      // it is not equal to the previous 1. The writer
                                                      // compares the values, not their printed form, so it
                                                      // writes L1,2 and not V2.
                                                      w.LineTo(1.0000001, 2);
                                                  },
                                                  "M1,1L1,2"},
                                         PathCase{"comparison is against the latest point, MoveTo included",
                                                  [](SvgPathWriter& w) {
                                                      w.MoveTo(0, 0);
                                                      w.LineTo(5, 5);
                                                      w.MoveTo(8, 1);
                                                      // The y matches the MoveTo point (8,1), hence H9.
                                                      // Measured against the earlier (5,5) it would have
                                                      // been L9,1.
                                                      w.LineTo(9, 1);
                                                      w.LineTo(9, -4.5);
                                                  },
                                                  "M0,0L5,5M8,1H9V-4.5"},
                                         PathCase{"precision 3",
                                                  [](SvgPathWriter& w) {
                                                      // Precision counts significant digits, not decimals:
                                                      // 1234.5 has four digits before the point, so three
                                                      // digits force the exponent form 1.23e+03.
                                                      w.SetPrecision(3);
                                                      w.MoveTo(1.23456, 1234.5);
                                                  },
                                                  "M1.23,1.23e+03"},
                                         PathCase{"precision applies from then on",
                                                  [](SvgPathWriter& w) {
                                                      w.MoveTo(3.14159265, 0);
                                                      // Text already written keeps its six digits. Leading
                                                      // zeros do not count, so 0.001234 becomes 0.0012.
                                                      w.SetPrecision(2);
                                                      w.LineTo(2.71828, 0.001234);
                                                  },
                                                  "M3.14159,0L2.7,0.0012"},
                                         PathCase{"tiny and negative numbers",
                                                  [](SvgPathWriter& w) {
                                                      w.MoveTo(-0.5, 1e-9);
                                                      // The equal x of -0.5 selects V, so only y is
                                                      // written, with its sign and exponent.
                                                      w.LineTo(-0.5, -1e20);
                                                  },
                                                  "M-0.5,1e-09V-1e+20"},
                                         PathCase{"line before any move writes the full command",
                                                  [](SvgPathWriter& w) { w.LineTo(0, 0); }, "L0,0"}),
                         [](const testing::TestParamInfo<PathCase>& info) {
                             // Test names may hold only letters, digits and underscores, which
                             // rules out descriptions with spaces and commas.
                             return "Case" + std::to_string(info.index);
                         });

TEST(SvgPathWriter, StringDoesNotConsumeTheText)
{
    SvgPathWriter writer;
    writer.MoveTo(1, 2);
    const std::string first = writer.String();
    EXPECT_EQ(writer.String(), first);
    // Still compared with (1,2), so H4 shows that String() leaves the last point alone too.
    writer.LineTo(4, 2);
    EXPECT_EQ(writer.String(), "M1,2H4");
}

// A thousands-grouping, comma-decimal global locale must not leak into path data.
struct GermanStyle : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: 12345.5 would come out as 12.345,5 under this locale.
    std::string do_grouping() const override { return "\3"; }
};

TEST(SvgPathWriter, IgnoresTheGlobalLocale)
{
    // The locale owns the facet and deletes it. The writer is constructed after this line because
    // standard streams take up the global locale when they are created.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GermanStyle));
    SvgPathWriter writer;
    writer.SetPrecision(8);
    writer.MoveTo(12345.5, 2);
    // Restored before the check, so the changed locale does not reach the comparison or later
    // tests.
    std::locale::global(previous);
    EXPECT_EQ(writer.String(), "M12345.5,2");
}

}  // namespace
