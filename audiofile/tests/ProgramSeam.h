// Test-only controls of the decoder library's test twin (vorn_decoder_seams):
// stand-in programs for ffmpeg and ffprobe and injected failures of the two
// system calls that start them. The shipped library has none of this. Set
// them while no stream or lookup is starting; an empty path means the real
// program. The twin also reads VORN_SEAM_FFMPEG and VORN_SEAM_FFPROBE from the
// environment at start-up, for tests that run a whole process on it.
#pragma once

#include <string>

namespace vorn::test {

void SetFfmpegProgram(const std::string& path);
void SetFfprobeProgram(const std::string& path);

// The next `count` pipe creations fail (EMFILE), or the next `count` forks (EAGAIN).
void FailNextPipes(int count);
void FailNextForks(int count);

// Processes the twin has forked so far.
int ForkCount();

// Puts both programs back to the real ones and clears pending failures when it ends.
class ProgramSeamReset
{
public:
    ProgramSeamReset() = default;
    ~ProgramSeamReset();
    ProgramSeamReset(const ProgramSeamReset&) = delete;
    ProgramSeamReset& operator=(const ProgramSeamReset&) = delete;
};

}  // namespace vorn::test
