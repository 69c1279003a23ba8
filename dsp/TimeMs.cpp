#include "dsp/TimeMs.h"

#include <ctime>

namespace vorn {

std::uint64_t timeMs()
{
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace vorn
