// Placeholder for the exported debug plot until the utilities land.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) void plotArray(const float*, int32_t) {}
