// Wall-clock milliseconds since the epoch, for rate-limiting user-interface
// notifications. It can jump when the system clock is set. [any]
#pragma once

#include <cstdint>

namespace vorn {

std::uint64_t timeMs();

}  // namespace vorn
