// The misbehaving probe: copies in to out and, when its fault control asks,
// does one thing per block that has no place on the audio thread, so tests can
// prove the real-time check sees it.
#include "framework/PluginRegistration.h"
#include "ports/ProbeMisbehavePorts.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace vorn::probes::misbehave {
namespace {

using plexa::lv2_plugin::Lv2Plugin;
using misbehave_probe::ProbeMisbehavePorts;

// Keeps the compiler from removing an allocation it can see is unused.
inline void Escape(void* p) { asm volatile("" : : "r"(p) : "memory"); }

class ProbeMisbehave : public Lv2Plugin, private ProbeMisbehavePorts {
public:
    ProbeMisbehave(double rate, const char* bundle, const LV2_Feature* const* features)
        : Lv2Plugin(rate, bundle, features, false) {}

    void ConnectPort(uint32_t port, void* data) override {
        switch (port) {
            case kIn: in = static_cast<const float*>(data); break;
            case kOut: out = static_cast<float*>(data); break;
            case kFault: fault = static_cast<const float*>(data); break;
            default: LogError("Invalid port id"); break;
        }
    }

    void Run(uint32_t frames) override {
        if (in && out && in != out) std::memmove(out, in, frames * sizeof(float));
        switch (fault ? static_cast<int>(*fault) : kNone) {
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
                if (fd >= 0) {
                    [[maybe_unused]] ssize_t n = ::write(fd, "x", 1);
                    ::close(fd);
                }
                break;
            }
            case kSleep: {
                struct timespec ts {0, 1000};
                ::nanosleep(&ts, nullptr);
                break;
            }
            case kCondVar: condition.notify_one(); break;
            case kProcess: {
                [[maybe_unused]] int r = std::system(nullptr);
                break;
            }
            default: break;
        }
    }

private:
    const float* in = nullptr;
    float* out = nullptr;
    const float* fault = nullptr;
    std::mutex mutex;
    std::condition_variable condition;
};

plexa::lv2_plugin::PluginRegistration<ProbeMisbehave> registration(kPlugin.uri);

}  // namespace
}  // namespace vorn::probes::misbehave
