// The longest clip a reader makes, in frames. The impulse loader passes its
// length limit; other callers read whole files.
#pragma once

#include <cstddef>
#include <limits>

namespace vorn {

inline constexpr std::size_t kNoFrameCap = std::numeric_limits<std::size_t>::max();

}  // namespace vorn
