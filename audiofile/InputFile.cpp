/*
 * Opens a regular file, checks it through its descriptor and serves reads from a position kept in
 * the object. Reads use pread, which leaves the descriptor's own offset at zero, so a stream
 * released after some reads still starts at the first byte. Close resets all three fields, and
 * Open and the destructor go through it.
 */
#include "audiofile/InputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

InputFile::~InputFile()
{
    Close();
}

bool InputFile::Open(const std::filesystem::path& path)
{
    // Drops a file held before, so a failed Open leaves the object closed.
    Close();
    // Non-blocking, so that opening a FIFO with no writer returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        return false;
    }
    // Regular files never block; clear the flag so reads behave as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(info.st_size);
    position_ = 0;
    return true;
}

void InputFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
    position_ = 0;
}

std::size_t InputFile::Read(void* data, std::size_t count)
{
    if (fd_ < 0)
        return 0;
    auto* out = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(position_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    position_ += done;
    return done;
}

std::FILE* InputFile::ReleaseAsStream()
{
    if (fd_ < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd_, "rb");
    if (stream == nullptr)
    {
        Close();
        return nullptr;
    }
    // The stream owns the descriptor now; with fd_ cleared first, Close resets the rest without
    // closing it.
    fd_ = -1;
    Close();
    return stream;
}

}  // namespace vorn
