// Where the external decoder and prober live, and the two system calls that
// start them. The shipped libraries take the fixed programs and the plain
// system calls (ExternalPrograms.cpp); a test-only twin of the library swaps
// this one file for stand-in programs and injected failures, so nothing a test
// can steer reaches a plug-in.
#pragma once

#include <sys/types.h>

namespace vorn::external {

// Absolute paths; no search path is ever used.
const char* FfmpegProgram();
const char* FfprobeProgram();

// pipe2 with O_CLOEXEC; 0 or -1 with errno set.
int CreatePipe(int ends[2]);

// fork(); -1 with errno set when no process can be made.
pid_t ForkProcess();

}  // namespace vorn::external
