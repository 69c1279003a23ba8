/*
 * Claims a file name in one atomic step, so two racing callers cannot both get it.
 */
#include "framework/util/ExclusiveFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::detail {

int CreateExclusiveFile(const std::filesystem::path& path, mode_t mode)
{
    int fd;
    do
    {
        fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    // Returned before any other call can overwrite errno.
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

}  // namespace vorn::detail
