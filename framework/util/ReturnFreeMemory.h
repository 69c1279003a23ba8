// Gives the system back the memory the allocator keeps after large frees.
// glibc serves blocks below its mapping threshold, which grows with every
// large block freed, from its heaps and keeps them once freed; a worker that
// builds and drops large temporaries (a decoded file, its shaped copies, a
// replaced engine) would otherwise leave the host several megabytes larger
// than what it kept needs. Never on the audio thread: it takes the
// allocator's locks and walks its heaps.
#pragma once

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vorn {

inline void ReturnFreeMemoryToSystem()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace vorn
