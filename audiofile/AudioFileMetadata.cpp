/*
 * Gets a media file's duration and tags by running ffprobe and parsing the JSON it prints.
 * GetAudioFileMetadata looks in a cache first; on a miss the AudioFileMetadata constructor lets
 * GetJsonMetadata start the child and collect its output through a pipe. The constructor insists
 * on a positive, finite duration, while missing or odd tags only leave fields empty. One mutex
 * serialises the lookups, so a slow file holds up callers asking for others.
 */
#include "audiofile/AudioFileMetadata.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "audiofile/ExternalPrograms.h"
#include "audiofile/LruCache.h"
#include "audiofile/ProgramLauncher.h"
#include "framework/json/json_reader.h"
#include "framework/json/json_variant.h"

namespace vorn {

namespace {

constexpr std::size_t kReadChunkBytes = 4096;
constexpr std::size_t kCacheEntries = 100;

// Equality and the hash below use both fields, so a file written again gets a new key and its old
// entry no longer matches.
struct AudioCacheKey
{
    std::string path;  // as the caller gave it: relative and absolute names are two keys
    std::int64_t lastWriteTime = 0;

    bool operator==(const AudioCacheKey&) const = default;
};

}  // namespace
}  // namespace vorn

// A specialisation of std::hash cannot be declared inside vorn, so the namespace is closed around
// it. It has to come before the cache that uses it.
template <>
struct std::hash<vorn::AudioCacheKey>
{
    std::size_t operator()(const vorn::AudioCacheKey& key) const noexcept
    {
        std::uint64_t h = std::hash<std::string>{}(key.path);
        // Mixes the time into the path's hash. The cast to unsigned makes any overflow wrap
        // instead of being undefined.
        h ^= static_cast<std::uint64_t>(key.lastWriteTime) + 0x9e3779b9u + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

namespace vorn {

namespace {

LRUCache<AudioCacheKey, AudioFileMetadata> metadataCache(kCacheEntries);
std::mutex metadataCacheMutex;  // held for a whole lookup, ffprobe run included

void CloseQuietly(int fd)
{
    ::close(fd);
}

// Everything ffprobe prints for the file.
std::string GetJsonMetadata(const std::filesystem::path& file)
{
    RequireRegularFile(file);

    int ends[2];
    if (external::CreatePipe(ends) != 0)
        throw std::runtime_error("Failed to process file.");
    ends[1] = MoveAboveStandardDescriptors(ends[1]);
    if (ends[1] < 0)
    {
        CloseQuietly(ends[0]);
        throw std::runtime_error("Failed to process file.");
    }

    const char* program = external::FfprobeProgram();
    std::vector<std::string> args{program,         "-loglevel",   "error", "-show_streams", "-show_format",
                                  "-print_format", "stream_tags", "-of",   "json",          ExternalFileArgument(file)};
    // These pointers lead into the strings of args, which must stay untouched until the program
    // has been started. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t child = StartProgram(args[0].c_str(), argv.data(), ChildOutput{ends[1], true});
    // The parent's copy has to go before reading: read reports the end only once every write end
    // is closed, so the loop below would otherwise never finish.
    CloseQuietly(ends[1]);
    if (child < 0)
    {
        CloseQuietly(ends[0]);
        throw std::runtime_error("Failed to process file.");
    }

    std::string text;
    try
    {
        char chunk[kReadChunkBytes];
        // The pipe is emptied before the child is waited for. A child that prints more than the
        // pipe holds blocks until someone reads, so waiting first could hang both sides.
        for (;;)
        {
            const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // 0 is the end of the output. A read error also stops here, and the exit status and
            // the JSON parser then judge what has arrived.
            if (n <= 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }
    catch (const std::exception& e)
    {
        // Appending can run out of memory; without this the descriptor and the child would outlive
        // the call.
        CloseQuietly(ends[0]);
        StopProgram(child);
        throw std::runtime_error(e.what());
    }
    CloseQuietly(ends[0]);

    // Unknown only when the host reaps children itself; the output decides then.
    const std::optional<int> status = WaitForProgram(child);
    // The exit code means something only after a normal exit, so a child ended by a signal counts
    // as a failure as well.
    if (status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0))
        throw std::runtime_error("Invalid file format.");
    return text;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        // Only A to Z are folded, whatever the locale; bytes of other letters must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The first string under the keys, tried in order; then, when none matches
// exactly, the first under the keys in any letter case (taggers write
// "Title" as readily as "TITLE"). Values of other kinds are passed over.
std::string MetadataString(const marlune::json_object& tags, std::initializer_list<std::string_view> keys)
{
    for (const std::string_view key : keys)
    {
        const auto found = tags.find(key);
        // An empty string counts as found and ends the search.
        if (found != tags.end() && found->second.is_string())
            return found->second.as_string();
    }
    for (const std::string_view key : keys)
        for (const auto& [name, value] : tags)
            if (value.is_string() && EqualIgnoringAsciiCase(name, key))
                return value.as_string();
    return {};
}

// The tags of the first audio stream: where Ogg files keep theirs.
const marlune::json_object* AudioStreamTags(const marlune::json_object& document)
{
    const auto streams = document.find("streams");
    if (streams == document.end() || !streams->second.is_array())
        return nullptr;
    for (const marlune::json_variant& stream : streams->second.as_array())
    {
        if (!stream.is_object())
            continue;
        const marlune::json_object& fields = stream.as_object();
        const auto kind = fields.find("codec_type");
        if (kind == fields.end() || !kind->second.is_string() || kind->second.as_string() != "audio")
            continue;
        const auto tags = fields.find("tags");
        // The first audio stream decides: if it has no tags, later ones are not tried. The pointer
        // leads into the document and is valid only as long as that is.
        return tags != fields.end() && tags->second.is_object() ? &tags->second.as_object() : nullptr;
    }
    return nullptr;
}

// The leading number of the text, as stream extraction reads it in the
// classic locale; 0 when there is none or it is out of range.
double LeadingNumber(const std::string& text)
{
    std::istringstream input(text);
    // A stream starts with the global locale, and one with a decimal comma would read "215.35" as
    // 215.
    input.imbue(std::locale::classic());
    double value = 0;
    input >> value;
    return input.fail() ? 0 : value;
}

}  // namespace

AudioFileMetadata::AudioFileMetadata(const std::filesystem::path& file)
{
    const std::string text = GetJsonMetadata(file);

    marlune::json_variant document;
    try
    {
        std::istringstream input(text);
        marlune::json_reader reader(input);
        document.read_json(reader);
    }
    catch (const std::exception&)
    {
        throw std::runtime_error("Invalid metadata.");
    }
    if (!document.is_object())
        throw std::runtime_error("Invalid metadata format for file: " + file.native());
    const marlune::json_object& root = document.as_object();
    const marlune::json_object& format = root.at("format").as_object();

    path = file;
    try
    {
        const marlune::json_variant& value = format.at("duration");
        // A missing duration throws and is reported as an invalid format; one that is not a string
        // becomes 0 and is refused by the range check below.
        duration = value.is_string() ? LeadingNumber(value.as_string()) : 0;
    }
    catch (const std::exception&)
    {
        throw std::runtime_error("Invalid file format.");
    }
    // The negated comparison also catches NaN.
    if (!(duration > 0) || !std::isfinite(duration))
        throw std::runtime_error("Invalid duration in metadata for file: " + file.native());

    try
    {
        const auto formatTags = format.find("tags");
        const marlune::json_object* fileTags =
            formatTags != format.end() && formatTags->second.is_object() ? &formatTags->second.as_object() : nullptr;
        const marlune::json_object* streamTags = AudioStreamTags(root);
        const auto tag = [&](std::initializer_list<std::string_view> keys) {
            // The container's tags come first, and the stream's fill in whatever is missing or
            // empty there, field by field.
            std::string value = fileTags != nullptr ? MetadataString(*fileTags, keys) : std::string();
            if (value.empty() && streamTags != nullptr)
                value = MetadataString(*streamTags, keys);
            return value;
        };
        album = tag({"ALBUM", "album"});
        artist = tag({"ARTIST", "artist"});
        albumArtist = tag({"ALBUM ARTIST", "album_artist", "album artist"});
        title = tag({"TITLE", "title"});
        date = tag({"DATE", "date"});
        year = tag({"YEAR", "year"});
        // Numbers stay text as written: a track of "3/12" is not split.
        track = tag({"track", "TRACK"});
        disc = tag({"disc", "DISC"});
        totalTracks = tag({"TOTALTRACKS"});
    }
    catch (const std::exception&)
    {
        // Tags are a courtesy: those read so far stay, the rest stay empty.
    }
}

AudioFileMetadata GetAudioFileMetadata(const std::filesystem::path& file)
{
    std::lock_guard<std::mutex> lock(metadataCacheMutex);
    // The time is taken before ffprobe runs. If the file changes meanwhile, the result is stored
    // under the old time and the next lookup reads the file again. A missing file throws here,
    // before any program is started.
    const AudioCacheKey key{file.native(), std::filesystem::last_write_time(file).time_since_epoch().count()};
    if (std::optional<AudioFileMetadata> cached = metadataCache.get(key))
        return std::move(*cached);
    // A failure throws before the put, so it is not remembered and the next call tries again.
    AudioFileMetadata metadata(file);
    metadataCache.put(key, metadata);
    return metadata;
}

double GetAudioFileDuration(const std::filesystem::path& file)
{
    // Goes through the full lookup, so the tags are cached too and a later request for them need
    // not run ffprobe again.
    return GetAudioFileMetadata(file).duration;
}

}  // namespace vorn
