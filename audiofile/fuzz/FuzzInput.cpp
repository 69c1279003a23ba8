/*
 * Rewrites one file per process for each input, so the path handed out has the same name from call
 * to call. The file is made on the first call, and a failure to create, empty or fill it throws.
 * Its contents are shared state, so calls must not overlap.
 */
#include "audiofile/fuzz/FuzzInput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vorn::fuzz {

namespace {

class ScratchInput
{
public:
    ScratchInput()
    {
        fd_ = ::memfd_create("vorn-fuzz-input", MFD_CLOEXEC);
        if (fd_ >= 0)
        {
            path_ = "/proc/self/fd/" + std::to_string(fd_);
            return;
        }
        std::string name = (std::filesystem::temp_directory_path() / "vorn-fuzz-XXXXXX").string();
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0)
            throw std::runtime_error("cannot create the fuzz input file");
        path_ = name;
        removeAtExit_ = true;
    }
    ~ScratchInput()
    {
        ::close(fd_);
        if (removeAtExit_)
            ::unlink(path_.c_str());
    }

    const std::filesystem::path& Write(const std::uint8_t* data, std::size_t size)
    {
        // A shorter input would otherwise keep the tail of the one before it.
        if (::ftruncate(fd_, 0) != 0)
            throw std::runtime_error("cannot reset the fuzz input file");
        std::size_t done = 0;
        while (done < size)
        {
            // A write may take fewer bytes than asked, so the loop goes on at the explicit offset
            // `done`; an empty input skips it.
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0)
                throw std::runtime_error("cannot write the fuzz input file");
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
    bool removeAtExit_ = false;
};

}  // namespace

std::filesystem::path InputAsFile(const std::uint8_t* data, std::size_t size)
{
    static ScratchInput file;
    return file.Write(data, size);
}

}  // namespace vorn::fuzz
