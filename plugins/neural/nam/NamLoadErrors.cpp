/*
 * Builds log texts in a buffer the caller supplies, without touching the heap. FileStem narrows a
 * path to a view of the part worth showing, and a FixedText laid over the buffer collects the
 * pieces in order, terminating the text after each character. Whatever exceeds the capacity is
 * dropped, so the returned length counts what was stored, not what was asked for.
 */
#include "plugins/neural/nam/NamLoadErrors.h"

namespace vorn::nam_impl {

namespace {

// Appends to a NUL-terminated text of fixed capacity, cutting what does not fit.
class FixedText
{
public:
    FixedText(char* out, std::size_t capacity) : out_(out), capacity_(capacity)
    {
        if (capacity_ > 0)
            out_[0] = '\0';
    }

    void Append(std::string_view s)
    {
        for (char c : s)
            Put(c);
    }
    void Put(char c)
    {
        // One byte stays reserved for the terminator: with capacity 4, a fourth character is
        // refused at length_ 3. With capacity 0 nothing is written at all.
        if (length_ + 1 >= capacity_)
            return;
        out_[length_++] = c;
        out_[length_] = '\0';
    }
    std::size_t Length() const { return length_; }

private:
    char* out_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

}  // namespace

std::string_view FileStem(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..")
        return name;
    // The last dot decides, so "b.tar.gz" gives "b.tar". The result points into `path` and lives
    // no longer than its characters do.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

std::size_t FormatWorkerLoadError(char* out, std::size_t capacity, std::string_view path)
{
    FixedText text(out, capacity);
    text.Append("Can't load model \"");
    for (char c : FileStem(path))
    {
        if (c == '"' || c == '\\')
            text.Put('\\');
        text.Put(c);
    }
    text.Append("\".");
    return text.Length();
}

std::size_t FormatSyncLoadError(char* out, std::size_t capacity, std::string_view path)
{
    FixedText text(out, capacity);
    text.Append("can't load model ");
    text.Append(FileStem(path));
    return text.Length();
}

std::size_t FormatModelNotFinite(char* out, std::size_t capacity, std::string_view modelName)
{
    FixedText text(out, capacity);
    text.Append("Model \"");
    text.Append(modelName);
    text.Append("\" gave output that is not finite: silenced and restarted.");
    return text.Length();
}

}  // namespace vorn::nam_impl
