/*
 * Keeps one program-wide report of non-finite blocks behind a mutex.
 */
#include "testhost/FiniteCheck.h"

#include <mutex>

namespace vorn::host::finite {
namespace {

std::mutex gLock;
Report gReport;

}  // namespace

void Reset()
{
    std::lock_guard lock(gLock);
    gReport = {};
}

Report Snapshot()
{
    std::lock_guard lock(gLock);
    return gReport;
}

void Note(const std::string& where)
{
    std::lock_guard lock(gLock);
    // The count before the increment is tested, so only the first note since Reset sets the place.
    if (gReport.blocks++ == 0)
        gReport.first = where;
}

}  // namespace vorn::host::finite
