/*
 * Checks that kBuildName matches the instruction set flags this test is compiled with.
 */
#include "framework/BuildName.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(BuildName, NamesTheInstructionSetThisCodeWasCompiledFor)
{
#if defined(__AVX2__) && defined(__FMA__)
    EXPECT_STREQ(vorn::kBuildName, "x86-64-v3");
#else
    EXPECT_STREQ(vorn::kBuildName, "default");
#endif
}
