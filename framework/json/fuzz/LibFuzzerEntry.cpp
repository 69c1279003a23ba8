// libFuzzer's entry point for the JSON reader.
#include "framework/json/fuzz/JsonFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return marlune::fuzz::JsonFuzzOneInput(data, size);
}
