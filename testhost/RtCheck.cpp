/*
 * Tallies noted calls per kind in process-wide counters, taking them only from threads whose audio
 * depth is above zero and whose host depth is zero. A call arrives through vorn_rt_note, passes
 * that gate in Note, and bumps one atomic plus, for the first 16, a sample of its caller. Note can
 * run inside malloc, so its path neither allocates nor locks; the mutex and vectors belong to the
 * reporting side. Snapshot copies the shared state into a Report, whose methods then work on that
 * copy.
 */
#include "testhost/RtCheck.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vorn::host::rt {
namespace {

// Trivial thread-locals: no initialisation function, safe inside malloc.
thread_local int tAudioDepth = 0;
thread_local int tHostDepth = 0;

std::atomic<std::uint64_t> gCounts[kKindCount];
constexpr int kMaxSamples = 16;
std::atomic<int> gSampleCount{0};
Sample gSamples[kMaxSamples];

// Blocks are noted by the host outside the audio section, so this lock is not counted.
constexpr std::size_t kMaxBlocks = 65536;
std::mutex gBlocksLock;
std::vector<BlockCounts> gBlocks;

// "vorn::Engine::Process(float const*, int)" for a mangled C++ name.
std::string Demangled(const char* name)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // When demangling fails, as for a plain C symbol such as main, the name is kept as it stands.
    // The buffer comes from malloc, hence the free below, which accepts null.
    std::string out = status == 0 && plain ? plain : name;
    std::free(plain);
    return out;
}

}  // namespace

const char* KindName(Kind kind)
{
    switch (kind)
    {
    case Kind::Malloc: return "malloc";
    case Kind::Free: return "free";
    case Kind::New: return "operator new";
    case Kind::Delete: return "operator delete";
    case Kind::Mutex: return "mutex";
    case Kind::CondVar: return "condition variable";
    case Kind::FileIo: return "file I/O";
    case Kind::Sleep: return "sleep";
    case Kind::Process: return "process creation";
    case Kind::Thread: return "thread creation";
    case Kind::Log: return "host log";
    case Kind::Count: break;
    }
    return "?";
}

void EnterAudio()
{
    ++tAudioDepth;
}
void LeaveAudio()
{
    --tAudioDepth;
}
// Stays true inside a HostSection: only Note looks at the host depth.
bool InAudio()
{
    return tAudioDepth > 0;
}

HostSection::HostSection()
{
    ++tHostDepth;
}
HostSection::~HostSection()
{
    --tHostDepth;
}

void Note(Kind kind, const char* function, void* caller) noexcept
{
    if (tAudioDepth <= 0 || tHostDepth > 0)
        return;
    gCounts[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
    const int slot = gSampleCount.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the old value, so the first call gets slot 0 and the 17th gets 16, which
    // is counted but not sampled.
    if (slot < kMaxSamples)
        gSamples[slot] = Sample{kind, function, caller};
}

void Reset()
{
    for (auto& c : gCounts)
        c.store(0);
    gSampleCount.store(0);
    std::lock_guard lock(gBlocksLock);
    gBlocks.clear();
}

Counts Totals()
{
    Counts c{};
    for (int i = 0; i < kKindCount; ++i)
        c[i] = gCounts[i].load(std::memory_order_relaxed);
    return c;
}

// The difference from `before` is this block's share: malloc at 3 before and 5 now gives 2. A
// Reset between the two would make the unsigned subtraction wrap.
void NoteBlock(std::uint32_t frames, const Counts& before)
{
    BlockCounts block{frames, Totals()};
    bool any = false;
    for (int i = 0; i < kKindCount; ++i)
    {
        block.counts[i] -= before[i];
        any |= block.counts[i] != 0;
    }
    if (!any)
        return;
    std::lock_guard lock(gBlocksLock);
    if (gBlocks.size() < kMaxBlocks)
        gBlocks.push_back(block);
}

Report Snapshot()
{
    Report r;
    for (int i = 0; i < kKindCount; ++i)
        r.counts[i] = gCounts[i].load();
    const int n = gSampleCount.load();
    // gSampleCount keeps rising past the array, so both bounds are needed: after 20 calls n is 20
    // and 16 samples are copied.
    for (int i = 0; i < n && i < kMaxSamples; ++i)
        r.samples.push_back(gSamples[i]);
    std::lock_guard lock(gBlocksLock);
    r.blocks = gBlocks;
    return r;
}

std::uint64_t Report::Total() const
{
    std::uint64_t t = 0;
    for (auto c : counts)
        t += c;
    return t;
}

std::uint64_t Report::Allocations() const
{
    return Count(Kind::Malloc) + Count(Kind::Free) + Count(Kind::New) + Count(Kind::Delete);
}

Scope::Scope()
{
    // Reset takes a mutex, which would itself be counted if the audio section were already open.
    Reset();
    EnterAudio();
}

Scope::~Scope()
{
    Close();
}

Report Scope::Close()
{
    if (open_)
    {
        // Leaves the section before Snapshot locks and allocates. open_ keeps the depth balanced
        // when the destructor closes again.
        LeaveAudio();
        open_ = false;
    }
    return Snapshot();
}

std::uint64_t Report::TotalExcept(std::initializer_list<Kind> allowed) const
{
    // With malloc 3 and mutex 1, allowing Mutex gives 3; an empty list gives the same as Total().
    std::uint64_t t = 0;
    for (int i = 0; i < kKindCount; ++i)
    {
        bool ok = false;
        for (Kind k : allowed)
            ok |= static_cast<int>(k) == i;
        if (!ok)
            t += counts[i];
    }
    return t;
}

std::string Report::Text() const
{
    std::string out;
    for (int i = 0; i < kKindCount; ++i)
    {
        if (!counts[i])
            continue;
        if (!out.empty())
            out += ", ";
        out += std::string(KindName(static_cast<Kind>(i))) + " " + std::to_string(counts[i]);
    }
    if (out.empty())
        return "none";
    // The first callers, each place once: "malloc from lib.so (symbol+0x2a)", or
    // "lib.so+0x1234" (for addr2line) where the symbol is not exported.
    std::vector<std::string> places;
    for (const Sample& s : samples)
    {
        Dl_info info{};
        std::string where = "?";
        // Addresses are resolved here rather than in Note, so the calling library must still be
        // loaded to be named.
        if (s.caller && dladdr(s.caller, &info) && info.dli_fname)
        {
            const char* file = info.dli_fname;
            if (const char* slash = std::strrchr(file, '/'))
                file = slash + 1;
            char off[40];
            if (info.dli_sname)
            {
                // Offset from the symbol's start: a symbol at 0x1000 and a caller at 0x102a give
                // "+0x2a".
                std::snprintf(off, sizeof off, "+0x%lx",
                              static_cast<unsigned long>(static_cast<const char*>(s.caller) -
                                                         static_cast<const char*>(info.dli_saddr)));
                where = std::string(file) + " (" + Demangled(info.dli_sname) + off + ")";
            }
            else
            {
                std::snprintf(off, sizeof off, "+0x%lx",
                              static_cast<unsigned long>(static_cast<const char*>(s.caller) -
                                                         static_cast<const char*>(info.dli_fbase)));
                where = std::string(file) + off;
            }
        }
        const std::string place = std::string(s.function) + " from " + where;
        if (std::find(places.begin(), places.end(), place) == places.end())
            places.push_back(place);
    }
    for (const std::string& place : places)
        out += "; " + place;
    return out;
}

}  // namespace vorn::host::rt

// C linkage lets the C wrappers call in. `kind` becomes an array index in Note, so it must lie in
// 0 to kKindCount - 1.
extern "C" void vorn_rt_note(int kind, const char* function, void* caller)
{
    vorn::host::rt::Note(static_cast<vorn::host::rt::Kind>(kind), function, caller);
}
