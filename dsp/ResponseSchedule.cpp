#include "dsp/ResponseSchedule.h"

#include "dsp/TimeMs.h"

namespace vorn {

ResponseSchedule::WallClock ResponseSchedule::SystemClock()
{
    return WallClock{[](void*) { return timeMs(); }, nullptr};
}

bool ResponseSchedule::Send()
{
    requested_ = false;
    countdown_ = 0;
    deadline_ = 0;
    return true;
}

bool ResponseSchedule::Due(std::uint32_t frames)
{
    const std::int64_t n = frames;
    bool send = requested_;
    // Whether a pending deadline is looked at in this block: always when rate
    // limited or throttled; when restarting, a change or a running hold-off
    // defers it.
    bool deadlineCounts = policy_ != Policy::RestartOnChange;
    if (changed_)
    {
        if (requested_ && policy_ == Policy::RateLimited)
            return Send();  // the change stays marked: one more curve a hold-off later
        changed_ = false;
        if (n == 0)
        {
            deadline_ = NowMs() + static_cast<std::uint64_t>(holdOffMs_);
            send |= countdown_ > 0;  // a running hold-off ends at once
        }
        else
        {
            if (policy_ == Policy::RestartOnChange || countdown_ <= 0)
                countdown_ = holdOffFrames_;
            countdown_ -= n;
            send |= countdown_ <= 0;
        }
    }
    else if (countdown_ > 0)
    {
        countdown_ -= n;
        send |= n == 0 || countdown_ <= 0;
    }
    else
    {
        deadlineCounts = true;
    }
    if (!send && deadlineCounts && deadline_ != 0)
        send = n > 0 || deadline_ < NowMs();
    return send && Send();
}

}  // namespace vorn
