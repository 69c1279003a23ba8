/*
 * Keeps the texts in one map keyed by the pair of file and key, reached by the plug-in through the
 * static callbacks and by tests through Put and Get, all under the same mutex. The callbacks
 * append to calls_ whatever the outcome, while Put and Get leave no trace there.
 */
#include "testhost/FileMetadataStandIn.h"

#include <cstring>

#include "testhost/RtCheck.h"

namespace vorn::host {

namespace {
// Null becomes an empty string, so a null key and an empty one reach the same entry.
std::string Str(const char* s)
{
    return s ? s : "";
}
}  // namespace

FileMetadataStandIn::FileMetadataStandIn()
{
    record_.handle = this;
    record_.setValue = &SetFn;
    record_.getValue = &GetFn;
    record_.deleteValue = &DeleteFn;
}

void FileMetadataStandIn::SetFailure(int code)
{
    std::lock_guard lock(mutex_);
    failure_ = code;
}

void FileMetadataStandIn::Put(const std::string& file, const std::string& key, const std::string& value)
{
    std::lock_guard lock(mutex_);
    values_[{file, key}] = value;
}

std::optional<std::string> FileMetadataStandIn::Get(const std::string& file, const std::string& key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_.find({file, key});
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

std::vector<FileMetadataStandIn::Call> FileMetadataStandIn::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

int FileMetadataStandIn::SetFn(void* h, const char* file, const char* key, const char* value)
{
    rt::HostSection hostWork;
    auto* self = static_cast<FileMetadataStandIn*>(h);
    std::lock_guard lock(self->mutex_);
    self->calls_.push_back(Call{"set", Str(file), Str(key), Str(value), 0});
    // The call is already logged at this point, so a test sees refused sets too.
    if (self->failure_ != 0)
        return self->failure_;
    self->values_[{Str(file), Str(key)}] = Str(value);
    return 0;
}

std::uint32_t FileMetadataStandIn::GetFn(void* h, const char* file, const char* key, char* buffer, std::uint32_t size)
{
    rt::HostSection hostWork;
    auto* self = static_cast<FileMetadataStandIn*>(h);
    std::lock_guard lock(self->mutex_);
    auto it = self->values_.find({Str(file), Str(key)});
    if (it == self->values_.end())
    {
        self->calls_.push_back(Call{"get", Str(file), Str(key), "", size});
        return 0;
    }
    // The size counts the terminator: "abc" needs 4 bytes. With a buffer of 3, or none, nothing is
    // written and 4 is still returned, so the caller can ask again with enough room. Zero
    // therefore means absent, since an empty text returns 1.
    const auto need = static_cast<std::uint32_t>(it->second.size() + 1);
    const bool fits = buffer && need <= size;
    if (fits)
        std::memcpy(buffer, it->second.c_str(), need);
    self->calls_.push_back(Call{"get", Str(file), Str(key), fits ? it->second : "", size});
    return need;
}

void FileMetadataStandIn::DeleteFn(void* h, const char* file, const char* key)
{
    rt::HostSection hostWork;
    auto* self = static_cast<FileMetadataStandIn*>(h);
    std::lock_guard lock(self->mutex_);
    self->calls_.push_back(Call{"delete", Str(file), Str(key), "", 0});
    self->values_.erase({Str(file), Str(key)});
}

}  // namespace vorn::host
