// Sanitizer builds own the allocator, so nothing is interposed there: the check
// sees heap allocation only, through the sanitizer's allocator hooks (ASan and
// TSan both call them), and tests that need the whole check skip.
#include <cstddef>

#include "testhost/RtCheck.h"

// The sanitizer runtimes' allocator hooks (GCC ships no header declaring them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace vorn::host::rt {

bool Available()
{
    return false;
}
bool SeesAllocations()
{
    return true;
}

namespace {

void OnMalloc(const volatile void*, std::size_t)
{
    Note(Kind::Malloc, "malloc", __builtin_return_address(0));
}
void OnFree(const volatile void* p)
{
    if (p)
        Note(Kind::Free, "free", __builtin_return_address(0));
}

const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

}  // namespace
}  // namespace vorn::host::rt
