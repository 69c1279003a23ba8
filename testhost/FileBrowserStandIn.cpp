/*
 * Fills a record of function pointers whose handle leads back to the object, so each static
 * callback casts the handle, takes the mutex and then works on the members. The callbacks that ask
 * something log their arguments before they answer from what the Set methods stored. Strings given
 * to the plug-in pass through Keep, which enters them in outstanding_, and FreeFn takes them out
 * again. The getters copy under the same mutex, so a test can read while a plug-in thread is
 * calling.
 */
#include "testhost/FileBrowserStandIn.h"

#include <cstdlib>
#include <cstring>

#include "testhost/RtCheck.h"

namespace vorn::host {

FileBrowserStandIn::FileBrowserStandIn()
{
    record_.handle = this;
    record_.publishResourceFiles = &PublishFn;
    record_.getUploadFolder = &FolderFn;
    record_.mapPath = &MapFn;
    record_.freePath = &FreeFn;
}

void FileBrowserStandIn::SetPublishStatus(int status)
{
    std::lock_guard lock(mutex_);
    publishStatus_ = status;
}

void FileBrowserStandIn::SetUploadFolder(const std::string& fileType, std::optional<std::string> folder)
{
    std::lock_guard lock(mutex_);
    uploadFolders_[fileType] = std::move(folder);
}

void FileBrowserStandIn::SetPathMapping(const std::string& from, const std::string& to)
{
    std::lock_guard lock(mutex_);
    mapFrom_ = from;
    mapTo_ = to;
}

// malloc pairs with the std::free in FreeFn. The caller must already hold mutex_, since
// outstanding_ changes here and the mutex is not recursive.
char* FileBrowserStandIn::Keep(const std::string& text)
{
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    outstanding_.insert(p);
    return p;
}

int FileBrowserStandIn::PublishFn(void* h, int kind, const char* resourceFolder, const char* browserFolder)
{
    rt::HostSection hostWork;
    auto* self = static_cast<FileBrowserStandIn*>(h);
    std::lock_guard lock(self->mutex_);
    self->publishes_.push_back(Publish{kind, resourceFolder ? resourceFolder : "", browserFolder ? browserFolder : ""});
    return self->publishStatus_;
}

char* FileBrowserStandIn::FolderFn(void* h, const char* fileType)
{
    rt::HostSection hostWork;
    auto* self = static_cast<FileBrowserStandIn*>(h);
    std::lock_guard lock(self->mutex_);
    const std::string type = fileType ? fileType : "";
    self->folderCalls_.push_back(type);
    auto it = self->uploadFolders_.find(type);
    // A type that was never set and a type set to nullopt both answer null; an empty string is
    // still a real answer.
    if (it == self->uploadFolders_.end() || !it->second)
        return nullptr;
    return self->Keep(*it->second);
}

char* FileBrowserStandIn::MapFn(void* h, const char* path, const char* resourceFolder, const char* browserFolder)
{
    rt::HostSection hostWork;
    auto* self = static_cast<FileBrowserStandIn*>(h);
    std::lock_guard lock(self->mutex_);
    std::string p = path ? path : "";
    self->mapCalls_.push_back(
        MapCall{p, resourceFolder ? resourceFolder : "", browserFolder ? browserFolder : "", browserFolder == nullptr});
    // An empty mapFrom_ turns mapping off. With /a mapped to /x, /a/b becomes /x/b; the match is
    // on characters, so /ab becomes /xb.
    if (!self->mapFrom_.empty() && p.compare(0, self->mapFrom_.size(), self->mapFrom_) == 0)
        p = self->mapTo_ + p.substr(self->mapFrom_.size());
    return self->Keep(p);
}

void FileBrowserStandIn::FreeFn(void* h, char* path)
{
    rt::HostSection hostWork;
    auto* self = static_cast<FileBrowserStandIn*>(h);
    std::lock_guard lock(self->mutex_);
    // A null, or a pointer that is not on record, is counted and left alone.
    if (self->outstanding_.erase(path))
        std::free(path);
    else
        ++self->foreignFrees_;
}

std::vector<FileBrowserStandIn::Publish> FileBrowserStandIn::Publishes() const
{
    std::lock_guard lock(mutex_);
    return publishes_;
}
std::vector<FileBrowserStandIn::MapCall> FileBrowserStandIn::MapCalls() const
{
    std::lock_guard lock(mutex_);
    return mapCalls_;
}
std::vector<std::string> FileBrowserStandIn::FolderCalls() const
{
    std::lock_guard lock(mutex_);
    return folderCalls_;
}
std::size_t FileBrowserStandIn::Outstanding() const
{
    std::lock_guard lock(mutex_);
    return outstanding_.size();
}
std::size_t FileBrowserStandIn::ForeignFrees() const
{
    std::lock_guard lock(mutex_);
    return foreignFrees_;
}

}  // namespace vorn::host
