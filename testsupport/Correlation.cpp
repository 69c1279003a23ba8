/*
 * Sums products and squares in one pass, in double to limit rounding over long signals, then
 * divides by the root of the two energies' product.
 */
#include "testsupport/Correlation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vorn::test {

double Correlation(const std::vector<float>& a, const std::vector<float>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    // Empty or silent input would divide by zero; a NaN energy also fails the comparison and gives
    // 0.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

}  // namespace vorn::test
