// One loop of the looper engine: its states, actions and per-block work.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "dsp/TimeMs.h"
#include "plugins/recording/looper/VornLooperEngine.h"

using Loop = VornLooperEngine::Loop;

Loop::Loop() : pressTime(vorn::steadyTimeNs() - 10'000'000'000)
{
    // Room for the pointers is taken up front, so ChannelAt can lengthen the list to
    // kBuffersPerLoop entries without allocating while audio runs.
    buffers.reserve(VornLooperEngine::kBuffersPerLoop);
}

// Must run before the loop is used, as ChannelAt divides by bufferFrames. The fade is a
// millisecond in whole frames, 44 at 44100 Hz.
void Loop::Init(VornLooperEngine* owner)
{
    engine = owner;
    fadeSamples = static_cast<std::uint64_t>(owner->sampleRate * 0.001);
    preTriggerSamples = blendSamples = owner->preTriggerSamples;
    recordErrorBlinker.engine = playErrorBlinker.engine = owner;
    bufferFrames = owner->bufferPool->FramesPerBuffer();
    recordFader.Clear();
    playFader.Clear();
    recordFader.sampleRate = playFader.sampleRate = static_cast<float>(owner->sampleRate);
}

// Takes a buffer from the pool the first time a position inside it is touched, even by a read.
// With 1000 frames per buffer, position 2500 is frame 500 of buffer 2. The pointer is good only to
// that buffer's end, so callers that walk it must cut their runs there.
float* Loop::ChannelAt(std::uint64_t p, int channel)
{
    const std::uint64_t index = p / bufferFrames;
    if (index >= buffers.size())
        buffers.resize(index + 1, nullptr);
    if (buffers[index] == nullptr)
        buffers[index] = engine->bufferPool->TakeBuffer();
    return buffers[index]->Channel(static_cast<std::size_t>(channel)) + p % bufferFrames;
}

std::size_t Loop::BufferCount() const
{
    return static_cast<std::size_t>(
        std::count_if(buffers.begin(), buffers.end(), [](auto* b) { return b != nullptr; }));
}

// With zero bars the recording is open-ended and length stays as it is. Otherwise the length is
// known before the audio is, and goes to the engine at once.
void Loop::FixedMasterLength(VornLooperEngine& e)
{
    const std::uint64_t bars = e.getNumberOfBars();
    if (bars == 0)
        return;
    length = e.FixedLoopLength(bars);
    e.SetMasterLoopLength(length);
}

// ---- Actions --------------------------------------------------------------------

void Loop::Record(VornLooperEngine& e, std::uint64_t p)
{
    switch (state)
    {
    case Empty:
        if (masterLength != 0 && !isMaster)
        {
            // A layer follows the master's length and phase.
            if (e.getTriggerRecord())
            {
                state = WaitTrigger;
                length = masterLength;
            }
            else if (e.getRecordSyncOption())
            {
                recordFader.set(0);
                playFader.set(0);
                state = Cued;
                // The layer waits for the master's next wrap: with a length of 1000 and p at 300,
                // cueSamples is 700.
                position = p >= masterLength ? p - masterLength : p;
                cueSamples = masterLength - position;
                length = masterLength;
            }
            else
            {
                recordFader.RampTo(1);
                playFader.RampTo(1);
                state = Overdubbing;
                position = p;
                length = masterLength;
            }
        }
        else if (!isMaster)
            recordErrorBlinker.SetError();
        else if (e.getTriggerRecord())
            state = WaitTrigger;
        else
        {
            if (e.getEnableRecordCountin())
            {
                // The beat clock restarts with the count-in.
                e.timeStarted = true;
                e.timeOrigin = e.sampleTime;
                position = p;
                recordFader.set(1);
                playFader.set(0);
                state = Cued;
                cueSamples = e.CountInLength();
                cueStart = e.sampleTime;
            }
            else
            {
                recordFader.set(1);
                playFader.set(0);
                state = Recording;
                if (!e.timeStarted)
                {
                    e.timeStarted = true;
                    e.timeOrigin = e.sampleTime;
                }
                position = 0;
            }
            FixedMasterLength(e);
        }
        break;
    case WaitTrigger:
    case Cued: Reset(); break;
    case Recording:
        if (isMaster)
        {
            // An open-ended recording gets its length from what was recorded. A length fixed by
            // the bar count stands even when the press comes early, and the loop then runs on to
            // it.
            if (length == 0)
                length = position;
            if (length == 0)
            {
                // Closed before a single frame was recorded: nothing to loop.
                Reset();
                break;
            }
            e.SetMasterLoopLength(length);
        }
        else
            length = masterLength;
        fadeHead();
        recordFader.set(1);
        playFader.set(1);
        state = Overdubbing;
        if (position >= length)
            position = 0;
        break;
    case Overdubbing:
        // The state changes at once and the sound follows: PlayAndOverdub steps the fader, so the
        // input fades out instead of cutting off.
        state = Playing;
        recordFader.RampTo(0);
        break;
    case Playing:
        state = Overdubbing;
        recordFader.RampTo(1);
        break;
    case Muted:
        playFader.RampTo(1);
        recordFader.RampTo(1);
        state = Overdubbing;
        break;
    // Stopping lands here: a fading loop ignores the press until process has reset it.
    default: break;
    }
}

void Loop::Play(VornLooperEngine& e, std::uint64_t p)
{
    switch (state)
    {
    case WaitTrigger:
    case Cued:
        state = Empty;
        cueSamples = 0;
        if (length == 0)
            playErrorBlinker.SetError();
        break;
    case Recording:
        // Record settles the length and fades the head. It may instead have reset a recording with
        // no frames, so the state is tested before the tail is faded.
        Record(e, p);
        if (state == Overdubbing)
        {
            state = Playing;
            fadeTail();
            recordFader.RampTo(0);
        }
        break;
    case Empty:
        if (length == 0)
            playErrorBlinker.SetError();
        break;
    case Overdubbing:
        state = Playing;
        recordFader.RampTo(0);
        break;
    case Playing:
        // A muted loop still goes through PlayAndOverdub, so its position runs on and it comes
        // back in step.
        state = Muted;
        playFader.RampTo(0);
        break;
    case Muted:
        state = Playing;
        playFader.RampTo(1);
        break;
    default: break;
    }
}

// A tap records when the loop is empty, closes a recording into playing, then alternates between
// overdubbing and playing. The phase handed on is the master's own position, not the beat clock's.
void Loop::ControlTap()
{
    VornLooperEngine& e = *engine;
    const std::uint64_t p = e.loops.empty() ? 0 : e.loops[0].position;
    switch (state)
    {
    case Empty:
    case Playing: Record(e, p); break;
    case WaitTrigger:
    case Cued:
        state = Empty;
        cueSamples = 0;
        break;
    case Recording:
    case Overdubbing:
    case Muted: Play(e, p); break;
    default: break;
    }
}

// Keeps the buffers and the length, as the loop still sounds during the ramp; process calls Reset
// once playFader has landed.
void Loop::FadeOut()
{
    recordFader.RampTo(0);
    playFader.RampTo(0);
    state = Stopping;
}

void Loop::StopInner()
{
    if (IsAudible())
        FadeOut();
    else
        Reset();
}

void Loop::Stop(VornLooperEngine& e)
{
    if (state == Stopping)
        return;
    if (!isMaster)
    {
        StopInner();
        return;
    }
    for (Loop& loop : e.loops)
    {
        if (loop.IsAudible())
            loop.FadeOut();
        else
            loop.Reset();
    }
    // Loops still fading play on under their own length, so the shared one can be dropped at once.
    e.SetMasterLoopLength(0);
    e.timeStarted = false;
}

// For the master this also drops the shared length and stops the beat clock, and it happens again
// when the master's fade ends in process.
void Loop::Reset()
{
    for (vorn::AudioFileBuffer*& buffer : buffers)
        if (buffer)
        {
            engine->ReleaseBuffer(buffer);
            buffer = nullptr;
        }
    buffers.clear();
    recordFader.Clear();
    playFader.Clear();
    position = 0;
    length = 0;
    state = Empty;
    if (isMaster)
    {
        engine->SetMasterLoopLength(0);
        engine->timeStarted = false;
    }
}

// ---- Fades and pre-trigger audio ------------------------------------------------

void Loop::ScalePosition(std::uint64_t p, float gain)
{
    *ChannelAt(p, 0) *= gain;
    *ChannelAt(p, 1) *= gain;
}

// Changes the stored audio itself. Over four frames the gains are 0, 0.25, 0.5 and 0.75; a loop
// shorter than the fade is faded over its whole length.
void Loop::fadeHead()
{
    const std::uint64_t c = std::min(fadeSamples, length);
    if (c == 0)
        return;
    const float step = 1.0f / static_cast<float>(c);
    for (std::uint64_t j = 0; j < c; ++j)
        ScalePosition(j, static_cast<float>(j) * step);
}

// Over four frames the gains are 1, 0.75, 0.5 and 0.25, so the silent frame at the seam is the
// head's first. The length must be final, as the frames are counted back from it.
void Loop::fadeTail()
{
    const std::uint64_t c = std::min(fadeSamples, length);
    for (std::uint64_t j = 0; j < c; ++j)
        ScalePosition(length - c + j, 1.0f - static_cast<float>(j) / static_cast<float>(c));
}

// Writes the P frames before the trigger, oldest first. The offset is the trigger's frame minus
// the block's size, so it reaches back over the frames after the trigger, which the history must
// already hold. With P 4 and the trigger at frame 10 of 64, offset is -54 and back runs from 57 to
// 54; counted from the block's last frame, 63, the final one is frame 9.
void Loop::CopyInPreTriggerSamples(std::uint64_t destination, std::int64_t offset)
{
    const VornLooperEngine& e = *engine;
    const std::uint64_t P = preTriggerSamples;
    for (std::uint64_t k = 0; k < P; ++k)
    {
        const std::uint64_t back = static_cast<std::uint64_t>(static_cast<std::int64_t>(P) - offset) - k - 1;
        *ChannelAt(destination + k, 0) = e.preTriggerLeft.Back(back);
        *ChannelAt(destination + k, 1) = e.preTriggerRight.Back(back);
    }
}

// Adds P + B frames of history ending just before p, the first B rising from silence, because a
// layer joins in mid-loop and mixes with what is stored.
void Loop::BlendInPreTriggerSamples(std::uint64_t p, std::uint64_t loopLength, std::int64_t offset)
{
    if (loopLength == 0)
        return;
    const VornLooperEngine& e = *engine;
    const std::uint64_t P = preTriggerSamples, B = blendSamples, count = P + B;
    std::int64_t start = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(count);
    // Can take several turns when the history is longer than the loop. With p 100, count 300 and a
    // length of 1000, start goes from -200 to 800, near the loop's end.
    while (start < 0)
        start += static_cast<std::int64_t>(loopLength);
    std::uint64_t at = static_cast<std::uint64_t>(start) % loopLength;
    const float step = B == 0 ? 1.0f : 1.0f / static_cast<float>(B);
    for (std::uint64_t k = 0; k < count; ++k)
    {
        const float gain = k < B ? static_cast<float>(k) * step : 1.0f;
        const std::uint64_t back = static_cast<std::uint64_t>(static_cast<std::int64_t>(count) - offset) - k - 1;
        *ChannelAt(at, 0) += e.preTriggerLeft.Back(back) * gain;
        *ChannelAt(at, 1) += e.preTriggerRight.Back(back) * gain;
        if (++at == loopLength)
            at = 0;
    }
}

// ---- The block --------------------------------------------------------------------

void Loop::PlayAndOverdub(const float* inL, const float* inR, float* outL, float* outR, std::uint64_t from,
                          std::uint64_t to)
{
    std::uint64_t i = from;
    // The length must not be zero here; process tests that before the call.
    if (position >= length)
        position %= length;
    while (i < to)
    {
        // One run inside one buffer and before the loop's end.
        const std::uint64_t inBuffer = bufferFrames - position % bufferFrames;
        // With 1000-frame buffers, position 900 and 256 frames to do in a longer loop, the runs
        // are 100 and 156 frames.
        const std::uint64_t run = std::min({to - i, inBuffer, length - position});
        float* l = ChannelAt(position, 0);
        float* r = ChannelAt(position, 1);
        if (!recordFader.IsRamping() && !playFader.IsRamping())
        {
            const float rg = recordFader.value, pg = playFader.value;
            if (rg == 0.0f)
                for (std::uint64_t j = 0; j < run; ++j)
                {
                    outL[i + j] += l[j] * pg;
                    outR[i + j] += r[j] * pg;
                }
            else
                for (std::uint64_t j = 0; j < run; ++j)
                {
                    // The stored sample is read before the input is added, so the output carries
                    // earlier passes and new input is first heard from the loop on the next one.
                    const float a = l[j], b = r[j];
                    outL[i + j] += a * pg;
                    outR[i + j] += b * pg;
                    l[j] = a + inL[i + j] * rg;
                    r[j] = b + inR[i + j] * rg;
                }
        }
        else
            for (std::uint64_t j = 0; j < run; ++j)
            {
                const float rg = recordFader.Step(), pg = playFader.Step();
                const float a = l[j], b = r[j];
                outL[i + j] += a * pg;
                outR[i + j] += b * pg;
                l[j] = a + inL[i + j] * rg;
                r[j] = b + inR[i + j] * rg;
            }
        i += run;
        position += run;
        if (position >= length)
            position = 0;
    }
}

// A state that ends inside the block leaves i at the frame where the next one starts and breaks
// back to the while, so the new state handles the rest. A return means the block is finished for
// this loop.
void Loop::process(VornLooperEngine& e, const float* inL, const float* inR, float* outL, float* outR, std::uint64_t n)
{
    std::uint64_t i = 0;
    while (i < n)
    {
        switch (state)
        {
        case Empty: return;
        case WaitTrigger: {
            if (!e.inputTrigger.triggered)
                return;
            i = std::max(i, e.inputTrigger.triggerIndex);
            const std::int64_t offset = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(n);
            state = Recording;
            recordFader.set(1);
            if (isMaster)
            {
                playFader.set(0);
                CopyInPreTriggerSamples(0, offset);
                position = preTriggerSamples;
                FixedMasterLength(e);
                if (!e.timeStarted)
                {
                    e.timeStarted = true;
                    // Set back so that the clock's zero falls on the loop's first frame, not on
                    // the trigger: with sampleTime 48000, i 10 and 4 pre-trigger frames it is
                    // 48006.
                    e.timeOrigin = e.sampleTime + i - preTriggerSamples;
                }
            }
            else
            {
                // The master's phase at frame i of this block (it has already
                // run over the whole block).
                const Loop& master = e.loops[0];
                const std::uint64_t masterLoopLength = master.length != 0 ? master.length : masterLength;
                std::int64_t p = 0;
                if (masterLoopLength != 0)
                {
                    // The remainder keeps the dividend's sign, hence the correction below: master
                    // position 20 and offset -54 in a length of 1000 give -34, then 966.
                    p = (static_cast<std::int64_t>(master.position) + offset) %
                        static_cast<std::int64_t>(masterLoopLength);
                    if (p < 0)
                        p += static_cast<std::int64_t>(masterLoopLength);
                }
                position = static_cast<std::uint64_t>(p);
                length = masterLoopLength;
                playFader.set(1);
                state = Overdubbing;
                BlendInPreTriggerSamples(position, length, offset);
            }
            e.OnLoopEnd(*this);
            break;
        }
        case Cued:
            // With 100 frames left and a 64-frame block, 36 remain for the next. With exactly 64
            // left, recording starts at the next block's first frame.
            if (n - i < cueSamples)
            {
                cueSamples -= n - i;
                return;
            }
            i += cueSamples;
            cueSamples = 0;
            recordFader.set(1);
            playFader.set(0);
            state = Recording;
            if (isMaster)
            {
                FixedMasterLength(e);
                // After a count-in the clock is already running and keeps the count-in's start as
                // its origin.
                if (!e.timeStarted)
                {
                    e.timeStarted = true;
                    e.timeOrigin = e.sampleTime + i;
                }
            }
            position = 0;
            e.OnLoopEnd(*this);
            break;
        case Recording: {
            // An open-ended master recording runs until a press closes it; other recordings close
            // themselves at their length.
            const bool ends = !isMaster || e.getNumberOfBars() != 0;
            while (i < n)
            {
                std::uint64_t run = std::min(n - i, bufferFrames - position % bufferFrames);
                if (ends && length > position)
                    run = std::min(run, length - position);
                std::memcpy(ChannelAt(position, 0), inL + i, sizeof(float) * run);
                std::memcpy(ChannelAt(position, 1), inR + i, sizeof(float) * run);
                position += run;
                i += run;
                // The loop closes in mid-block: at position 960 of 1000 with 64 frames to go, 40
                // are recorded and the other 24 go to the new state, from the loop's start.
                if (ends && length != 0 && position >= length)
                {
                    if (e.GetRecordToOverdubOption())
                        Record(e, position);
                    else
                        Play(e, position);
                    e.OnLoopEnd(*this);
                    break;
                }
            }
            break;
        }
        case Overdubbing:
        case Playing:
        case Stopping:
        case Muted:
            if (length == 0)
            {
                // Nothing to play: a loop without a length holds no audio.
                Reset();
                return;
            }
            PlayAndOverdub(inL, inR, outL, outR, i, n);
            i = n;
            // Tested after the block, so the audio is released only once the fade has run out.
            if (state == Stopping && !playFader.IsRamping())
                Reset();
            return;
        default: throw std::runtime_error("Unknown loop state.");
        }
    }
}
