// Sanitizer builds own the allocator, so the real-time check is not interposed
// there; tests that need it skip.
#include "testhost/RtCheck.h"

namespace vorn::host::rt {
bool Available()
{
    return false;
}
}  // namespace vorn::host::rt
