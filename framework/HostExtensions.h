// The records behind the host extensions our plug-ins use that no packaged host
// offers (feature URIs in framework/Uris.h). A plug-in finds the feature by URI
// and calls through the record; the test host provides stand-ins with the same
// layout. All strings are zero-terminated; every call may come from any
// non-audio thread.
#pragma once

#include <cstdint>

namespace vorn::ext {

// kFileBrowserFeature: the host's file browser.
struct FileBrowser
{
    void* handle;
    // Publishes a bundle resource folder (relative to the bundle) under a browser
    // folder name; the integer tells the host which kind of files it holds.
    // Returns 2 on failure, anything else on success.
    int (*publishResourceFiles)(void* handle, int kind, const char* resourceFolder, const char* browserFolder);
    // The folder for files of the given type (e.g. "audiorecording"): a newly
    // allocated path the caller gives back with freePath, or null.
    char* (*getUploadFolder)(void* handle, const char* fileType);
    // The path the host chooses for a file inside the plug-in's bundle; newly
    // allocated, given back with freePath.
    char* (*mapPath)(void* handle, const char* path, const char* resourceFolder, const char* browserFolder);
    void (*freePath)(void* handle, char* path);
};

// kFileMetadataFeature: short texts kept per file and key.
struct FileMetadata
{
    void* handle;
    // 0 on success, any other value is the host's failure code.
    int (*setValue)(void* handle, const char* fileName, const char* key, const char* value);
    // 0 when the file has no value under the key, else the bytes the value needs
    // with its terminating zero; the value is written only when it fits.
    uint32_t (*getValue)(void* handle, const char* fileName, const char* key, char* buffer, uint32_t bufferSize);
    void (*deleteValue)(void* handle, const char* fileName, const char* key);
};

// kTestClockFeature (test builds only): the host's clock in nanoseconds.
enum TestClockKind : int
{
    kSteadyClock = 0,
    kWallClock = 1
};
struct TestClock
{
    void* handle;
    int64_t (*now)(void* handle, int kind);
};

}  // namespace vorn::ext
