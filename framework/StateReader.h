// Reading a plug-in's saved properties in its state restore [state]: each
// property is checked completely (its type, its size, a text's terminating NUL
// and length, a file being a regular file) before the plug-in applies it, so a
// property is applied whole or not at all, and every refusal is logged naming
// the property's key (hosts discard restore's status). Refusing one property
// leaves the others to be read and applied.
#pragma once

#include <lv2/state/state.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Lv2Plugin.h"

namespace plexa::lv2_plugin {

class StateReader
{
public:
    StateReader(Lv2Plugin& plugin, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // A text saved as atom:String (or atom:Path when `pathToo`), with its NUL
    // inside the stored size and at most `capacity` bytes with the NUL (the
    // bound of the property's patch:Set). Absent or refused: nullopt.
    std::optional<std::string_view> Text(const char* key, std::uint32_t capacity, bool pathToo = false);
    // A value of a fixed-size atom type (`typeUri`, e.g. atom:Float), stored with
    // exactly sizeof(T) bytes. Absent or refused: nullopt.
    template <class T>
    std::optional<T> Value(const char* key, const char* typeUri)
    {
        T value;
        if (!Fixed(key, typeUri, &value, sizeof value))
            return std::nullopt;
        return value;
    }
    // Whether the file a path property names may be loaded: a regular file, or
    // nothing there yet (the plug-in's own load then reports it missing). A FIFO,
    // a device or a folder is refused and logged.
    bool AcceptsFile(const char* key, const std::string& absolutePath);

private:
    bool Fixed(const char* key, const char* typeUri, void* out, std::size_t size);
    void Refuse(const char* key, const char* why);

    Lv2Plugin& plugin_;
    LV2_State_Retrieve_Function retrieve_;
    LV2_State_Handle handle_;
};

}  // namespace plexa::lv2_plugin
