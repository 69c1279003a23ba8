// Test entry point. The x86-64-v3 test programs need AVX2 and FMA; on a CPU
// without them the whole program reports "skipped" (exit code 77, which CTest
// maps to a skip) instead of dying on an illegal instruction.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
#if defined(VORN_REQUIRE_V3_CPU)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
    {
        std::printf("SKIPPED: this CPU lacks AVX2/FMA, so the x86-64-v3 build cannot run here.\n");
        return 77;
    }
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
