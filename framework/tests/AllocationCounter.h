// Counts heap allocations made by this thread while a scope is active, by
// interposing malloc, calloc, realloc, free and the C++ allocation operators.
#pragma once

#include <cstddef>

namespace vorn::test {

class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    size_t Count() const;
};

}  // namespace vorn::test
