// Starting the external decoder and prober: fork and execv with an argument
// vector (never a shell), standard input and error on /dev/null, every other
// descriptor of the host process closed in the child. Used by the decoder
// stream and the metadata lookup, on ordinary threads, never the audio thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

// The argument that names an input file to ffmpeg and ffprobe: "file:" and the
// path. With the file protocol named, a name beginning with "-" is never read
// as an option and a relative name such as "a:b" never as a protocol.
std::string ExternalFileArgument(const std::filesystem::path& file);

// Accepts only an existing regular file (symbolic links followed). Looks with
// stat and never opens the file, so a FIFO or a device cannot block. Throws
// std::runtime_error "File not found: <path>" or "Not a regular file: <path>".
void RequireRegularFile(const std::filesystem::path& file);

// Returns a descriptor numbered 3 or above for the same open file, closing the
// original when it had to move (a host with standard descriptors closed hands
// out 0 to 2 for new pipes, which the child's set-up would overwrite). The new
// descriptor is close-on-exec. -1 with errno when it cannot move.
int MoveAboveStandardDescriptors(int fd);

// Where the child's output goes.
struct ChildOutput
{
    int fd = -1;             // the write end the parent made, 3 or above
    bool asStdout = false;   // true: it becomes standard output; false: it stays open under its own
                             // number and standard output is /dev/null
    bool errorsToo = false;  // with asStdout: standard error goes there as well (a message the caller shows)
};

// Forks and executes `program` (an absolute path) with `argv`, a null-terminated
// vector whose first entry is the program. In the child, signals get their
// default handling and an empty mask (so that StopProgram can stop it), the
// nice value is the host process's whatever the calling thread's, and
// only standard input, output, error and the kept output descriptor stay open.
// Returns the child's process id, or -1 with errno when no process could be
// made. A program that cannot be executed ends with status 1.
pid_t StartProgram(const char* program, char* const argv[], ChildOutput output);

// Sends SIGINT, gives the program about 20 ms to end, then sends SIGKILL; reaps
// it either way. Returns once the process is gone.
void StopProgram(pid_t pid);

// Waits until the program ends and reaps it; its wait status, or nothing when
// the status cannot be known (a host that ignores SIGCHLD reaps children itself).
std::optional<int> WaitForProgram(pid_t pid);

}  // namespace vorn
