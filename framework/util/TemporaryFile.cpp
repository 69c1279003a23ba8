#include "framework/util/TemporaryFile.h"

#include "framework/util/ExclusiveFile.h"

#include <cerrno>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

namespace marlune {

namespace {

constexpr char kNameCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kNameCharacterCount = sizeof kNameCharacters - 1;
constexpr std::size_t kRandomCharacters = 8;
// 62^8 names make a collision rare; this bound only stops a pathological
// folder (or a broken file system answering EEXIST to everything) from
// spinning for ever.
constexpr int kMaxAttempts = 10000;

// The names come from a generator of our own: reseeding the C library's rand()
// would reset the sequence of every other user in the host process.
std::string DrawName(const std::string& extension)
{
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kNameCharacterCount - 1);

    std::string name = "temp_";
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < kRandomCharacters; ++i)
        name += kNameCharacters[pick(generator)];
    name += extension;
    return name;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::filesystem::path& folder, const std::string& extension)
{
    std::filesystem::create_directories(folder);

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt)
    {
        std::filesystem::path candidate = folder / DrawName(extension);
        // Throws for a folder that cannot be examined; any entry at the name,
        // a dangling link included, counts as taken.
        if (std::filesystem::exists(std::filesystem::symlink_status(candidate)))
            continue;
        const int error = vorn::detail::CreateExclusiveFile(candidate, 0666);
        if (error == 0)
        {
            path = std::move(candidate);
            return;
        }
        if (error != EEXIST)  // anything but a name taken since the check above
            break;
    }
    throw std::runtime_error("Failed to create temporary file");
}

TemporaryFile::~TemporaryFile()
{
    if (path.empty())
        return;
    // A file someone else already removed is not an error, and a failed
    // delete must not escape a destructor.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace marlune
