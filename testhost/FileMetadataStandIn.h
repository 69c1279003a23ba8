// The test host's per-file metadata feature (vorn::ext::FileMetadata): an
// in-memory store of texts by file name and key, with a call log and an
// injectable failure code for set. [any thread]
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/HostExtensions.h"

namespace vorn::host {

class FileMetadataStandIn
{
public:
    struct Call
    {
        std::string op;  // "set", "get", "delete"
        std::string file;
        std::string key;
        std::string value;         // set: the value; get: the text written back
        std::uint32_t bufferSize;  // get only
    };

    FileMetadataStandIn();
    ext::FileMetadata* Feature() { return &record_; }

    void SetFailure(int code);  // set answers this code (0: success) and stores nothing when non-zero
    void Put(const std::string& file, const std::string& key, const std::string& value);
    std::optional<std::string> Get(const std::string& file, const std::string& key) const;
    std::vector<Call> Calls() const;

private:
    static int SetFn(void* h, const char* file, const char* key, const char* value);
    static std::uint32_t GetFn(void* h, const char* file, const char* key, char* buffer, std::uint32_t size);
    static void DeleteFn(void* h, const char* file, const char* key);

    mutable std::mutex mutex_;
    ext::FileMetadata record_;
    int failure_ = 0;
    std::map<std::pair<std::string, std::string>, std::string> values_;
    std::vector<Call> calls_;
};

}  // namespace vorn::host
