// The looper's musical clock and its display: samples per quarter note and
// beat from the tempo and time signature, fixed loop and count-in lengths,
// the bar, beat, record and play lamps, and each loop's position.
#include <algorithm>
#include <cmath>

#include "plugins/recording/looper/LooperTimeSignature.h"
#include "plugins/recording/looper/VornLooperEngine.h"

namespace looper = vorn::looper;

namespace {

// The tempo port's range; a tempo outside it (or none) never divides by zero.
double SafeTempo(float tempo)
{
    // The negated comparison also catches NaN, which then fails the test against zero: NaN, zero
    // and negative tempos give 120, while 20 gives 40. Line by line below, 300 is capped at 240.
    if (!(tempo >= 40.0f))
        return tempo > 0.0f ? 40.0 : 120.0;
    return std::min(static_cast<double>(tempo), 240.0);
}

}  // namespace

// The fraction of a sample is dropped: 120 BPM at 48 kHz gives exactly 24000, but 130 BPM gives
// 22153 instead of 22153.8.
std::uint64_t VornLooperEngine::GetSamplesPerQuarterNote()
{
    return static_cast<std::uint64_t>(60.0 * sampleRate / SafeTempo(getTempo()));
}

std::uint64_t VornLooperEngine::GetSamplesPerBeat()
{
    return looper::SamplesPerBeat(GetSamplesPerQuarterNote(), getTimesig());
}

std::uint64_t VornLooperEngine::FixedLoopLength(std::uint64_t bars)
{
    // Works from the unrounded quarter note and truncates once, so the error does not grow with
    // the bars. Sixteen quarter notes at 130 BPM and 48 kHz give 354461 samples; sixteen truncated
    // ones would give 354448.
    const double quarterNotes = static_cast<double>(looper::QuarterNotesPerBar(getTimesig()));
    return static_cast<std::uint64_t>(static_cast<double>(bars) * quarterNotes *
                                      (60.0 * sampleRate / SafeTempo(getTempo())));
}

std::uint64_t VornLooperEngine::CountInLength()
{
    return GetSamplesPerQuarterNote() * looper::CountInQuarterNotes(getTimesig());
}

bool VornLooperEngine::BeatBlink()
{
    // Throws for a time signature the helper does not know, such as 6, so the lamp methods built
    // on the beat can throw too.
    const std::uint64_t s = GetSamplesPerBeat();
    return (sampleTime - timeOrigin) % s < s / 2;
}

std::pair<bool, bool> VornLooperEngine::BeatLeds()
{
    const std::uint64_t s = GetSamplesPerBeat();
    // A setting of t is counted as t + 2 beats: with t = 2 the beats run 0 to 3 and the bar lamp
    // is dark on beat 3. The beat lamp is lit for the first half of each beat.
    const std::uint64_t t = static_cast<std::uint64_t>(getTimesig());
    const std::uint64_t e = sampleTime - timeOrigin;
    // Lit on every beat of the bar but the last.
    return {(e / s) % (t + 2) < t + 1, e % s < s / 2};
}

bool VornLooperEngine::GetCountInBlink(const Loop& loop)
{
    const std::uint64_t s = GetSamplesPerBeat();
    const std::uint64_t c = sampleTime - loop.cueStart;
    // Beats count from zero at the loop's own cueStart, not from timeOrigin.
    const std::uint64_t k = c / s;
    if (c % s >= s / 2)
        return false;
    switch (getTimesig())
    {
    case 0:
    case 3:
    case 5: return true;
    // Lit on beats 0 and 3, then on each beat from 6; the default case below uses 0, 2 and each
    // beat from 4.
    case 1:
    case 4: return k == 3 || k > 5 || k == 0;
    default: return k == 2 || k > 3 || k == 0;
    }
}

std::pair<bool, bool> VornLooperEngine::LoopLeds(Loop& loop)
{
    bool record = false, play = false;
    switch (loop.state)
    {
    case WaitTrigger: record = BeatBlink(); break;
    case Cued: record = loop.isMaster ? GetCountInBlink(loop) : BeatBlink(); break;
    case Recording: record = true; break;
    case Reserved:
        record = BeatBlink();
        play = true;
        break;
    case Overdubbing: record = play = true; break;
    case Playing: play = true; break;
    // Muted, Stopping and Empty loops leave both lamps dark.
    default: break;
    }
    // Checked after the state so that a refusal overrides the normal lamp. The call can also clear
    // the blinker's active flag, so reading the lamps changes the loop.
    if (loop.recordErrorBlinker.active)
        record = loop.recordErrorBlinker.ErrorBlinkState();
    if (loop.playErrorBlinker.active)
        play = loop.playErrorBlinker.ErrorBlinkState();
    return {record, play};
}

float VornLooperEngine::LoopPosition(const Loop& loop)
{
    const auto fraction = [](std::uint64_t part, std::uint64_t whole) {
        // An unknown length reads as position 0 instead of dividing by zero.
        return whole == 0
                   ? 0.0f
                   : std::clamp(static_cast<float>(static_cast<double>(part) / static_cast<double>(whole)), 0.0f, 1.0f);
    };
    if (loop.isMaster)
        switch (loop.state)
        {
        case WaitTrigger: return 0.0f;
        case Cued: return fraction(sampleTime - loop.cueStart, CountInLength());
        case Recording:
            if (getNumberOfBars() == 0)
            {
                // A free recording shows its progress over four bars, then eight, ...
                std::uint64_t f =
                    static_cast<std::uint64_t>(static_cast<double>(looper::QuarterNotesPerBar(getTimesig())) *
                                               (60.0 * sampleRate / SafeTempo(getTempo())) * 4.0);
                // Doubling zero would never end the loop below. In 4/4 at 120 BPM and 48 kHz the
                // scale starts at 384000, so position 400000 doubles it to 768000 and shows about
                // 0.52.
                if (f == 0)
                    return 0.0f;
                while (f < loop.position)
                    f *= 2;
                return fraction(loop.position, f);
            }
            return fraction(loop.position, loop.length);
        default: return fraction(loop.position, loop.length);
        }
    // A waiting layer has no progress of its own yet, so it shows the master's.
    if ((loop.state == WaitTrigger || loop.state == Cued) && !loops.empty())
        return fraction(loops[0].position, loops[0].length);
    return fraction(loop.position, loop.length);
}

void VornLooperEngine::SetLamp(OutputPort& lamp, bool on)
{
    // Sets both stored values and the connected port at once, without the frame count that
    // UpdateLoopPosition passes to SetValue.
    lamp.value = lamp.shown = on ? 1.0f : 0.0f;
    lamp.sampleCount = 0;
    if (lamp.data)
        *lamp.data = lamp.shown;
}

void VornLooperEngine::SetBeatLeds(OutputPort& barLamp, OutputPort& beatLamp)
{
    const auto [bar, beat] = BeatLeds();
    SetLamp(barLamp, bar);
    SetLamp(beatLamp, beat);
}

void VornLooperEngine::UpdateLoopLeds(Loop& loop, OutputPort& recordLamp, OutputPort& playLamp)
{
    const auto [record, play] = LoopLeds(loop);
    SetLamp(recordLamp, record);
    SetLamp(playLamp, play);
}

void VornLooperEngine::UpdateLoopPosition(Loop& loop, OutputPort& port, std::uint64_t frames)
{
    port.SetValue(LoopPosition(loop), frames);
}

void VornLooperEngine::ErrorBlinker::SetError()
{
    // A further error during a flash restarts it from the current sample.
    active = true;
    startTime = engine->sampleTime;
}

bool VornLooperEngine::ErrorBlinker::ErrorBlinkState()
{
    if (!active)
        return false;
    const auto p = static_cast<std::uint64_t>(0.25 * engine->sampleRate);
    const std::uint64_t d = engine->sampleTime - startTime;
    const bool on = d % p < p / 2;
    // At 48 kHz a period is 12000 samples, lit for the first 6000. The flash ends at the first
    // call in a dark half from sample 42000 on, after four lit halves; ending only in the dark
    // keeps the last one whole.
    if (d / p > 2 && !on)
        active = false;
    return on;
}
