// What a process holds, for tests that check memory stays flat over many
// cycles. HeapBytesInUse is the allocator's own count of live bytes and means
// the same in every build. The resident size means something only where the C
// library serves malloc: a sanitizer's allocator keeps what is freed in its
// own caches (never returned to the system) and adds its own bookkeeping for
// it, so there the resident size follows the sanitizer, not the program (it
// rises by about 30 MB when the four-loop looper frees its 100 MB of loops).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORN_SANITIZER_ALLOCATOR 1
// The sanitizer runtimes' allocator statistics (GCC ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace vorn::test {

// Bytes handed out by malloc/new and not yet freed.
inline std::int64_t HeapBytesInUse()
{
#if defined(VORN_SANITIZER_ALLOCATOR)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
#endif
}

// False in sanitizer builds (see above): resident-size checks do not run there.
inline constexpr bool kResidentSizeIsMeaningful =
#if defined(VORN_SANITIZER_ALLOCATOR)
    false;
#else
    true;
#endif

inline std::int64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace vorn::test
