// The real-time check: counts, on a thread marked as an audio thread (inside a
// plug-in's run or work_response in the test host, or inside a Scope in a unit
// test), the calls that may block or take unbounded time: the heap allocator,
// mutex and condition-variable operations, file and pipe I/O, sleeps, thread
// and process creation, and messages to the host's log other than log:Trace
// (which alone the log extension allows from a real-time context). Clock reads
// (vDSO) are not counted.
//
// The library is vorn_rtcheck (testhost/CMakeLists.txt). Linking it puts the
// counting functions into the program itself (RtCheckInterpose.c,
// RtCheckNew.cpp) and exports them, so they also catch the calls a dlopen'ed
// plug-in makes. Sanitizer builds own the allocator: there the check sees only
// heap allocation (through the sanitizer's allocator hooks) and Available() is
// false, so tests that need the whole check skip.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vorn::host::rt {

enum class Kind : int
{
    Malloc,
    Free,
    New,
    Delete,
    Mutex,
    CondVar,
    FileIo,
    Sleep,
    Process,
    Thread,
    Log,  // the host's log, at a level other than log:Trace
    Count
};
inline constexpr int kKindCount = static_cast<int>(Kind::Count);

const char* KindName(Kind kind);

struct Sample
{
    Kind kind;
    const char* function;  // the interposed function
    void* caller;          // return address inside the caller
};

using Counts = std::array<std::uint64_t, kKindCount>;

// What one block (one PluginInstance::Run) counted, kept for blocks that
// counted anything, so that a permitted kind can be held to a bound per block.
struct BlockCounts
{
    std::uint32_t frames;
    Counts counts;
};

struct Report
{
    Counts counts{};
    std::vector<Sample> samples;      // the first few calls, for the message
    std::vector<BlockCounts> blocks;  // the blocks that counted anything (the first 65536)

    std::uint64_t Count(Kind k) const { return counts[static_cast<int>(k)]; }
    std::uint64_t Total() const;
    // Heap calls of every kind (malloc, free, new, delete).
    std::uint64_t Allocations() const;
    // Calls of kinds not in `allowed`.
    std::uint64_t TotalExcept(std::initializer_list<Kind> allowed) const;
    // "malloc 3, mutex 1; first: malloc from vornkit-test.so (ProbeMisbehave::Run+0x2a)".
    std::string Text() const;
};

// True when this program carries the interposed functions and so sees every
// kind (not in sanitizer builds, whose allocator owns malloc).
bool Available();
// True when heap allocation is seen: with the interposed functions, or in a
// sanitizer build through its allocator hooks.
bool SeesAllocations();

// Marks the calling thread's audio section; sections nest.
void EnterAudio();
void LeaveAudio();
bool InAudio();

// The host's own work inside an audio section (its log, its worker queue) is
// not the plug-in's: a HostSection suspends counting on this thread.
class HostSection
{
public:
    HostSection();
    ~HostSection();
    HostSection(const HostSection&) = delete;
    HostSection& operator=(const HostSection&) = delete;
};

class AudioSection
{
public:
    AudioSection() { EnterAudio(); }
    ~AudioSection() { LeaveAudio(); }
    AudioSection(const AudioSection&) = delete;
    AudioSection& operator=(const AudioSection&) = delete;
};

void Reset();
Report Snapshot();

// The totals so far (cheap: no report is built).
Counts Totals();
// [host, after a block] Keeps what the block counted since `before` (taken
// with Totals() before it), when it counted anything.
void NoteBlock(std::uint32_t frames, const Counts& before);

// Checks an engine's audio-thread method outside an LV2 run: everything this
// thread calls while the scope is open must not allocate, lock or block.
//
//   rt::Scope scope;
//   engine.Process(in, out, frames);
//   EXPECT_TRUE(rt::Passes(scope.Close()));   // testhost/RtCheckExpect.h
//
// Opening a scope resets the process-wide counts, so one scope is open at a
// time; calls on other threads are not counted.
class Scope
{
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Stops counting (once) and returns what was counted.
    Report Close();

private:
    bool open_ = true;
};

// Called by the interposed functions.
void Note(Kind kind, const char* function, void* caller) noexcept;

}  // namespace vorn::host::rt
