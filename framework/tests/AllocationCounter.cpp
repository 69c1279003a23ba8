/*
 * Counts heap calls on the current thread, releases as well as allocations. The replaced functions
 * call Note, which adds to a per-thread counter while counting is on, and pass the work to the C
 * library's own allocator; under AddressSanitizer the sanitizer's hooks call Note instead.
 * AllocationScope switches counting on and off around a piece of code. A second scope on the same
 * thread restarts the shared count, and its end stops counting for both.
 */
#include "framework/tests/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool tCounting = false;
thread_local size_t tCount = 0;

void Note()
{
    if (tCounting)
        ++tCount;
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the allocator belongs to the sanitizer: count
// through its hooks instead of replacing malloc.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void InstallHooks()
{
    // The static runs the installation once per process, however many scopes are created.
    static const int installed = __sanitizer_install_malloc_and_free_hooks([](const volatile void*, size_t) { Note(); },
                                                                           [](const volatile void* p) {
                                                                               if (p)
                                                                                   Note();
                                                                           });
    (void)installed;
}
}  // namespace

#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
void InstallHooks() {}
}  // namespace

extern "C" void* malloc(size_t n)
{
    Note();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m)
{
    Note();
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n)
{
    Note();
    return __libc_realloc(p, n);
}
extern "C" void free(void* p)
{
    if (p)
        Note();
    __libc_free(p);
}

void* operator new(size_t n)
{
    Note();
    // Going to __libc_malloc rather than malloc keeps one new from counting twice. A zero size
    // asks for one byte, so the result is still a distinct pointer.
    if (void* p = __libc_malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n)
{
    return operator new(n);
}
void operator delete(void* p) noexcept
{
    if (p)
        Note();
    __libc_free(p);
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept
{
    operator delete(p);
}
#endif

namespace vorn::test {

AllocationScope::AllocationScope()
{
    // The hooks go in before the count is cleared, so installing them is not counted.
    InstallHooks();
    tCount = 0;
    tCounting = true;
}

AllocationScope::~AllocationScope()
{
    tCounting = false;
}

size_t AllocationScope::Count() const
{
    return tCount;
}

}  // namespace vorn::test
