// A file opened for reading only when it is a regular file. FIFOs, devices
// and folders are refused without blocking: the file is opened non-blocking
// and checked on the open descriptor, so nothing can swap the path between
// the check and the open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace vorn {

class InputFile
{
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False when the file cannot be opened or is not a regular file.
    bool Open(const std::filesystem::path& path);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Size of the file when it was opened, in bytes.
    std::uint64_t Size() const { return size_; }
    std::uint64_t Position() const { return position_; }
    void Seek(std::uint64_t position) { position_ = position; }

    // Reads up to `count` bytes at the current position and advances by what
    // was read; returns the number read (short only at the end of the file).
    std::size_t Read(void* data, std::size_t count);
    // True when all `count` bytes were read.
    bool ReadExactly(void* data, std::size_t count) { return Read(data, count) == count; }

    // Hands the descriptor over as a stdio stream at the start of the file
    // (the caller closes it); the object is closed afterwards. Null on failure.
    std::FILE* ReleaseAsStream();

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

}  // namespace vorn
