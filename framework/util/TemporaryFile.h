// A fresh, empty file with a random name ("temp_" + 8 characters + extension)
// in a given folder, owned by this object and deleted with it unless detached.
// The recorders' file engine writes raw recordings through one of these.
#pragma once

#include <filesystem>
#include <string>

namespace marlune {

class TemporaryFile
{
public:
    // Creates `folder` (with any missing parents) and a new file in it; the
    // extension is appended unchanged, dot included. Throws
    // std::filesystem::filesystem_error when the folder cannot be created or
    // examined, std::runtime_error("Failed to create temporary file") when the
    // file cannot be created. No file is left behind on failure.
    TemporaryFile(const std::filesystem::path& folder, const std::string& extension);
    ~TemporaryFile();

    // One owner per file: copies or moves would delete it twice.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The owned file; empty once detached.
    const std::filesystem::path& Path() const { return path; }

    // Hands the file to the caller: destruction then leaves it in place.
    void Detach() { path.clear(); }

private:
    std::filesystem::path path;
};

}  // namespace marlune
