// Runs an external program (ffmpeg, to make and decode test files) from an
// argument vector, never through a shell: standard input from /dev/null,
// standard output into a file (or /dev/null), standard error to /dev/null.
// For tests and benchmarks.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace vorn::test {

// The program's exit status, or -1 when it could not be started or did not exit.
inline int RunProgram(const std::vector<std::string>& args, const std::string& outputFile = "/dev/null")
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `program -hide_banner -encoders` lists `encoder`.
inline bool HasEncoder(const std::string& program, const std::string& encoder, const std::string& scratchFile)
{
    if (RunProgram({program, "-hide_banner", "-encoders"}, scratchFile) != 0)
        return false;
    FILE* f = std::fopen(scratchFile.c_str(), "r");
    if (f == nullptr)
        return false;
    std::string text;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, f))
        text.append(chunk, n);
    std::fclose(f);
    return text.find(" " + encoder + " ") != std::string::npos;
}

}  // namespace vorn::test
