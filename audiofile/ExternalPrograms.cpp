// The shipped programs and system calls (see ExternalPrograms.h).
#include "audiofile/ExternalPrograms.h"

#include <fcntl.h>
#include <unistd.h>

namespace vorn::external {

const char* FfmpegProgram()
{
    return "/usr/bin/ffmpeg";
}

const char* FfprobeProgram()
{
    return "/usr/bin/ffprobe";
}

int CreatePipe(int ends[2])
{
    return ::pipe2(ends, O_CLOEXEC);
}

pid_t ForkProcess()
{
    return ::fork();
}

}  // namespace vorn::external
