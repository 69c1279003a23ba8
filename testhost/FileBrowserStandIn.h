// The test host's file-browser feature (vorn::ext::FileBrowser): records every
// call, answers as configured, and checks that every string it hands out comes
// back through freePath exactly once. [any thread]
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/HostExtensions.h"

namespace vorn::host {

class FileBrowserStandIn
{
public:
    struct Publish
    {
        int kind;
        std::string resourceFolder;
        std::string browserFolder;
    };
    struct MapCall
    {
        std::string path;
        std::string resourceFolder;
        std::string browserFolder;  // "" for null
        bool browserFolderNull;
    };

    FileBrowserStandIn();
    ext::FileBrowser* Feature() { return &record_; }

    // Answers: publish status (2 is failure); the upload folder per file type
    // (absent: null); the mapping of bundle paths: a path that starts with
    // `from` is answered with `to` in its place, any other path unchanged.
    void SetPublishStatus(int status);
    void SetUploadFolder(const std::string& fileType, std::optional<std::string> folder);
    void SetPathMapping(const std::string& from, const std::string& to);

    std::vector<Publish> Publishes() const;
    std::vector<MapCall> MapCalls() const;
    std::vector<std::string> FolderCalls() const;
    // Strings handed out and not yet given back, and frees of strings we never gave.
    std::size_t Outstanding() const;
    std::size_t ForeignFrees() const;

private:
    char* Keep(const std::string& text);
    static int PublishFn(void* h, int kind, const char* resourceFolder, const char* browserFolder);
    static char* FolderFn(void* h, const char* fileType);
    static char* MapFn(void* h, const char* path, const char* resourceFolder, const char* browserFolder);
    static void FreeFn(void* h, char* path);

    mutable std::mutex mutex_;
    ext::FileBrowser record_;
    int publishStatus_ = 0;
    std::map<std::string, std::optional<std::string>> uploadFolders_;
    std::string mapFrom_, mapTo_;
    std::vector<Publish> publishes_;
    std::vector<MapCall> mapCalls_;
    std::vector<std::string> folderCalls_;
    std::set<char*> outstanding_;
    std::size_t foreignFrees_ = 0;
};

}  // namespace vorn::host
