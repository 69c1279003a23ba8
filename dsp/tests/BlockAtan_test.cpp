// The block arctangent against the library's, over every fold it makes (|x|
// below tan(pi/8), up to 1 / tan(pi/8), above it, huge, zero and both signs),
// in place and with a block length that leaves a partial group of lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsp/BlockAtan.h"

namespace {

TEST(BlockAtan, AgreesWithTheLibraryToAFewUnitsInTheLastPlace)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-9.0, 9.0);
    std::vector<double> x = {
        0.0,   -0.0,   1.0, -1.0, 0.41421356237309503, 0.41421356237309506, 2.4142135623730949, -2.4142135623730954,
        1e300, -1e-300};
    for (int i = 0; i < 100000; ++i)
        x.push_back((i % 2 ? 1.0 : -1.0) * std::pow(10.0, exponent(random)));
    x.push_back(0.7);  // a length of 4k + 1
    std::vector<double> y(x.size());
    vorn::AtanBlock(x.data(), y.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double want = std::atan(x[i]);
        ASSERT_LE(std::fabs(y[i] - want), 4.0 * std::numeric_limits<double>::epsilon() * std::fabs(want))
            << "atan(" << x[i] << ")";
    }
    std::vector<double> inPlace = x;
    vorn::AtanBlock(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, y);
}

TEST(BlockAtan, LimitsAndNaN)
{
    double v[5] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0};
    vorn::AtanBlock(v, v, 5);
    EXPECT_DOUBLE_EQ(v[0], M_PI / 2);
    EXPECT_DOUBLE_EQ(v[1], -M_PI / 2);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], 0.0);
    EXPECT_DOUBLE_EQ(v[4], M_PI / 4);
}

}  // namespace
