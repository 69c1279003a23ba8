// When a plug-in sends its frequency-response display: some time after a
// control that shapes the response changed, and at once when the user
// interface asks for it (patch:Get). The wait is a hold-off counted in audio
// frames; in blocks without frames a wall-clock deadline stands in for it, and
// the first block with frames sends a curve such a deadline still waits for
// (unless, when restarting, that block's own change starts a new wait). A
// curve sent ends every wait and answers every request, so a block sends at
// most one.
//
// Three policies:
//   RestartOnChange  every change restarts the hold-off: the curve goes out
//                    once the controls have rested (tone stack, cabinet
//                    simulator, equalisers);
//   RateLimited      a hold-off already running is not restarted: controls
//                    that move all the time send one curve per hold-off, and a
//                    request is answered at once and followed by one more
//                    curve a hold-off later (input stage);
//   Throttled        as RateLimited, but a request is answered at once and
//                    nothing follows it (tremolo).
//
// The owner calls Changed() and Requested() as things happen and Due() once at
// the end of every Run. Audio thread only; allocates nothing.
#pragma once

#include <cstdint>

namespace vorn {

class ResponseSchedule
{
public:
    enum class Policy
    {
        RestartOnChange,
        RateLimited,
        Throttled
    };

    // Where the schedule reads wall-clock milliseconds (the system clock unless
    // a test build points it elsewhere).
    struct WallClock
    {
        std::uint64_t (*nowMs)(void* context);
        void* context;
    };
    static WallClock SystemClock();

    // The response counts as changed until the first curve, so a freshly
    // activated plug-in sends one after the first hold-off.
    explicit ResponseSchedule(Policy policy) : policy_(policy) {}

    // [instantiation] The hold-off in frames, and in wall-clock milliseconds
    // for blocks without frames.
    void SetHoldOff(std::int64_t frames, std::int64_t milliseconds)
    {
        holdOffFrames_ = frames;
        holdOffMs_ = milliseconds;
    }
    void SetClock(WallClock clock) { clock_ = clock; }

    // [audio] A control that shapes the response was applied (or the plug-in
    // was activated).
    void Changed() { changed_ = true; }
    // [audio] The user interface asked for the curve.
    void Requested()
    {
        requested_ = true;
        if (policy_ == Policy::RateLimited)
            changed_ = true;
    }

    // [audio] At the end of a block of `frames` frames: true when the curve is
    // to be sent now.
    bool Due(std::uint32_t frames);

private:
    bool Send();
    std::uint64_t NowMs() const { return clock_.nowMs(clock_.context); }

    Policy policy_;
    WallClock clock_ = SystemClock();
    std::int64_t holdOffFrames_ = 0;
    std::int64_t holdOffMs_ = 0;
    bool changed_ = true;
    bool requested_ = false;
    std::int64_t countdown_ = 0;  // frames; 0: none running
    std::uint64_t deadline_ = 0;  // wall-clock milliseconds; 0: none
};

}  // namespace vorn
