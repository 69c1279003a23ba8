// How alike two signals are, whatever their levels.
#pragma once

#include <vector>

namespace vorn::test {

// Normalised cross-correlation at lag 0 over the shorter length: 1 for the
// same shape, -1 for its inverse, 0 when either is silent.
double Correlation(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace vorn::test
