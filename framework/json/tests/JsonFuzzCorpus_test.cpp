// Replays the fuzz corpus through the fuzz target: every input the fuzzer kept passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/json/fuzz/JsonFuzzTarget.h"

namespace {

// Only regular files directly in the directory are replayed; subdirectories are not entered.
TEST(JsonFuzzCorpus, EveryInputPasses)
{
    const std::filesystem::path corpus = MARLUNE_JSON_FUZZ_CORPUS;
    // Stops here on a wrong path, before directory_iterator would throw on it.
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
    {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses keep this from parsing as a function declaration.
        const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Names the input file in failures raised during this iteration.
        SCOPED_TRACE(entry.path().filename().string());
        marlune::fuzz::JsonFuzzOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        ++count;
    }
    // An empty directory fails instead of passing with nothing replayed.
    EXPECT_GT(count, 0);
    std::printf("replayed %d corpus inputs\n", count);
}

}  // namespace
