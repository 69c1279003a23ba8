// vorn_crash_trace: preloaded into the hosts the real-host tests start
// (LD_PRELOAD), so that a host a signal kills leaves a backtrace of the
// thread that crashed in the file VORN_CRASH_TRACE names. The signal then
// goes on to its default action (a core file where the system writes one, and
// the exit status a shell sees), as without this library.
#define _GNU_SOURCE
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* tracePath;
static char alternateStack[64 * 1024];

static void WriteText(int fd, const char* text)
{
    ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
}

static void WriteNumber(int fd, long value)
{
    char digits[24];
    int n = (int)sizeof digits;
    digits[--n] = '\0';
    if (value < 0)
        value = -value;
    do
        digits[--n] = (char)('0' + value % 10);
    while ((value /= 10) > 0 && n > 0);
    WriteText(fd, digits + n);
}

static void OnCrash(int signal)
{
    const int fd = open(tracePath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        WriteText(fd, "process ");
        WriteNumber(fd, (long)getpid());
        WriteText(fd, ", thread ");
        WriteNumber(fd, (long)gettid());
        WriteText(fd, ": signal ");
        WriteNumber(fd, signal);
        WriteText(fd, " (");
        WriteText(fd, sigabbrev_np(signal) ? sigabbrev_np(signal) : "?");
        WriteText(fd, ")\n");
        void* frames[128];
        const int count = backtrace(frames, 128);
        backtrace_symbols_fd(frames, count, fd);
        close(fd);
    }
    // The handler was reset on entry: the signal, raised again, takes its
    // default action when this returns.
    raise(signal);
}

__attribute__((constructor)) static void InstallCrashTrace(void)
{
    tracePath = getenv("VORN_CRASH_TRACE");
    if (tracePath == NULL || tracePath[0] == '\0')
        return;
    // backtrace() loads the unwinder on its first call, which allocates:
    // done here, not in the handler.
    void* frame[1];
    backtrace(frame, 1);
    const stack_t stack = {.ss_sp = alternateStack, .ss_size = sizeof alternateStack, .ss_flags = 0};
    sigaltstack(&stack, NULL);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnCrash;
    action.sa_flags = (int)(SA_RESETHAND | SA_ONSTACK | SA_NODEFER);
    sigemptyset(&action.sa_mask);
    const int signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        sigaction(signals[i], &action, NULL);
}
