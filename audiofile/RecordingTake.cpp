#include "audiofile/RecordingTake.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "audiofile/AudioFileBufferManager.h"
#include "audiofile/ExternalPrograms.h"
#include "audiofile/ProgramLauncher.h"
#include "framework/util/ExclusiveFile.h"

namespace vorn {

namespace {

constexpr std::uint32_t kHeaderBytes = 44;
constexpr std::uint32_t kFloatFormat = 3;  // IEEE float samples
constexpr std::size_t kInterleaveFrames = 512;
constexpr int kMaxNameSuffix = 9999;
// The converter's output is kept to its last part: its error is at the end.
constexpr std::size_t kOutputKept = 16384;

void PutLe(std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i, value >>= 8)
        at[i] = static_cast<std::uint8_t>(value & 0xFF);
}

std::string SystemError(int error)
{
    return std::generic_category().message(error);
}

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
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Through a watcher that reports the exit status: the host may ignore
    // SIGCHLD or reap children itself, and a status never read is no success.
    const pid_t watcher = StartWatchedProgram(args[0].c_str(), argv.data(), ChildOutput{ends[1], true, true}, status[1]);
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
    for (;;)
    {
        const ssize_t n = ::read(ends[0], chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        run.output.append(chunk.data(), static_cast<std::size_t>(n));
        if (run.output.size() > 2 * kOutputKept)
            run.output.erase(0, run.output.size() - kOutputKept);
    }
    ::close(ends[0]);
    const std::optional<int> exit = ReadWatchedStatus(watcher, status[0]);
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
    return folder.empty() ? std::filesystem::path(".") : folder;
}

bool IsRegularFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::vector<std::string> FormatArguments(OutputFormat format)
{
    switch (format)
    {
    case OutputFormat::Wav16: return {"-acodec", "pcm_s16le"};
    case OutputFormat::WavFloat: return {"-acodec", "pcm_f32le"};
    case OutputFormat::Flac: return {"-c:a", "flac", "-sample_fmt", "s32", "-compression_level", "12"};
    case OutputFormat::Mp3: return {"-codec:a", "libmp3lame", "-qscale:a", "0"};
    }
    return {};
}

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
    // the audio is kept whatever becomes of the target.
    for (const auto& folder : {FolderOf(target), std::filesystem::temp_directory_path()})
    {
        try
        {
            raw = std::make_unique<marlune::TemporaryFile>(folder, ".$$$");
            file = std::fopen(raw->Path().c_str(), "wb");
            if (file != nullptr && WriteHeader())
                break;
        }
        catch (const std::exception&)
        {}
        if (file != nullptr)
            std::fclose(file);
        file = nullptr;
        raw.reset();
    }
    if (file == nullptr)
        throw std::runtime_error("Failed to open temporary file for recording.");
    reserved = ReserveUniqueName(target, reserveError);
}

RecordingTake::~RecordingTake()
{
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

bool RecordingTake::WriteHeader()
{
    std::uint8_t header[kHeaderBytes] = {};
    const std::uint64_t dataBytes = frames * static_cast<std::uint64_t>(channels) * sizeof(float);
    const auto riffSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes + 36, 0xFFFFFFFFu));
    const auto dataSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes, 0xFFFFFFFFu - 36));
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
    return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, kHeaderBytes, file) == kHeaderBytes;
}

void RecordingTake::Write(const AudioFileBuffer& buffer, std::size_t count)
{
    if (file == nullptr || finished)
        return;
    count = std::min(count, buffer.Capacity());
    std::size_t written = 0;
    if (channels == 1)
    {
        written = std::fwrite(buffer.Channel(0), sizeof(float), count, file);
    }
    else if (channels == 2 && buffer.ChannelCount() >= 2)
    {
        float block[2 * kInterleaveFrames];
        for (std::size_t done = 0; done < count;)
        {
            const std::size_t n = std::min(kInterleaveFrames, count - done);
            for (std::size_t i = 0; i < n; ++i)
            {
                block[2 * i] = buffer.Channel(0)[done + i];
                block[2 * i + 1] = buffer.Channel(1)[done + i];
            }
            const std::size_t items = std::fwrite(block, sizeof(float), 2 * n, file);
            written += items / 2;
            if (items != 2 * n)
                break;
            done += n;
        }
    }
    else
    {
        return;
    }
    frames += written;
    if (written != count)
    {
        const int error = errno;
        throw std::runtime_error("Failed to write to temporary file. " + SystemError(error));
    }
}

void RecordingTake::WriteSilence(std::uint64_t count)
{
    if (file == nullptr || finished)
        return;
    static constexpr float kZeros[2 * kInterleaveFrames] = {};
    const auto width = static_cast<std::uint64_t>(channels);
    silence += count;
    for (std::uint64_t done = 0; done < count;)
    {
        const std::uint64_t n = std::min<std::uint64_t>(kInterleaveFrames, count - done);
        const std::size_t items = std::fwrite(kZeros, sizeof(float), static_cast<std::size_t>(n * width), file);
        frames += items / width;
        if (items != n * width)
        {
            const int error = errno;
            throw std::runtime_error("Failed to write to temporary file. " + SystemError(error));
        }
        done += n;
    }
}

std::filesystem::path RecordingTake::KeepRaw()
{
    // "<target stem>-raw.wav" beside the target, else beside the raw file,
    // else the raw file under its own name: never deleted.
    const std::string name = target.stem().native() + "-raw.wav";
    for (const auto& folder : {FolderOf(target), FolderOf(raw->Path())})
    {
        int error = 0;
        const std::filesystem::path kept = ReserveUniqueName(folder / name, error);
        if (kept.empty())
            continue;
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

RecordingTake::Result RecordingTake::Finish()
{
    Result result;
    if (finished)
        return result;
    finished = true;

    bool closed = WriteHeader();
    closed = std::fflush(file) == 0 && closed;
    closed = std::fclose(file) == 0 && closed;
    file = nullptr;

    const char* program = external::FfmpegProgram();
    std::vector<std::string> args{program,          "-y", "-f", "wav",
                                  "-ignore_length", "1",  "-i", ExternalFileArgument(raw->Path())};
    for (std::string& arg : FormatArguments(format))
        args.push_back(std::move(arg));
    if (const char* muxer = Muxer(format))
    {
        args.push_back("-f");
        args.push_back(muxer);
    }
    args.push_back(ExternalFileArgument(reserved.empty() ? target : reserved));

    std::string failure;
    if (reserved.empty())
    {
        failure = "Cannot create " + target.native() + ": " + SystemError(reserveError);
    }
    else
    {
        ConverterRun run = RunConverter(args);
        if (run.started && run.succeeded && closed)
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
    result.path = KeepRaw();
    result.message = std::move(failure);
    return result;
}

}  // namespace vorn
