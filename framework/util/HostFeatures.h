// Looking up a host feature by URI in the array the host passes at
// instantiation [instantiation].
//
// Real hosts hand odd arrays: entries with a NULL URI, entries with NULL data,
// and (lv2file, for a plug-in that lists the worker) an entry that was never
// filled in, whose URI pointer is stack garbage. The lookup reads each entry's
// URI without trusting it, so an unreadable one is skipped instead of crashing
// the host.
#pragma once

#include <lv2/core/lv2.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn {
namespace detail {

// Whether the host's URI text at `candidate` equals `uri`, read through the
// kernel so that an unmapped or wild pointer is reported instead of faulting.
// Only strlen(uri) + 1 bytes are read: a shorter string ends before that and
// differs; a partial read (the text runs into an unmapped page) differs too.
inline bool UriEquals(const char* candidate, const char* uri)
{
    constexpr std::size_t kLongestUri = 512;
    const std::size_t length = std::strlen(uri) + 1;
    if (length > kLongestUri)
        return std::strcmp(candidate, uri) == 0;
    char copy[kLongestUri];
    iovec local{copy, length};
    iovec remote{const_cast<char*>(candidate), length};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got < 0 && (errno == ENOSYS || errno == EPERM))
        return std::strcmp(candidate, uri) == 0;  // a sandbox without the call: trust the host
    return got == static_cast<ssize_t>(length) && std::memcmp(copy, uri, length) == 0;
}

}  // namespace detail

// The first entry whose URI equals `uri`, or null. Entries with a NULL or
// unreadable URI are skipped; an entry with NULL data is returned (callers
// that need data check it).
inline const LV2_Feature* FindHostFeatureEntry(const LV2_Feature* const* features, const char* uri)
{
    if (!features)
        return nullptr;
    for (const LV2_Feature* const* f = features; *f; ++f)
    {
        if ((*f)->URI && detail::UriEquals((*f)->URI, uri))
            return *f;
    }
    return nullptr;
}

// The data of the first entry whose URI equals `uri` and whose data is not
// NULL, or null.
inline void* FindHostFeature(const LV2_Feature* const* features, const char* uri)
{
    if (!features)
        return nullptr;
    for (const LV2_Feature* const* f = features; *f; ++f)
    {
        if ((*f)->URI && (*f)->data && detail::UriEquals((*f)->URI, uri))
            return (*f)->data;
    }
    return nullptr;
}

}  // namespace vorn
