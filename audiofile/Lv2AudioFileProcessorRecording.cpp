// The file engine's audio-thread side (Lv2AudioFileProcessor): recording the input into pool buffers.
#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/Lv2AudioFileProcessorShared.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "audiofile/FrameCount.h"
#include "dsp/DbToGain.h"

namespace vorn {

using namespace file_processor;

// --- recording -------------------------------------------------------------

void Lv2AudioFileProcessor::Record(const float* input, float gain, std::size_t frames)
{
    Record(input, nullptr, gain, frames);
}

// Copies the input, scaled by gain, into the current buffer and sends that buffer off each time it
// fills. Outside the Recording state the input is ignored.
void Lv2AudioFileProcessor::Record(const float* left, const float* right, float gain, std::size_t frames)
{
    if (state != ProcessorState::Recording)
        return;
    if (recordBuffer == nullptr)
        TakeRecordBuffer();
    // While recording, position counts the frames of the take, starting from the 0 set by
    // StartRecording.
    position += frames;
    std::size_t done = 0;
    while (done < frames)
    {
        const std::size_t room = recordBuffer->Capacity() - recordIndex;
        // With room for 100 frames and a block of 256, the first pass fills and sends the buffer
        // and the rest goes into the next one.
        const std::size_t n = std::min(room, frames - done);
        float* l = recordBuffer->Channel(0) + recordIndex;
        for (std::size_t i = 0; i < n; ++i)
            l[i] = left[done + i] * gain;
        if (channels == 2)
        {
            // Without a right input, a two-channel take gets the left input on both channels.
            const float* source = right != nullptr ? right : left;
            float* r = recordBuffer->Channel(1) + recordIndex;
            for (std::size_t i = 0; i < n; ++i)
                r[i] = source[done + i] * gain;
        }
        recordIndex += n;
        done += n;
        if (recordIndex == recordBuffer->Capacity())
        {
            SendBufferToBackground();
            // Taken straight away, because the loop's next pass uses recordBuffer without testing
            // it.
            TakeRecordBuffer();
        }
    }
}

}  // namespace vorn
