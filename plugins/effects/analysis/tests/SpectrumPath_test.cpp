// The analyser's path text: the exact strings of the empty and the flat
// curves, the level-to-height mapping and its number format, the edges, each
// column drawn at its loudest bin, the same text under a comma-decimal
// locale, and the longest text within the size the notify port is built for.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plugins/effects/analysis/SpectrumPath.h"

namespace vorn::analysis::test {
namespace {

constexpr double kRate = 48000;
constexpr std::uint64_t kN = 16384;
constexpr std::size_t kBins = kN / 2;

std::string Path(const std::vector<float>& db, double rate = kRate, float lowest = 10.0f, float highest = 22000.0f)
{
    std::string text;
    SpectrumPathText(text, db.data(), db.size(), rate, kN, lowest, highest);
    return text;
}

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The column a bin falls on, as the display computes it.
int Column(std::size_t bin, double rate = kRate, float lowest = 10.0f, float highest = 22000.0f)
{
    const float logMin = std::log(lowest);
    const float scale = 200.0f / (std::log(highest) - logMin);
    const auto f = static_cast<float>(static_cast<double>(bin) * rate / static_cast<double>(kN));
    return static_cast<int>((std::log(f) - logMin) * scale);
}

// The y text of the point at column x, or "" when there is none.
std::string YAt(const std::string& path, int x)
{
    const std::string key = " L" + std::to_string(x) + ",";
    const std::size_t at = path.find(key);
    if (at == std::string::npos)
        return "";
    const std::size_t begin = at + key.size();
    return path.substr(begin, path.find(' ', begin) - begin);
}

TEST(SpectrumPath, NoBinsToDrawGivesTheBareShape)
{
    EXPECT_EQ(Path({}), "M0,1000 L0,1000 L0,1000 L0,1000");
    EXPECT_EQ(Path({-10.0f}), "M0,1000 L0,1000 L0,1000 L0,1000");
}

TEST(SpectrumPath, AFlatCurveAtMinus40IsDrawnAtHeight500)
{
    const std::string path = Path(std::vector<float>(kBins, -40.0f));
    // Bins 1 to 3 fall left of the box (columns -31, -13, -3), bin 4 on column 4:
    // the left edge is interpolated on the way in.
    EXPECT_TRUE(StartsWith(path, "M0,1000 L0,500 L4,500 L9,500 L14,500 L18,500 ")) << path.substr(0, 80);
    EXPECT_TRUE(EndsWith(path, " L199,500 L200,500 L199,500 L199,1000 L0,1000")) << path.substr(path.size() - 80);
}

TEST(SpectrumPath, LevelsMapToHeightsInFourSignificantDigits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float db;
        const char* y;
    };
    const Case cases[] = {
        {-80.0f, "1000"},  {0.0f, "0"},     {-150.0f, "1875"}, {-200.0f, "1875"}, {-30.5f, "381.2"},
        {-45.0f, "562.5"}, {10.0f, "-125"}, {nan, "1875"},     {inf, "1875"},     {-inf, "1875"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.db);
        // Column 9: the first column after the edge (4) is written as a whole number.
        EXPECT_EQ(YAt(Path(std::vector<float>(kBins, c.db)), 9), c.y);
    }
}

TEST(SpectrumPath, EachColumnIsDrawnAtItsLoudestBin)
{
    // A bin that is not the first of its column (near 1 kHz about 13 bins share one).
    std::size_t k = 341;
    while (Column(k - 1) != Column(k))
        ++k;
    std::vector<float> db(kBins, -100.0f);
    db[k] = 0.0f;
    const std::string path = Path(db);
    EXPECT_EQ(YAt(path, Column(k)), "0");
    EXPECT_EQ(YAt(path, Column(k) - 1), "1250");
    EXPECT_EQ(YAt(path, Column(k) + 1), "1250");
}

TEST(SpectrumPath, EdgePointsLieOnTheLineBetweenTheirNeighbours)
{
    // 5 dB more per bin up to bin 7: bin 3 (column -3, -65 dB, y 812.5) and
    // bin 4 (column 4, -60 dB, y 750) put the left edge 3/7 of the way along.
    std::vector<float> db(kBins, -80.0f);
    for (std::size_t i = 0; i < 8; ++i)
        db[i] = -80.0f + 5.0f * static_cast<float>(i);
    const std::string path = Path(db);
    const float t = 3.0f / 7.0f;
    const int edge = static_cast<int>(std::lround(812.0f * (1.0f - t) + t * 750.0f));
    EXPECT_EQ(edge, 785);
    EXPECT_TRUE(StartsWith(path, "M0,1000 L0,785 L4,750 ")) << path.substr(0, 60);
}

TEST(SpectrumPath, AHighestFrequencyAboveNyquistClosesAtTheLastBin)
{
    // 16 kHz: the bins end at 8 kHz, left of the right edge.
    const std::string path = Path(std::vector<float>(kBins, -40.0f), 16000.0, 10.0f, 22000.0f);
    const int last = Column(kBins - 1, 16000.0);
    ASSERT_LT(last, 199);
    EXPECT_EQ(path.find(" L200,"), std::string::npos);
    const std::string x = std::to_string(last);
    EXPECT_TRUE(EndsWith(path, " L" + x + ",500 L" + x + ",500 L" + x + ",1000 L0,1000"))
        << path.substr(path.size() - 60);
}

TEST(SpectrumPath, TheTextIsTheSameUnderACommaDecimalLocale)
{
    std::vector<float> db(kBins);
    for (std::size_t i = 0; i < kBins; ++i)
        db[i] = -90.0f + 60.0f * static_cast<float>(std::sin(static_cast<double>(i) * 0.37));
    const std::string plain = Path(db);
    ASSERT_NE(plain.find('.'), std::string::npos);
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    const std::string german = Path(db);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(german, plain);
}

TEST(SpectrumPath, TheLongestTextFitsTheSizeTheResponseIsBuiltFor)
{
    // Every column drawn, each height as long as the format makes it.
    const float tiny = 1000.0f / 12.5f - 80.0f + 1e-5f;  // y just below 0: "-9.537e-05"
    for (const float db : {tiny, 1000.0f, 1e30f, -79.99f})
    {
        SCOPED_TRACE(db);
        std::vector<float> values(kBins, db);
        for (std::size_t i = 0; i < kBins; i += 2)
            values[i] = -db;
        const std::string path = Path(values, 8000.0, 10.0f, 1000.0f);
        EXPECT_LE(path.size() + 1, kSpectrumPathMaxBytes);
    }
    std::string text;
    text.reserve(kSpectrumPathMaxBytes);
    const char* before = text.data();
    const std::vector<float> values(kBins, tiny);
    SpectrumPathText(text, values.data(), values.size(), 8000.0, kN, 10.0f, 1000.0f);
    EXPECT_EQ(text.data(), before) << "the text outgrew its reserved room";
}

}  // namespace
}  // namespace vorn::analysis::test
