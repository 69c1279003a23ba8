/*
 * Runs the reverb in short stretches, chosen so that no delay line wraps inside one and the inner
 * loops can use plain pointers. For each stretch, process() builds one mono input with the fade
 * level applied, runs it through the left and right combs, sends each sum through that channel's
 * all-passes, and then mixes wet and dry. The setters store a value and call update(), which
 * derives the gains and filter coefficients that process() reads. The vector loops and their
 * scalar remainders must keep giving the same numbers, so a change to one belongs in the other
 * too.
 */
#include "dsp/Freeverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QmNumerics {

namespace {

float Unit(float x)
{
    return std::fmax(0.0f, std::fmin(1.0f, x));  // NaN becomes 1
}

}  // namespace

void Freeverb::DelayLine::Init(std::int32_t delay)
{
    // One slot more than the delay keeps the two positions apart. With delay 3 there are 4 slots,
    // write starts at 0 and read at 1; read reaches slot 0 three steps later, which is the delay
    // wanted.
    samples.assign(static_cast<std::size_t>(delay) + 1, 0.0f);
    write = 0;
    // Trails the write position by `delay`, modulo the length delay + 1.
    read = 1u % static_cast<std::uint32_t>(samples.size());
}

Freeverb::Freeverb(float sampleRate)
{
    Init(sampleRate);
}

void Freeverb::Init(float sampleRate)
{
    // At 44100 Hz the scale is 0.91875, so the first comb's 1617 becomes 1485.6 and is cut to
    // 1485; its right-hand twin gets 1485 + 23 = 1508.
    const double scale = static_cast<double>(sampleRate) * 2.0833333333333333e-05;  // rate / 48000
    for (int i = 0; i < kCombs; ++i)
        combLengths_[i] = static_cast<std::int32_t>(std::floor(scale * kcDelayLengths[i]));
    for (int i = 0; i < kAllPasses; ++i)
        allPassLengths_[i] = static_cast<std::int32_t>(std::floor(scale * kaDelayLengths[i]));
    sampleRate_ = sampleRate;
    effectMix_ = 0.75f;
    allPassGain_ = 0.5f;
    inputGain_ = fixedGain;
    // What setRoomSize(0.75) would store: 0.75 x 0.28 + 0.7. The damping of 0.1 likewise matches
    // setDamping(0.25).
    roomSize_ = 0.91f;
    roomSizeInEffect_ = 0.91f;
    damping_ = 0.1f;
    dampingInEffect_ = 0.1f;
    // The gains update() would derive from mix 0.75 and width 1, written out because Init does not
    // call it. A change to the default mix or width must change these three as well.
    wet1_ = 0.8181818f;
    wet2_ = 0.0f;
    dry_ = 0.37931034f;
    width_ = 1.0f;
    frozen_ = false;
    tails_ = true;
    for (int i = 0; i < kCombs; ++i)
    {
        combL_[i].Init(combLengths_[i]);
        combR_[i].Init(combLengths_[i] + kStereoSpread);
        // b0 and a1 are tied so that the filter has unity gain at DC; the comb's loop gain there
        // is then the room size alone.
        dampL_[i] = OnePole{1.0f - dampingInEffect_, -dampingInEffect_, 0.0f};
        dampR_[i] = OnePole{1.0f - dampingInEffect_, -dampingInEffect_, 0.0f};
    }
    for (int i = 0; i < kAllPasses; ++i)
    {
        allPassL_[i].Init(allPassLengths_[i]);
        allPassR_[i].Init(allPassLengths_[i] + kStereoSpread);
    }
    rampSampleRate_ = sampleRate;
    level_ = 0.0f;
    levelTarget_ = 0.0f;
    levelStep_ = 0.0f;
    rampStepsLeft_ = 0;
}

void Freeverb::setEffectMix(float mix)
{
    effectMix_ = mix;
    update();
}

void Freeverb::setRoomSize(float value)
{
    // Above 1 the combs' feedback would pass 0.98 and the reverberation could grow
    // without bound.
    roomSize_ = std::fma(Unit(value), scaleRoom, offsetRoom);
    update();
}

void Freeverb::setDamping(float value)
{
    // Above 1 the damping filters themselves would be unstable.
    damping_ = Unit(value) * scaleDamp;
    update();
}

void Freeverb::setWidth(float value)
{
    width_ = value;
    update();
}

void Freeverb::setMode(bool frozen)
{
    frozen_ = frozen;
    update();
}

void Freeverb::update()
{
    // With a mix m from 0 to 1 the sum wet + dry is 2 + m, so the divisions never meet zero. For m
    // = 0.75: wet 2.25 and dry 0.5 give 2.25 / 2.75 = 0.818, then 0.5 / (0.818 + 0.5) = 0.379. The
    // order of the two divisions matters to the second result.
    float wet = effectMix_ * scaleWet;
    float dry = static_cast<float>(2.0 * (1.0 - static_cast<double>(effectMix_)));
    wet = wet / (wet + dry);
    dry = dry / (wet + dry);  // with the wet gain just normalised
    // The two wet gains add up to wet. Width 1 gives wet and 0, keeping the channels apart; width
    // 0 gives half each, so both sides carry the same reverberation.
    wet1_ = static_cast<float>(static_cast<double>(wet) * (static_cast<double>(width_) + 1.0) / 2.0);
    wet2_ = static_cast<float>(static_cast<double>(wet) * (1.0 - static_cast<double>(width_)) / 2.0);
    dry_ = dry;

    if (frozen_)
    {
        // Feedback 1 with no damping makes each comb write back exactly what it reads. Only the
        // in-effect values change, so roomSize_ and damping_ are still there when the freeze ends.
        roomSizeInEffect_ = 1.0f;
        dampingInEffect_ = 0.0f;
        inputGain_ = 0.0f;
    }
    else
    {
        roomSizeInEffect_ = roomSize_;
        dampingInEffect_ = damping_;
        inputGain_ = fixedGain;
    }
    for (int i = 0; i < kCombs; ++i)
    {
        // Only the coefficients change; the filter memories y carry on, so settings can move while
        // sound is running.
        dampL_[i].b0 = dampR_[i].b0 = 1.0f - dampingInEffect_;
        dampL_[i].a1 = dampR_[i].a1 = -dampingInEffect_;
    }
}

float Freeverb::getRoomSize() const
{
    // Undoes the mapping of setRoomSize (3.5714285 is 1 / 0.28): a stored 0.91 reads back as 0.75.
    // It uses the value as set, so freezing does not alter the answer.
    return (roomSize_ - offsetRoom) * 3.5714285f;
}

float Freeverb::getDamping() const
{
    return damping_ * 2.5f;
}

void Freeverb::setBypass(bool on, bool immediate)
{
    const float target = on ? 1.0f : 0.0f;
    if (immediate)
    {
        levelTarget_ = target;
        level_ = target;
        rampStepsLeft_ = 0;
        return;
    }
    if (target == levelTarget_)
        return;
    levelTarget_ = target;
    // At 48 kHz this is 4800 steps. A reversal halfway through a ramp again takes the full 4800,
    // at half the slope, because the step is computed from the current level.
    const float steps = std::trunc(0.1f * rampSampleRate_);
    rampStepsLeft_ = steps > 0.0f ? static_cast<std::uint64_t>(steps) : 0;
    // A rate too low for even one step jumps to the target; this also keeps the division below
    // away from zero.
    if (rampStepsLeft_ == 0)
    {
        level_ = target;
        return;
    }
    levelStep_ = (target - level_) / steps;
}

void Freeverb::clear()
{
    // Positions can stay where they are, since every slot they could point at is zero. The
    // settings and any fade under way are untouched.
    for (int i = 0; i < kCombs; ++i)
    {
        std::fill(combL_[i].samples.begin(), combL_[i].samples.end(), 0.0f);
        std::fill(combR_[i].samples.begin(), combR_[i].samples.end(), 0.0f);
        dampL_[i].y = 0.0f;
        dampR_[i].y = 0.0f;
    }
    for (int i = 0; i < kAllPasses; ++i)
    {
        std::fill(allPassL_[i].samples.begin(), allPassL_[i].samples.end(), 0.0f);
        std::fill(allPassR_[i].samples.begin(), allPassR_[i].samples.end(), 0.0f);
    }
}

void Freeverb::process(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t frames)
{
    float x[kStretch];
    float levels[kStretch];
    float sumL[kStretch];
    float sumR[kStretch];
    for (std::uint32_t done = 0; done < frames;)
    {
        // The stretch is the shortest run left in any line. Run() is at least 1 because both
        // positions stay below the length, so the loop always advances.
        std::uint32_t n = std::min(frames - done, kStretch);
        for (const DelayLine* lines : {combL_, combR_})
            for (int i = 0; i < kCombs; ++i)
                n = std::min(n, lines[i].Run());
        for (const DelayLine* lines : {allPassL_, allPassR_})
            for (int i = 0; i < kAllPasses; ++i)
                n = std::min(n, lines[i].Run());
        const float* l = inL + done;
        const float* r = inR + done;

        for (std::uint32_t t = 0; t < n; ++t)
        {
            if (rampStepsLeft_ != 0)
            {
                level_ += levelStep_;
                // Landing on the target itself removes the rounding error gathered by the repeated
                // additions.
                if (--rampStepsLeft_ == 0)
                    level_ = levelTarget_;
            }
            float xt = (l[t] + r[t]) * inputGain_;
            // In tails mode the fade acts on what enters the reverb. Otherwise the input keeps
            // feeding it at full gain and the fade is applied at the output.
            if (tails_)
                xt *= level_;
            x[t] = xt;
            // Kept per sample, because the output loop runs only after the ramp has moved on
            // through the whole stretch.
            levels[t] = level_;
        }
        RunCombs(combL_, dampL_, x, sumL, n);
        RunCombs(combR_, dampR_, x, sumR, n);
        RunAllPasses(allPassL_, sumL, n);
        RunAllPasses(allPassR_, sumR, n);

        float* oL = outL + done;
        float* oR = outR + done;
        const float wet1 = wet1_;
        const float wet2 = wet2_;
        const float dry = dry_;
        for (std::uint32_t t = 0; t < n; ++t)
        {
            // Both inputs are read before either output is written.
            const float dryL = l[t];
            const float dryR = r[t];
            const float wetL = sumL[t] * wet1 + sumR[t] * wet2;
            const float wetR = sumR[t] * wet1 + sumL[t] * wet2;
            const float level = levels[t];
            if (tails_)
            {
                // The reverberation is not scaled by the level; the dry path moves
                // between unity (effect out) and the dry gain (effect in).
                const float dryGain = 1.0f + level * (dry - 1.0f);
                oL[t] = wetL + dryL * dryGain;
                oR[t] = wetR + dryR * dryGain;
            }
            else
            {
                // A plain crossfade: level 0 gives the untouched input, level 1 the full wet and
                // dry mix.
                oL[t] = level * (wetL + dryL * dry) + (1.0f - level) * dryL;
                oR[t] = level * (wetR + dryR * dry) + (1.0f - level) * dryR;
            }
        }
        done += n;
    }
}

namespace {

using Four = float __attribute__((vector_size(16)));

Four LoadFour(const float* p)
{
    Four v;
    // memcpy because the delay positions can start at any float, not just on a 16-byte boundary.
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreFour(float* p, Four v)
{
    std::memcpy(p, &v, sizeof v);
}

// Rows a, b, c, d become columns.
void Transpose(Four& a, Four& b, Four& c, Four& d)
{
    using Index = int __attribute__((vector_size(16)));
    // Indices 0 to 3 pick from the first operand and 4 to 7 from the second, so t0 is a0 b0 a1 b1.
    // Transposing twice restores the rows, which RunCombs relies on.
    const Four t0 = __builtin_shuffle(a, b, Index{0, 4, 1, 5});
    const Four t1 = __builtin_shuffle(a, b, Index{2, 6, 3, 7});
    const Four t2 = __builtin_shuffle(c, d, Index{0, 4, 1, 5});
    const Four t3 = __builtin_shuffle(c, d, Index{2, 6, 3, 7});
    a = __builtin_shuffle(t0, t2, Index{0, 1, 4, 5});
    b = __builtin_shuffle(t0, t2, Index{2, 3, 6, 7});
    c = __builtin_shuffle(t1, t3, Index{0, 1, 4, 5});
    d = __builtin_shuffle(t1, t3, Index{2, 3, 6, 7});
}

}  // namespace

void Freeverb::RunCombs(DelayLine* lines, OnePole* damps, const float* x, float* sum, std::uint32_t count)
{
    static_assert(kCombs == 8, "two lanes of four combs");
    const float* read[kCombs];
    float* write[kCombs];
    // Requires count to be no more than Run() of each line: these pointers are indexed by t
    // without any wrap test.
    for (int i = 0; i < kCombs; ++i)
    {
        read[i] = lines[i].samples.data() + lines[i].read;
        write[i] = lines[i].samples.data() + lines[i].write;
    }
    const float room = roomSizeInEffect_;
    // The combs in two lanes of four: four samples of each comb are loaded
    // and turned into four steps of all of them, which run as the scalar
    // code would, lane by lane; the values to write are turned back into
    // four samples of each comb and added up comb by comb in order, as the
    // scalar sum does. The same numbers as one comb after another.
    Four b0Low{damps[0].b0, damps[1].b0, damps[2].b0, damps[3].b0};
    Four b0High{damps[4].b0, damps[5].b0, damps[6].b0, damps[7].b0};
    Four a1Low{damps[0].a1, damps[1].a1, damps[2].a1, damps[3].a1};
    Four a1High{damps[4].a1, damps[5].a1, damps[6].a1, damps[7].a1};
    Four yLow{damps[0].y, damps[1].y, damps[2].y, damps[3].y};
    Four yHigh{damps[4].y, damps[5].y, damps[6].y, damps[7].y};
    std::uint32_t t = 0;
    for (; t + 4u <= count; t += 4u)
    {
        Four low[4];
        Four high[4];
        for (int i = 0; i < 4; ++i)
        {
            // All four samples are loaded before anything is stored, since the stores overlap
            // them: the slot read by one step is the slot written by the next.
            low[i] = LoadFour(read[i] + t);
            high[i] = LoadFour(read[i + 4] + t);
        }
        Transpose(low[0], low[1], low[2], low[3]);
        Transpose(high[0], high[1], high[2], high[3]);
        for (int k = 0; k < 4; ++k)
        {
            const float xt = x[t + static_cast<std::uint32_t>(k)];
            yLow = b0Low * low[k] - a1Low * yLow;
            yHigh = b0High * high[k] - a1High * yHigh;
            // The lane is reused: it held the delayed samples and now holds the values to write
            // back. These, fresh input included, are also what gets summed.
            low[k] = xt + room * yLow;
            high[k] = xt + room * yHigh;
        }
        Transpose(low[0], low[1], low[2], low[3]);
        Transpose(high[0], high[1], high[2], high[3]);
        // Starts from zero and adds combs 0 to 7 in order, because float addition depends on order
        // and the scalar loop below does the same.
        Four s = Four{} + low[0];
        for (int i = 1; i < 4; ++i)
            s += low[i];
        for (int i = 0; i < 4; ++i)
            s += high[i];
        for (int i = 0; i < 4; ++i)
        {
            StoreFour(write[i] + t, low[i]);
            StoreFour(write[i + 4] + t, high[i]);
        }
        StoreFour(sum + t, s);
    }
    float y[kCombs];
    for (int i = 0; i < 4; ++i)
    {
        y[i] = yLow[i];
        y[i + 4] = yHigh[i];
    }
    // Takes the last one to three samples, and whole stretches shorter than four, such as the
    // single-sample process().
    for (; t < count; ++t)
    {
        const float xt = x[t];
        float s = 0.0f;
        for (int i = 0; i < kCombs; ++i)
        {
            y[i] = damps[i].b0 * read[i][t] - damps[i].a1 * y[i];
            const float v = xt + room * y[i];
            write[i][t] = v;
            s += v;
        }
        sum[t] = s;
    }
    for (int i = 0; i < kCombs; ++i)
    {
        damps[i].y = y[i];
        // Moves once for the whole stretch. Advance() wraps only when a position lands exactly on
        // the length, so a larger count would run past it.
        lines[i].Advance(count);
    }
}

void Freeverb::RunAllPasses(DelayLine* lines, float* signal, std::uint32_t count)
{
    using Doubles = double __attribute__((vector_size(32)));
    const float gain = allPassGain_;
    const double g = gain;
    // The stages are in series: each overwrites signal, and the next takes that as its input.
    for (int i = 0; i < kAllPasses; ++i)
    {
        const float* read = lines[i].samples.data() + lines[i].read;
        float* write = lines[i].samples.data() + lines[i].write;
        // Four samples at a time: what a sample reads was written a whole
        // delay earlier, so four reads come before their four writes. (Each
        // write lands where the sample before it read.)
        std::uint32_t t = 0;
        for (; t + 4u <= count; t += 4u)
        {
            const Four d = LoadFour(read + t);
            const Four v = LoadFour(signal + t) + gain * d;
            StoreFour(write + t, v);
            // Widened to double because the scalar line below computes in double; staying in float
            // could round differently.
            const Doubles out = (1.0 + g) * __builtin_convertvector(d, Doubles) - __builtin_convertvector(v, Doubles);
            StoreFour(signal + t, __builtin_convertvector(out, Four));
        }
        for (; t < count; ++t)
        {
            const float d = read[t];
            const float v = signal[t] + gain * d;
            write[t] = v;
            // As v is the input plus g d, this comes to d minus the input. With g = 0.5, input 1
            // and d = 0.5: v = 1.25 and the output is 0.75 - 1.25 = -0.5.
            signal[t] = static_cast<float>((1.0 + g) * d - v);
        }
        lines[i].Advance(count);
    }
}

}  // namespace QmNumerics
