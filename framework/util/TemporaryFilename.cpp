#include "framework/util/TemporaryFilename.h"

#include "framework/util/ExclusiveFile.h"

#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>

namespace vorn {

namespace {

constexpr int kMaxAttempts = 100;
constexpr std::size_t kRandomCharacters = 12;

// Process-wide name generator, built on first use (not at library load, where
// a failing entropy source would take the host down with it).
struct NameGenerator
{
    std::random_device rd{"default"};
    std::mt19937 gen{rd()};
    const std::string fileCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<std::size_t> dis{0, fileCharacters.size() - 1};
    std::mutex randMutex;
};

NameGenerator& Generator()
{
    static NameGenerator generator;
    return generator;
}

// The folder in double quotes, with a backslash before every backslash or
// double quote inside it.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string TemporaryFilename(const std::string& prefix, const std::string& suffix)
{
    NameGenerator& g = Generator();
    std::lock_guard lock(g.randMutex);

    std::filesystem::path folder;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt)
    {
        std::string name = prefix;
        for (std::size_t i = 0; i < kRandomCharacters; ++i)
            name += g.fileCharacters[g.dis(g.gen)];
        name += suffix;

        folder = std::filesystem::temp_directory_path();
        std::filesystem::path candidate = folder / name;
        if (detail::CreateExclusiveFile(candidate, 0644) == 0)
            return candidate.string();
    }
    throw std::runtime_error("Failed to create a temporary file in directory " + Quoted(folder.string()));
}

}  // namespace vorn
