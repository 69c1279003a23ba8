// A stand-in for ffmpeg and ffprobe in the decoder tests. The tests write a
// small script per case that runs it as
//     vorn_decoder_standin [OPTIONS] -- <the arguments the library passed>
// Options, acted on in this order:
//   --fds FILE       write the open descriptors, one "N target" a line, as found at start
//   --log FILE       write the passed arguments to FILE, each ended by a NUL byte
//   --count FILE     append one line to FILE (counts runs)
//   --pidfile FILE   write the process id to FILE
//   --ignore-int     ignore SIGINT
//   --print FILE     copy FILE to standard output (a prober's JSON)
//   --frames N       write N frames to the "pipe:K" descriptor, channel count from "-ac";
//                    sample c of frame i is i + c / 4 (exact in a float)
//   --forever        keep writing frames until the reader goes away
//   --endless-for S  write no counted frames but --forever when the "-i" argument ends in S
//   --piece BYTES    write in pieces of this many bytes (default: 4096)
//   --pause-us U     pause this many microseconds after each piece
//   --hang           sleep until killed
//   --kill-self      end by SIGKILL
//   --exit CODE      end with this status (default 0)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Options
{
    std::string fds, log, count, pidfile, print, endlessFor;
    bool ignoreInt = false, forever = false, hang = false, killSelf = false;
    long long frames = 0;
    std::size_t piece = 4096;
    long pauseUs = 0;
    int exitCode = 0;
    std::vector<std::string> passed;
};

Options Parse(int argc, char** argv)
{
    Options o;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    {
        const std::string option = argv[i];
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (option == "--fds")
            o.fds = value();
        else if (option == "--log")
            o.log = value();
        else if (option == "--count")
            o.count = value();
        else if (option == "--pidfile")
            o.pidfile = value();
        else if (option == "--print")
            o.print = value();
        else if (option == "--ignore-int")
            o.ignoreInt = true;
        else if (option == "--endless-for")
            o.endlessFor = value();
        else if (option == "--forever")
            o.forever = true;
        else if (option == "--hang")
            o.hang = true;
        else if (option == "--kill-self")
            o.killSelf = true;
        else if (option == "--frames")
            o.frames = std::atoll(value().c_str());
        else if (option == "--piece")
            o.piece = static_cast<std::size_t>(std::atoll(value().c_str()));
        else if (option == "--pause-us")
            o.pauseUs = std::atol(value().c_str());
        else if (option == "--exit")
            o.exitCode = std::atoi(value().c_str());
    }
    for (++i; i < argc; ++i)
        o.passed.push_back(argv[i]);
    for (std::size_t a = 0; !o.endlessFor.empty() && a + 1 < o.passed.size(); ++a)
    {
        const std::string& input = o.passed[a + 1];
        if (o.passed[a] == "-i" && input.size() >= o.endlessFor.size() &&
            input.compare(input.size() - o.endlessFor.size(), o.endlessFor.size(), o.endlessFor) == 0)
        {
            o.frames = 0;
            o.forever = true;
        }
    }
    return o;
}

// The descriptor of the last "pipe:K" argument, else standard output.
int OutputDescriptor(const std::vector<std::string>& passed)
{
    for (auto it = passed.rbegin(); it != passed.rend(); ++it)
        if (it->rfind("pipe:", 0) == 0)
            return std::atoi(it->c_str() + 5);
    return 1;
}

int ChannelCount(const std::vector<std::string>& passed)
{
    for (std::size_t i = 0; i + 1 < passed.size(); ++i)
        if (passed[i] == "-ac")
            return std::atoi(passed[i + 1].c_str());
    return 1;
}

// Writes frames [first, first + count) in pieces; false when the reader has gone.
bool WriteFrames(const Options& o, int fd, int channels, long long first, long long count)
{
    std::vector<char> bytes;
    bytes.reserve(static_cast<std::size_t>(count * channels) * sizeof(float));
    for (long long i = first; i < first + count; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const float sample = static_cast<float>(i % 1000000) + static_cast<float>(c) / 4.0f;
            char raw[sizeof(float)];
            std::memcpy(raw, &sample, sizeof raw);
            bytes.insert(bytes.end(), raw, raw + sizeof raw);
        }
    const std::size_t piece = o.piece > 0 ? o.piece : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += piece)
    {
        if (!WriteAll(fd, bytes.data() + at, std::min(piece, bytes.size() - at)))
            return false;
        if (o.pauseUs > 0)
            ::usleep(static_cast<useconds_t>(o.pauseUs));
    }
    return true;
}

// Descriptors open at start, with what they refer to; read before this
// program opens anything of its own.
std::string OpenDescriptors()
{
    std::string list;
    for (int fd = 0; fd < 1024; ++fd)
    {
        if (::fcntl(fd, F_GETFD) == -1)
            continue;
        char target[512] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        list += std::to_string(fd) + " " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
    }
    return list;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string descriptors = OpenDescriptors();
    const Options o = Parse(argc, argv);
    if (!o.fds.empty())
        std::ofstream(o.fds) << descriptors;
    if (!o.log.empty())
    {
        std::ofstream log(o.log, std::ios::binary);
        for (const std::string& arg : o.passed)
            log << arg << '\0';
    }
    if (!o.count.empty())
        std::ofstream(o.count, std::ios::app) << "run\n";
    if (!o.pidfile.empty())
        std::ofstream(o.pidfile) << ::getpid() << '\n';
    if (o.ignoreInt)
        ::signal(SIGINT, SIG_IGN);
    if (!o.print.empty())
    {
        std::ifstream in(o.print, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        WriteAll(1, text.data(), text.size());
    }
    const int fd = OutputDescriptor(o.passed);
    const int channels = ChannelCount(o.passed);
    if (o.frames > 0)
        WriteFrames(o, fd, channels, 0, o.frames);
    if (o.forever)
    {
        ::signal(SIGPIPE, SIG_IGN);  // see the reader leave as EPIPE
        for (long long first = o.frames;; first += 4800)
            if (!WriteFrames(o, fd, channels, first, 4800))
                break;
    }
    if (o.hang)
        for (;;)
            ::pause();
    if (o.killSelf)
        ::raise(SIGKILL);
    return o.exitCode;
}
