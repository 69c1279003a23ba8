/*
 * Fetches saved properties through the host's retrieve callback and passes a value on only once
 * its type and size have been checked. Text and Fixed both return quietly when the host holds no
 * value, while a value that fails a check goes through Refuse, which logs the key. Text hands back
 * a view into the host's memory, so the caller must use or copy it before restore returns; Fixed
 * copies into the caller's storage, which stays untouched on refusal.
 */
#include "framework/StateReader.h"

#include <lv2/atom/atom.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace plexa::lv2_plugin {

StateReader::StateReader(Lv2Plugin& plugin, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    : plugin_(plugin), retrieve_(retrieve), handle_(handle)
{}

void StateReader::Refuse(const char* key, const char* why)
{
    plugin_.LogError("State property <%s> not restored: %s.\n", key, why);
}

std::optional<std::string_view> StateReader::Text(const char* key, std::uint32_t capacity, bool pathToo)
{
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const void* value = retrieve_(handle_, plugin_.MapURI(key), &size, &type, &flags);
    if (!value)
        return std::nullopt;
    const bool typeOk = type == plugin_.MapURI(LV2_ATOM__String) || (pathToo && type == plugin_.MapURI(LV2_ATOM__Path));
    if (!typeOk)
    {
        Refuse(key, pathToo ? "not a string or path" : "not a string");
        return std::nullopt;
    }
    const auto* text = static_cast<const char*>(value);
    const std::size_t length = strnlen(text, size);
    // The search stops at size, so an unterminated text is never read past its end; a size of 0
    // gives length 0 and is refused here too.
    if (length == size)
    {
        Refuse(key, "the text is cut short (no end within its size)");
        return std::nullopt;
    }
    // The NUL counts: with capacity 4, "abc" passes (3 + 1) and "abcd" is refused.
    if (length + 1 > capacity)
    {
        Refuse(key, "the text is longer than the property allows");
        return std::nullopt;
    }
    return std::string_view(text, length);
}

bool StateReader::Fixed(const char* key, const char* typeUri, void* out, std::size_t size)
{
    std::size_t stored = 0;
    std::uint32_t type = 0, flags = 0;
    const void* value = retrieve_(handle_, plugin_.MapURI(key), &stored, &type, &flags);
    if (!value)
        return false;
    if (type != plugin_.MapURI(typeUri))
    {
        Refuse(key, "a value of another type");
        return false;
    }
    if (stored != size)
    {
        Refuse(key, "the value has the wrong size");
        return false;
    }
    std::memcpy(out, value, size);
    return true;
}

bool StateReader::AcceptsFile(const char* key, const std::string& absolutePath)
{
    struct stat st
    {};
    // stat follows symbolic links, so a link to a regular file passes and a dangling one counts as
    // missing.
    if (::stat(absolutePath.c_str(), &st) != 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;  // missing: the plug-in's load reports it
        Refuse(key, std::strerror(errno));
        return false;
    }
    if (S_ISREG(st.st_mode))
        return true;
    Refuse(key, "the path names something that is not a regular file");
    return false;
}

}  // namespace plexa::lv2_plugin
