// vorn_jack_tone: the real-host case tables' JACK client. It waits for the
// server, plays a sine on its output "out", waits for another client (the
// plug-in's jalv) and feeds the sine to that client's audio inputs.
//
//   vorn_jack_tone --name NAME [--frequency HZ] [--amplitude A] [--client OTHER] [--timeout S]
//                  [--cycles FILE]
//
// JACK names a client's socket after the client alone, not after its server,
// so two clients of one name on two servers at once break each other; the
// caller therefore gives every client a name of its own. Debian's JACK tools
// use fixed names (jack_lsp is always "lsp"), which is why this client also
// does the waiting and connecting.
//
// Prints "ready" once the client runs, "connected PORT" for each input of
// OTHER it feeds and then "found OTHER", each line at once; then plays until
// it is terminated. With --cycles, FILE holds the number of process cycles
// begun so far, rewritten every 2 ms: JACK begins a cycle once every client
// has finished the one before (unless one is later than the server's client
// timeout), so two more begun after a moment mean that every client has run
// a whole cycle after it. Exit 2 when no server answers, 3 when OTHER
// does not appear or has no audio input to feed (with an amplitude above 0),
// 1 on other JACK errors. --timeout (10 s) bounds each wait.
//
//   vorn_jack_tone --clear-registry
//
// clears the entries of servers that are gone from JACK's server registry
// (/dev/shm/jack-shm-registry), which JACK itself keeps until their names are
// used again, and prints how many it cleared.
#include <fcntl.h>
#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Process cycles begun.
std::atomic<unsigned long> cycles{0};

struct Tone
{
    jack_port_t* out = nullptr;
    float amplitude = 0;
    double step = 0;  // cycles per sample
    double phase = 0;
};

int Process(jack_nframes_t frames, void* arg)
{
    auto* tone = static_cast<Tone*>(arg);
    cycles.fetch_add(1, std::memory_order_relaxed);
    auto* out = static_cast<float*>(jack_port_get_buffer(tone->out, frames));
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        out[i] = tone->amplitude * static_cast<float>(std::sin(2 * M_PI * tone->phase));
        tone->phase += tone->step;
        if (tone->phase >= 1)
            tone->phase -= 1;
    }
    return 0;
}

// SIGTERM and SIGINT, blocked in every thread and taken by the main thread.
sigset_t stopSignals;
bool stopped = false;

// The cycle count's file (--cycles), or -1.
int cyclesFile = -1;
void WriteCycles()
{
    if (cyclesFile < 0)
        return;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lu\n", cycles.load(std::memory_order_relaxed));
    // The count only grows, and so does its text: no shorter text is left behind.
    if (::pwrite(cyclesFile, text, static_cast<std::size_t>(n), 0) != n)
        return;
}

// JACK's server registry: a header, then one entry per server (its process
// and its name), as jackd2 1.9 lays it out. Anything else is left alone.
constexpr const char* kRegistry = "/dev/shm/jack-shm-registry";
constexpr std::uint32_t kRegistryMagic = 0x4a41434b;  // "JACK"
constexpr std::size_t kServers = 8;
constexpr std::size_t kServerEntry = 4 + 260;  // pid, name
constexpr std::size_t kFirstServer = 24;
constexpr std::uint32_t kHeaderLength = kFirstServer + kServers * kServerEntry;

int ClearRegistry()
{
    const int fd = ::open(kRegistry, O_RDWR | O_CLOEXEC);
    if (fd < 0)
    {
        std::printf("cleared 0 (%s)\n", errno == ENOENT ? "no registry" : std::strerror(errno));
        return 0;
    }
    struct stat info
    {};
    void* map = ::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) >= kHeaderLength
                    ? ::mmap(nullptr, kHeaderLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED)
    {
        std::puts("cleared 0 (registry unreadable)");
        return 1;
    }
    auto* bytes = static_cast<unsigned char*>(map);
    std::uint32_t magic = 0, header = 0;
    std::memcpy(&magic, bytes, 4);
    std::memcpy(&header, bytes + 16, 4);
    int cleared = 0;
    if (magic != kRegistryMagic || header != kHeaderLength)
    {
        std::puts("cleared 0 (unknown registry layout)");
        ::munmap(map, kHeaderLength);
        return 1;
    }
    for (std::size_t i = 0; i < kServers; ++i)
    {
        unsigned char* entry = bytes + kFirstServer + i * kServerEntry;
        auto* pid = reinterpret_cast<std::atomic<pid_t>*>(entry);
        pid_t gone = pid->load();
        if (gone <= 0 || ::kill(gone, 0) == 0 || errno != ESRCH)
            continue;
        // A server that takes the entry meanwhile writes its own process.
        if (pid->compare_exchange_strong(gone, 0))
        {
            std::memset(entry + 4, 0, kServerEntry - 4);
            ++cleared;
        }
    }
    ::munmap(map, kHeaderLength);
    std::printf("cleared %d\n", cleared);
    return 0;
}

// Polls a condition every 50 ms until it holds, the time is up or a stop
// signal arrives.
template <typename Condition>
bool WaitFor(double seconds, Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const timespec pause{0, 50'000'000};
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (sigtimedwait(&stopSignals, nullptr, &pause) > 0)
        {
            stopped = true;
            return false;
        }
    }
    return true;
}

// The ports of a client, as jack_get_ports returns them (NULL when none).
const char** PortsOf(jack_client_t* client, const std::string& other, const char* type, unsigned long flags)
{
    std::string pattern = "^";
    for (char c : other)
    {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    pattern += ':';
    return jack_get_ports(client, pattern.c_str(), type, flags);
}

[[noreturn]] void Usage()
{
    std::fputs("usage: vorn_jack_tone --name NAME [--frequency HZ] [--amplitude A] [--client OTHER] [--timeout S]\n"
               "                      [--cycles FILE]\n"
               "       vorn_jack_tone --clear-registry\n",
               stderr);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 && std::string(argv[1]) == "--clear-registry")
        return ClearRegistry();
    std::string name, other;
    double frequency = 440, timeout = 10;
    float amplitude = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            Usage();
        const char* value = argv[++i];
        if (a == "--name")
            name = value;
        else if (a == "--frequency")
            frequency = std::strtod(value, nullptr);
        else if (a == "--amplitude")
            amplitude = std::strtof(value, nullptr);
        else if (a == "--client")
            other = value;
        else if (a == "--timeout")
            timeout = std::strtod(value, nullptr);
        else if (a == "--cycles")
            cyclesFile = ::open(value, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        else
            Usage();
    }
    if (name.empty() || !(frequency > 0) || !(amplitude >= 0 && amplitude <= 1))
        Usage();

    // JACK's threads inherit this mask; the main thread takes the signals.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    jack_client_t* client = nullptr;
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName);
    if (!WaitFor(timeout, [&] { return (client = jack_client_open(name.c_str(), options, nullptr)) != nullptr; }))
    {
        if (!stopped)
            std::printf("no JACK server answered within %g s\n", timeout);
        return stopped ? 0 : 2;
    }
    Tone tone;
    tone.amplitude = amplitude;
    tone.step = frequency / jack_get_sample_rate(client);
    tone.out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!tone.out || jack_set_process_callback(client, Process, &tone) != 0 || jack_activate(client) != 0)
    {
        std::printf("could not start the JACK client %s\n", name.c_str());
        return 1;
    }
    std::puts("ready");

    // The other client's ports exist before it is activated, and JACK
    // connects ports of active clients only: connections are retried.
    int status = 0;
    if (!other.empty())
    {
        const bool found = WaitFor(timeout, [&] {
            const char** ports = PortsOf(client, other, nullptr, 0);
            jack_free(ports);
            return ports != nullptr;
        });
        const char** inputs = found ? PortsOf(client, other, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput) : nullptr;
        if (!found && !stopped)
        {
            std::printf("%s did not appear within %g s\n", other.c_str(), timeout);
            status = 3;
        }
        else if (found && amplitude > 0 && !inputs)
        {
            std::printf("%s has no audio input\n", other.c_str());
            status = 3;
        }
        for (const char** p = inputs; amplitude > 0 && p && *p && status == 0 && !stopped; ++p)
        {
            if (WaitFor(timeout, [&] { return jack_connect(client, jack_port_name(tone.out), *p) == 0; }))
                std::printf("connected %s\n", *p);
            else if (!stopped)
            {
                std::printf("could not connect to %s within %g s\n", *p, timeout);
                status = 1;
            }
        }
        jack_free(inputs);
        if (status == 0 && !stopped)
            std::printf("found %s\n", other.c_str());
    }
    const timespec cyclesPause{0, 2'000'000};
    while (status == 0 && !stopped)
    {
        WriteCycles();
        if (sigtimedwait(&stopSignals, nullptr, cyclesFile >= 0 ? &cyclesPause : nullptr) > 0)
            stopped = true;
    }
    jack_deactivate(client);
    jack_client_close(client);
    return status;
}
