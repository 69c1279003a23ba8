/*
 * Builds the quoted form in one pass over the path's native text: a"b becomes "a\"b", nothing
 * becomes "".
 */
#include "audiofile/QuotedPath.h"

namespace vorn {

std::string QuotedPath(const std::filesystem::path& path)
{
    const std::string& text = path.native();
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace vorn
