// GoogleTest side of the real-time check (testhost/RtCheck.h).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "testhost/RtCheck.h"

namespace vorn::host::rt {

// Passes when the report counts nothing but the kinds in `permitted`; the
// failure names each kind with its count and the first calling places.
inline testing::AssertionResult Passes(const Report& report, std::initializer_list<Kind> permitted = {})
{
    if (report.TotalExcept(permitted) == 0)
        return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure() << "real-time check: " << report.Text();
    if (!Available())
        failure << " (this build sees heap allocation only)";
    return failure;
}

}  // namespace vorn::host::rt

// Skips the test where the check cannot see every kind (sanitizer builds).
#define VORN_REQUIRE_RT_CHECK()                                                                                        \
    if (!::vorn::host::rt::Available())                                                                                \
    GTEST_SKIP() << "skipped: the real-time check is not interposed in sanitizer builds"
