// The misbehaving probe: copies in to out and, when its fault control asks,
// does one thing per block that has no place on the audio thread, so tests can
// prove the real-time check sees it, or throws before writing its output, so
// tests can prove the finite-output check sees the lost block.
#include "framework/PluginRegistration.h"
#include "ports/ProbeMisbehaveBase.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vorn::probes::misbehave {
namespace {

// Keeps the compiler from removing an allocation it can see is unused.
inline void Escape(void* p)
{
    asm volatile("" : : "r"(p) : "memory");
}

class ProbeMisbehave : public misbehave_probe::ProbeMisbehaveBase
{
public:
    static constexpr const char* URI = kPlugin.uri;

    using ProbeMisbehaveBase::ProbeMisbehaveBase;

    void Run(uint32_t frames) override
    {
        if (static_cast<int>(fault.GetValue()) == kThrow)
            throw std::runtime_error("probe-misbehave: run fails on request");
        if (in && out && in != out)
            std::memmove(out, in, frames * sizeof(float));
        switch (static_cast<int>(fault.GetValue()))
        {
        case kMalloc: {
            void* p = std::malloc(64);
            Escape(p);
            std::free(p);
            break;
        }
        case kNew: {
            auto* v = new std::vector<float>(16);
            Escape(v);
            delete v;
            break;
        }
        case kMutex: {
            std::lock_guard lock(mutex);
            Escape(&mutex);
            break;
        }
        case kFile: {
            const int fd = ::open("/dev/null", O_WRONLY);
            if (fd >= 0)
            {
                [[maybe_unused]] ssize_t n = ::write(fd, "x", 1);
                ::close(fd);
            }
            break;
        }
        case kSleep: {
            struct timespec ts
            {
                0, 1000
            };
            ::nanosleep(&ts, nullptr);
            break;
        }
        case kCondVar: condition.notify_one(); break;
        // Straight to the host's log, past the framework's queue.
        case kLog:
            if (logger.log)
                logger.log->printf(logger.log->handle, logger.Error, "probe-misbehave: logged from run\n");
            break;
        case kTrace:
            if (logger.log)
                logger.log->printf(logger.log->handle, logger.Trace, "probe-misbehave: traced from run\n");
            break;
        case kProcess: {
            [[maybe_unused]] int r = std::system(nullptr);
            break;
        }
        default: break;
        }
        ++blocksRun;
        if (blocks)
            *blocks = static_cast<float>(blocksRun);
    }

private:
    uint64_t blocksRun = 0;
    std::mutex mutex;
    std::condition_variable condition;
};

}  // namespace
}  // namespace vorn::probes::misbehave

VORN_REGISTER_PLUGIN(vorn::probes::misbehave::ProbeMisbehave);
