/*
 * Records audio into a raw float WAV and has ffmpeg convert it at the end. The constructor opens
 * the raw file and reserves the target's name. Write and WriteSilence append through WriteOrMove,
 * which has Relocate move the take to the system's temporary folder, at most once, when its own
 * folder fails. `frames` counts the whole frames in the file and gives both the next write offset
 * and the header's sizes, so the header is rewritten as the take grows. Finish returns the
 * converted file, the raw one or a text on what was lost.
 */
#include "audiofile/RecordingTake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "audiofile/AudioFileBufferManager.h"
#include "audiofile/ExternalPrograms.h"
#include "audiofile/ProgramLauncher.h"
#include "framework/util/ExclusiveFile.h"

namespace vorn {

namespace {

// Samples start at this offset, right behind the header that WriteHeader builds.
constexpr std::uint32_t kHeaderBytes = 44;
constexpr std::uint32_t kFloatFormat = 3;  // IEEE float samples
// Frames handled per pass; it sizes the stack block in Write and the zeros in WriteSilence.
constexpr std::size_t kInterleaveFrames = 512;
constexpr int kMaxNameSuffix = 9999;
// The converter's output is kept to its last part: its error is at the end.
constexpr std::size_t kOutputKept = 16384;
// The raw take's header is brought up to date after this much audio.
constexpr std::uint64_t kHeaderSeconds = 2;

// Least significant byte first, as RIFF files store numbers: 44100 (0xAC44) in 4 bytes becomes 44
// AC 00 00. Bits beyond `bytes` are dropped.
void PutLe(std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i, value >>= 8)
        at[i] = static_cast<std::uint8_t>(value & 0xFF);
}

std::string SystemError(int error)
{
    return std::generic_category().message(error);
}

int OpenForWriting(const std::filesystem::path& path)
{
    // Readable too, since Relocate copies the take back out through this same descriptor.
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

// Writes `length` bytes at `offset`; `written` gets what reached the file.
bool WriteAllAt(int fd, const void* data, std::size_t length, off_t offset, std::size_t* written = nullptr)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length)
    {
        const ssize_t n = ::pwrite(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // pwrite sets no errno when it returns zero, so callers that report errno are given a
            // full disk.
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written != nullptr)
        *written = done;
    return done == length;
}

std::string Seconds(std::uint64_t frames, unsigned sampleRate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(frames) / sampleRate);
    return text;
}

std::string LostText(std::uint64_t frames, unsigned sampleRate, const std::filesystem::path& partial,
                     std::uint64_t partialFrames)
{
    // `partial` is what a broken-off Relocate could save. At 48000 Hz, 480000 frames with 144000
    // of them in the copy read as 7.00 s lost and the first 3.00 s kept.
    std::string text = "The folder of the recording was removed or filled during the recording, and the system's "
                       "temporary folder could not take a copy: " +
                       Seconds(frames - std::min(frames, partialFrames), sampleRate) + " s of it are lost.";
    if (!partial.empty())
        text += " The first " + Seconds(partialFrames, sampleRate) + " s are kept as \"" + partial.native() + "\".";
    return text;
}

// `output` holds the converter's messages or, when `started` is false, the reason it could not
// run.
struct ConverterRun
{
    bool started = false;
    bool succeeded = false;
    std::string output;
};

// Both ends moved above the standard descriptors; false (nothing left open) when not.
bool CreateHighPipe(int ends[2])
{
    if (external::CreatePipe(ends) != 0)
        return false;
    ends[1] = MoveAboveStandardDescriptors(ends[1]);
    if (ends[1] < 0)
    {
        ::close(ends[0]);
        return false;
    }
    return true;
}

ConverterRun RunConverter(std::vector<std::string> args)
{
    ConverterRun run;
    int ends[2];
    int status[2];
    if (!CreateHighPipe(ends))
    {
        run.output = "Failed to create pipe: " + SystemError(errno);
        return run;
    }
    if (!CreateHighPipe(status))
    {
        run.output = "Failed to create pipe: " + SystemError(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return run;
    }
    // execv wants writable pointers and a null at the end. They point into `args`, which must stay
    // unchanged until the program has been started.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Through a watcher that reports the exit status: the host may ignore
    // SIGCHLD or reap children itself, and a status never read is no success.
    const pid_t watcher =
        StartWatchedProgram(args[0].c_str(), argv.data(), ChildOutput{ends[1], true, true}, status[1]);
    // Saved before the closes, which may set errno themselves. The parent's write ends must be
    // closed, or the read loop below would wait for an end of file that never comes.
    const int startError = errno;
    ::close(ends[1]);
    ::close(status[1]);
    if (watcher < 0)
    {
        ::close(ends[0]);
        ::close(status[0]);
        run.output = "Failed to start the converter: " + SystemError(startError);
        return run;
    }
    run.started = true;
    std::array<char, 4096> chunk;
    // Drained to its end before the status is asked for: a converter blocked on a full pipe would
    // never exit.
    for (;;)
    {
        const ssize_t n = ::read(ends[0], chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        run.output.append(chunk.data(), static_cast<std::size_t>(n));
        // Trimmed only past twice the limit, so that the erase stays rare: above 32768 bytes the
        // last 16384 remain. The text returned can thus be up to 32768 bytes long.
        if (run.output.size() > 2 * kOutputKept)
            run.output.erase(0, run.output.size() - kOutputKept);
    }
    ::close(ends[0]);
    const std::optional<int> exit = ReadWatchedStatus(watcher, status[0]);
    // An end by signal, a non-zero status and an unknown status all count as failure.
    run.succeeded = exit && WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0;
    if (!exit)
        run.output += "\nThe converter's exit status could not be read.";
    return run;
}

std::string CommandText(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args)
    {
        if (!text.empty())
            text += ' ';
        text += arg;
    }
    return text;
}

// The container for ffmpeg's -f, so that it does not depend on the target's extension;
// FormatArguments chooses the codec.
const char* Muxer(OutputFormat format)
{
    switch (format)
    {
    case OutputFormat::Wav16:
    case OutputFormat::WavFloat: return "wav";
    case OutputFormat::Flac: return "flac";
    case OutputFormat::Mp3: return "mp3";
    }
    return nullptr;
}

std::filesystem::path FolderOf(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.parent_path();
    // A bare name such as "take.wav" has an empty parent path, which would not name the current
    // folder.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A lower bound, as a WAV may carry further chunks: 1000 stereo frames need at least 44 + 4000
// bytes as 16-bit and 44 + 8000 as float. An unreadable size or a placeholder that is still empty
// counts as no take.
bool HoldsTheTake(const std::filesystem::path& path, OutputFormat format, std::uint64_t frames, int channels)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size == 0)
        return false;
    const std::uint64_t samples = frames * static_cast<std::uint64_t>(channels);
    switch (format)
    {
    case OutputFormat::Wav16: return size >= kHeaderBytes + 2 * samples;
    case OutputFormat::WavFloat: return size >= kHeaderBytes + 4 * samples;
    default: return true;  // compressed: only an empty file is known to be wrong
    }
}

bool IsRegularFile(const std::filesystem::path& path)
{
    std::error_code error;
    // Does not follow a symbolic link, so Finish leaves a link or a device found at the reserved
    // name alone.
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::vector<std::string> FormatArguments(OutputFormat format)
{
    switch (format)
    {
    case OutputFormat::Wav16: return {"-acodec", "pcm_s16le"};
    case OutputFormat::WavFloat: return {"-acodec", "pcm_f32le"};
    // FLAC stores integers, hence the integer sample format for a take made of floats.
    case OutputFormat::Flac: return {"-c:a", "flac", "-sample_fmt", "s32", "-compression_level", "12"};
    case OutputFormat::Mp3: return {"-codec:a", "libmp3lame", "-qscale:a", "0"};
    }
    return {};
}

// Claims a name by creating its file exclusively, so that two takes cannot get the same one. For
// "take.wav" it tries take.wav, take-1.wav and so on up to take-9999.wav. On failure the path is
// empty and `error` tells why: EEXIST when every candidate was in use, otherwise the error that
// ended the search.
std::filesystem::path ReserveUniqueName(const std::filesystem::path& path, int& error)
{
    const std::filesystem::path folder = path.parent_path();
    const std::string stem = path.stem().native();
    const std::string extension = path.extension().native();
    for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix)
    {
        const std::filesystem::path candidate =
            suffix == 0 ? path : folder / (stem + "-" + std::to_string(suffix) + extension);
        error = detail::CreateExclusiveFile(candidate, 0666);
        if (error == 0)
            return candidate;
        if (error != EEXIST)
            return {};
    }
    return {};
}

RecordingTake::RecordingTake(const std::filesystem::path& target, OutputFormat format, int channels,
                             unsigned sampleRate)
    : target(target), format(format), channels(channels), sampleRate(sampleRate)
{
    // The take is written beside its target when that folder takes it (it is
    // created when missing), else in the system's temporary folder, so that
    // the audio is kept whatever becomes of the target. A folder takes it
    // when its header has reached the disk: a full disk accepts a file and
    // refuses its first bytes.
    for (const auto& folder : {FolderOf(target), std::filesystem::temp_directory_path()})
    {
        try
        {
            raw = std::make_unique<marlune::TemporaryFile>(folder, ".wav");
            fd = OpenForWriting(raw->Path());
            if (fd >= 0 && WriteHeader() && ::fdatasync(fd) == 0)
                break;
        }
        catch (const std::exception&)
        {}
        // Whichever step failed, the descriptor and the file are let go before the next folder is
        // tried, so a negative `fd` after the loop means that no folder took the header.
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        raw.reset();
    }
    if (fd < 0)
        throw std::runtime_error("Failed to open temporary file for recording.");
    // Reserved now so that the name is held during the recording. A failure does not stop the
    // take: Finish reports it and keeps the raw file.
    reserved = ReserveUniqueName(target, reserveError);
}

RecordingTake::~RecordingTake()
{
    // A take dropped without Finish is still converted or kept, with the result discarded. No
    // exception may leave a destructor.
    if (!finished)
    {
        try
        {
            Finish();
        }
        catch (const std::exception&)
        {}
    }
}

// Writes at offset 0 without disturbing the samples. `headerFrames` moves only on success, so a
// failed update is still due at the next check.
bool RecordingTake::WriteHeader()
{
    std::uint8_t header[kHeaderBytes] = {};
    const std::uint64_t dataBytes = frames * static_cast<std::uint64_t>(channels) * sizeof(float);
    // Both sizes are 32-bit fields and stop at their maximum, data at 4294967259 and RIFF 36 above
    // it. Stereo at 48000 Hz gets there after about 3.1 hours; the take goes on growing, and
    // Finish tells the converter to ignore the length.
    const auto riffSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes + 36, 0xFFFFFFFFu));
    const auto dataSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes, 0xFFFFFFFFu - 36));
    // Stereo gives 8 bytes per frame and, at 48000 Hz, 384000 bytes per second.
    const auto blockAlign = static_cast<std::uint32_t>(channels * sizeof(float));
    std::memcpy(header, "RIFF", 4);
    PutLe(header + 4, riffSize, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe(header + 16, 16, 4);
    PutLe(header + 20, kFloatFormat, 2);
    PutLe(header + 22, static_cast<std::uint32_t>(channels), 2);
    PutLe(header + 24, sampleRate, 4);
    PutLe(header + 28, sampleRate * blockAlign, 4);
    PutLe(header + 32, blockAlign, 2);
    PutLe(header + 34, 32, 2);
    std::memcpy(header + 36, "data", 4);
    PutLe(header + 40, dataSize, 4);
    if (!WriteAllAt(fd, header, kHeaderBytes, 0))
        return false;
    headerFrames = frames;
    return true;
}

// Appends at the offset that `frames` gives, so a retry starts right behind the last whole frame.
// On false, errno holds the write's error and `frames` includes what was stored.
bool RecordingTake::WriteFrames(const float* interleaved, std::size_t count)
{
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * sizeof(float);
    const std::uint64_t at = kHeaderBytes + frames * frameBytes;
    std::size_t written = 0;
    const bool whole = WriteAllAt(fd, interleaved, count * frameBytes, static_cast<off_t>(at), &written);
    // In stereo, 20 bytes written count as 2 frames, and the 4 bytes left over are cut off below.
    frames += written / frameBytes;
    if (whole)
        return true;
    const int error = errno;
    if (written % frameBytes != 0)
        (void)::ftruncate(fd, static_cast<off_t>(kHeaderBytes + frames * frameBytes));  // whole frames only
    errno = error;
    return false;
}

// Throws with the first failure's error when the move is no longer possible or does not help.
// Frames stored until then stay counted, so Finish can still use them.
void RecordingTake::WriteOrMove(const float* interleaved, std::size_t count)
{
    const std::uint64_t before = frames;
    if (WriteFrames(interleaved, count))
        return;
    const int error = errno;
    // The folder filled or failed: the take goes on in the system's temporary folder.
    const std::size_t done = static_cast<std::size_t>(frames - before);
    if (Relocate() && WriteFrames(interleaved + done * static_cast<std::size_t>(channels), count - done))
        return;
    throw std::runtime_error("Failed to write to temporary file. " + SystemError(error));
}

void RecordingTake::Write(const AudioFileBuffer& buffer, std::size_t count)
{
    if (fd < 0 || finished)
        return;
    count = std::min(count, buffer.Capacity());
    if (channels == 1)
    {
        // A single channel already has the file's sample order.
        WriteOrMove(buffer.Channel(0), count);
    }
    else if (channels == 2 && buffer.ChannelCount() >= 2)
    {
        float block[2 * kInterleaveFrames];
        // Interleaved in blocks on the stack, without allocating: 1200 frames go out as 512, 512
        // and 176.
        for (std::size_t done = 0; done < count;)
        {
            const std::size_t n = std::min(kInterleaveFrames, count - done);
            for (std::size_t i = 0; i < n; ++i)
            {
                block[2 * i] = buffer.Channel(0)[done + i];
                block[2 * i + 1] = buffer.Channel(1)[done + i];
            }
            WriteOrMove(block, n);
            done += n;
        }
    }
    UpdateHeaderIfDue();
}

void RecordingTake::WriteSilence(std::uint64_t count)
{
    if (fd < 0 || finished)
        return;
    // Enough zeros for 512 stereo frames; a mono take uses half of them.
    static constexpr float kZeros[2 * kInterleaveFrames] = {};
    silence += count;
    for (std::uint64_t done = 0; done < count;)
    {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kInterleaveFrames, count - done));
        WriteOrMove(kZeros, n);
        done += n;
    }
    UpdateHeaderIfDue();
}

void RecordingTake::UpdateHeaderIfDue()
{
    // At 48000 Hz the header is due once it lags by 96000 frames. When the sync fails, the old
    // header stays and the next write tries again.
    if (frames - headerFrames < kHeaderSeconds * sampleRate)
        return;
    // The data first, then the header that counts it: whatever cuts the
    // take short, the header never counts more than the file holds.
    if (::fdatasync(fd) == 0)
        WriteHeader();
}

// True once no directory entry leads to the file: it would vanish on close, and the converter
// could not open it by its path. A failing fstat counts as still linked.
bool RecordingTake::Unlinked() const
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && info.st_nlink == 0;
}

// Copies the take into the temporary folder and goes on there. It reads through the open
// descriptor, so a file whose name is gone can still be copied. When the copy fails, the take
// keeps its old descriptor and frame count, and the whole frames copied so far are left as
// `partial`.
bool RecordingTake::Relocate()
{
    if (relocated)
        return false;
    // Set before the attempt, so that a failed move is not repeated either.
    relocated = true;
    std::unique_ptr<marlune::TemporaryFile> copy;
    int out = -1;
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * sizeof(float);
    std::uint64_t copied = 0;  // whole frames
    try
    {
        const std::filesystem::path temporary = std::filesystem::temp_directory_path();
        std::error_code error;
        if (std::filesystem::equivalent(FolderOf(raw->Path()), temporary, error))
            return false;  // already there
        copy = std::make_unique<marlune::TemporaryFile>(temporary, ".wav");
        out = OpenForWriting(copy->Path());
        if (out < 0)
            return false;
        std::array<char, 65536> chunk;
        const std::uint64_t total = kHeaderBytes + frames * frameBytes;
        bool whole = true;
        for (std::uint64_t at = 0; at < total;)
        {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - at));
            const ssize_t n = ::pread(fd, chunk.data(), want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            std::size_t written = 0;
            if (n <= 0 || !WriteAllAt(out, chunk.data(), static_cast<std::size_t>(n), static_cast<off_t>(at), &written))
            {
                at += written;
                whole = false;
                break;
            }
            at += static_cast<std::size_t>(n);
            // Counted only after a chunk was written whole. The first 65536 bytes of a stereo take
            // hold 65492 bytes of audio, which is 8186 whole frames; the half frame is counted
            // with the next chunk.
            copied = at > kHeaderBytes ? (at - kHeaderBytes) / frameBytes : 0;
        }
        // Synced before the old file is given up, which until then is the only complete copy.
        if (whole && ::fdatasync(out) == 0)
        {
            ::close(fd);
            fd = out;
            raw = std::move(copy);  // the old file goes, and with it the space it took
            return WriteHeader();
        }
    }
    catch (const std::exception&)
    {}
    if (out >= 0 && copy && copied > 0)
    {
        // What could be copied is kept, as a WAV of its own whole frames.
        const std::uint64_t keep = frames;
        // WriteHeader works on `fd` and `frames`, so the copy and its count take their places for
        // this one header and are swapped back afterwards.
        std::swap(fd, out);
        frames = copied;
        (void)::ftruncate(fd, static_cast<off_t>(kHeaderBytes + copied * frameBytes));
        WriteHeader();
        std::swap(fd, out);
        frames = keep;
        partial = copy->Path();
        partialFrames = copied;
        copy->Detach();
    }
    if (out >= 0)
        ::close(out);
    return false;
}

std::filesystem::path RecordingTake::KeepRaw()
{
    // "<target stem>-raw.wav" beside the target, else beside the raw file,
    // else the raw file under its own name: never deleted.
    const std::string name = target.stem().native() + "-raw.wav";
    for (const auto& folder : {FolderOf(target), FolderOf(raw->Path())})
    {
        int error = 0;
        // For "take.flac" this gives take-raw.wav, or take-raw-1.wav when that name is in use.
        const std::filesystem::path kept = ReserveUniqueName(folder / name, error);
        if (kept.empty())
            continue;
        // Replaces the empty placeholder just reserved. A rename cannot cross file systems, so a
        // take in the temporary folder may fail here; the placeholder is then removed and the raw
        // file's own folder tried.
        if (std::rename(raw->Path().c_str(), kept.c_str()) == 0)
        {
            raw->Detach();
            return kept;
        }
        std::error_code ignored;
        std::filesystem::remove(kept, ignored);
    }
    std::filesystem::path kept = raw->Path();
    raw->Detach();
    return kept;
}

// Ends the take once; a second call returns an empty result. The result holds the converted file's
// path, or the raw file's with a message and the converter's output, or only the text in `lost`.
RecordingTake::Result RecordingTake::Finish()
{
    Result result;
    if (finished)
        return result;
    // Set first, so that the destructor does not start over if a step below throws.
    finished = true;

    // A file whose folder was removed lives only as long as it is open.
    if (Unlinked() && !Relocate())
    {
        result.lost = LostText(frames, sampleRate, partial, partialFrames);
        ::close(fd);
        fd = -1;
        return result;
    }
    // Each step runs even after an earlier one failed, so the descriptor is closed in either case.
    // One failure is enough to keep the raw file, whatever the converter reports.
    bool closed = WriteHeader();
    closed = ::fdatasync(fd) == 0 && closed;
    closed = ::close(fd) == 0 && closed;
    fd = -1;

    const char* program = external::FfmpegProgram();
    // -y lets ffmpeg write over the placeholder that already exists under the reserved name.
    // -ignore_length makes it read to the end of the file, past the size limit in the header.
    std::vector<std::string> args{program,          "-y", "-f", "wav",
                                  "-ignore_length", "1",  "-i", ExternalFileArgument(raw->Path())};
    for (std::string& arg : FormatArguments(format))
        args.push_back(std::move(arg));
    if (const char* muxer = Muxer(format))
    {
        args.push_back("-f");
        args.push_back(muxer);
    }
    // Without a reserved name the command is built but not run, so a file already at the target is
    // not overwritten.
    args.push_back(ExternalFileArgument(reserved.empty() ? target : reserved));

    std::string failure;
    if (reserved.empty())
    {
        failure = "Cannot create " + target.native() + ": " + SystemError(reserveError);
    }
    else if (std::error_code gone; !std::filesystem::is_directory(FolderOf(reserved), gone))
    {
        // Its folder was removed during the take: nothing may be written in its place.
        failure = "Cannot create " + target.native() + ": its folder was removed during the recording.";
    }
    else
    {
        ConverterRun run = RunConverter(args);
        // A converter may end with status 0 when the disk refused its output:
        // the file must hold at least what the format needs for the take.
        if (run.started && run.succeeded && closed && HoldsTheTake(reserved, format, frames, channels))
        {
            result.converted = true;
            result.path = reserved;
            return result;  // the raw file goes with `raw`
        }
        failure = "Command to execute ffmpeg conversion. " + CommandText(args);
        result.output = std::move(run.output);
        if (!closed)
            failure = "Failed to close the temporary file. " + failure;
        // The placeholder is ours; what the converter left in it is not a take.
        if (IsRegularFile(reserved))
        {
            std::error_code ignored;
            std::filesystem::remove(reserved, ignored);
        }
    }
    // Every failure past the lost case ends here, with the recorded audio kept under a name the
    // caller can show.
    result.path = KeepRaw();
    result.message = std::move(failure);
    return result;
}

}  // namespace vorn
