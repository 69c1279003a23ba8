// operator new and delete for the real-time check (the C library functions are
// interposed in RtCheckInterpose.c). Linked into the host program only.
#include <cstdlib>
#include <new>

#include "testhost/RtCheck.h"
#include "testhost/RtCheckKinds.h"

extern "C" {
// These glibc entry points reach the allocator without going through the malloc and free symbols,
// so an operator new is noted once as Kind::New and not again as a malloc.
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

// A macro and not a function: the builtin has to expand inside each operator, where it gives the
// address in the code that used new or delete. Expanded in NewBlock it could name the operator
// itself.
#define VORN_CALLER __builtin_return_address(0)

using vorn::host::rt::Kind;
using vorn::host::rt::Note;

namespace vorn::host::rt {
bool Available()
{
    return true;
}
bool SeesAllocations()
{
    return true;
}
}  // namespace vorn::host::rt

namespace {
// Zero bytes are asked for as one, because operator new must return a non-null pointer and a null
// from malloc(0) would be thrown as bad_alloc.
void* NewBlock(size_t n, void* caller)
{
    Note(Kind::New, "operator new", caller);
    void* p = __libc_malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void* NewAligned(size_t n, std::align_val_t a, void* caller)
{
    Note(Kind::New, "operator new", caller);
    void* p = __libc_memalign(static_cast<size_t>(a), n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
// Deleting null does nothing, so it is not noted. Blocks from memalign are freed the same way as
// those from malloc, which lets every form of delete below end here with its size and alignment
// ignored.
void DeleteBlock(void* p, void* caller)
{
    if (p)
        Note(Kind::Delete, "operator delete", caller);
    __libc_free(p);
}
}  // namespace

void* operator new(size_t n)
{
    return NewBlock(n, VORN_CALLER);
}
void* operator new[](size_t n)
{
    return NewBlock(n, VORN_CALLER);
}
// Calls the allocator directly instead of NewBlock, whose bad_alloc would end the program on
// leaving a noexcept function; the caller gets null on failure.
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    Note(Kind::New, "operator new", VORN_CALLER);
    return __libc_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    Note(Kind::New, "operator new", VORN_CALLER);
    return __libc_malloc(n ? n : 1);
}
void* operator new(size_t n, std::align_val_t a)
{
    return NewAligned(n, a, VORN_CALLER);
}
void* operator new[](size_t n, std::align_val_t a)
{
    return NewAligned(n, a, VORN_CALLER);
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    Note(Kind::New, "operator new", VORN_CALLER);
    return __libc_memalign(static_cast<size_t>(a), n ? n : 1);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    Note(Kind::New, "operator new", VORN_CALLER);
    return __libc_memalign(static_cast<size_t>(a), n ? n : 1);
}
void operator delete(void* p) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete[](void* p) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete(void* p, size_t) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete[](void* p, size_t) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    DeleteBlock(p, VORN_CALLER);
}
