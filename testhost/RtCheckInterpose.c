/* The C library functions the real-time check counts, interposed in the host
 * program. Each notes the call (counted only on an audio thread inside run, see
 * RtCheck.h) and then does the real work: the allocator through glibc's __libc_*
 * entry points (no symbol lookup inside malloc), everything else through the
 * next definition found by dlsym(RTLD_NEXT), looked up once at start-up.
 *
 * This file must be linked into the executable (not a shared library), and the
 * executable must export its symbols so that dlopen'ed plug-ins bind to them.
 * It is C so that its definitions match the C library's declarations exactly. */
#define _GNU_SOURCE 1
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "testhost/RtCheckKinds.h"

/* Declared by hand because glibc exports these names without a public header for them. The heap
   wrappers cannot use dlsym as the others do: dlsym may allocate, which would lead back into
   malloc before its real pointer was known. */
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);

/* Must be expanded directly in the interposed function: level 0 is the return address of the
   function that contains it, which here lies in the code that called malloc, read and so on. Moved
   into a helper function, it would report the wrapper instead of the plug-in. */
#define VORN_CALLER __builtin_return_address(0)
/* Pastes the kind onto VORN_RT_, so a misspelt kind fails to compile. The receiving side casts the
   number straight to the C++ enum Kind, so the VORN_RT_ values have to keep the same order as that
   enum. */
#define Note(kind, name, caller) vorn_rt_note(VORN_RT_##kind, name, caller)

/* A GNU statement expression whose value is the resolved pointer, so it can be called directly, as
   in VORN_REAL(open)(path, flags, mode). RTLD_NEXT searches the objects after this one and so
   passes over the wrapper of the same name; a default lookup would find the wrapper again and
   recurse without end. The null test makes it work both in ResolveAll and for a call that arrives
   before ResolveAll has run. */
#define VORN_REAL(name)                                                                                                \
    ({                                                                                                                 \
        if (!real_##name)                                                                                              \
            real_##name = (__typeof__(real_##name))dlsym(RTLD_NEXT, #name);                                            \
        real_##name;                                                                                                   \
    })

/* One pointer per forwarded function, null until VORN_REAL fills it. The name must be real_
   followed by the exact symbol, since VORN_REAL builds both the variable and the lookup string
   from the same word, and the type must match the C library's, since the dlsym result is cast to
   it. A newly interposed function needs a pointer here, a line in ResolveAll and a definition
   below. */
static int (*real_pthread_mutex_lock)(pthread_mutex_t*);
static int (*real_pthread_mutex_trylock)(pthread_mutex_t*);
static int (*real_pthread_mutex_unlock)(pthread_mutex_t*);
static int (*real_pthread_mutex_timedlock)(pthread_mutex_t*, const struct timespec*);
static int (*real_pthread_rwlock_rdlock)(pthread_rwlock_t*);
static int (*real_pthread_rwlock_wrlock)(pthread_rwlock_t*);
static int (*real_pthread_rwlock_unlock)(pthread_rwlock_t*);
static int (*real_pthread_cond_wait)(pthread_cond_t*, pthread_mutex_t*);
static int (*real_pthread_cond_timedwait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
static int (*real_pthread_cond_clockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
static int (*real_pthread_cond_signal)(pthread_cond_t*);
static int (*real_pthread_cond_broadcast)(pthread_cond_t*);
static int (*real_sem_wait)(sem_t*);
static int (*real_sem_timedwait)(sem_t*, const struct timespec*);
static int (*real_pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static int (*real_pthread_join)(pthread_t, void**);
/* Kept variadic like the C library's own declaration, so that the mode is passed by the calling
   convention the real function expects. */
static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_creat)(const char*, mode_t);
static int (*real_close)(int);
static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pread)(int, void*, size_t, off_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static ssize_t (*real_readv)(int, const struct iovec*, int);
static ssize_t (*real_writev)(int, const struct iovec*, int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_stat)(const char*, struct stat*);
static int (*real_lstat)(const char*, struct stat*);
static int (*real_fstat)(int, struct stat*);
static int (*real_access)(const char*, int);
static int (*real_unlink)(const char*);
static int (*real_rename)(const char*, const char*);
static int (*real_mkdir)(const char*, mode_t);
static FILE* (*real_fopen)(const char*, const char*);
static FILE* (*real_fopen64)(const char*, const char*);
static int (*real_fclose)(FILE*);
static size_t (*real_fread)(void*, size_t, size_t, FILE*);
static size_t (*real_fwrite)(const void*, size_t, size_t, FILE*);
static int (*real_fputs)(const char*, FILE*);
static int (*real_fputc)(int, FILE*);
static int (*real_puts)(const char*);
static int (*real_fflush)(FILE*);
/* There are no pointers for printf and fprintf: a variable argument list cannot be passed on to
   another variadic function, so those wrappers go through the va_list forms. */
static int (*real_vfprintf)(FILE*, const char*, va_list);
static int (*real_vprintf)(const char*, va_list);
/* Three underscores: real_ followed by __vfprintf_chk, as the pasting in VORN_REAL produces. */
static int (*real___vfprintf_chk)(FILE*, int, const char*, va_list);
static int (*real___vprintf_chk)(int, const char*, va_list);
static int (*real_poll)(struct pollfd*, nfds_t, int);
static int (*real_select)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
static int (*real_nanosleep)(const struct timespec*, struct timespec*);
static int (*real_clock_nanosleep)(clockid_t, int, const struct timespec*, struct timespec*);
static int (*real_usleep)(useconds_t);
static unsigned (*real_sleep)(unsigned);
static int (*real_sched_yield)(void);
static pid_t (*real_fork)(void);
static pid_t (*real_vfork)(void);
static int (*real_execve)(const char*, char* const[], char* const[]);
static int (*real_execv)(const char*, char* const[]);
static int (*real_execvp)(const char*, char* const[]);
static int (*real_posix_spawn)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                               char* const[], char* const[]);
static int (*real_posix_spawnp)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                                char* const[], char* const[]);
static int (*real_system)(const char*);
static FILE* (*real_popen)(const char*, const char*);

/* Priorities up to 100 are reserved for the implementation, so 101 runs this ahead of the
   program's ordinary constructors and C++ static initialisers. Constructors of shared libraries
   may run earlier still; their calls resolve on first use through VORN_REAL. Leaving a function
   out of this list would still work, but its first call might then do the dlsym on an audio
   thread, where any allocation made by the lookup would be counted against the plug-in. */
__attribute__((constructor(101))) static void ResolveAll(void)
{
    VORN_REAL(pthread_mutex_lock);
    VORN_REAL(pthread_mutex_trylock);
    VORN_REAL(pthread_mutex_unlock);
    VORN_REAL(pthread_mutex_timedlock);
    VORN_REAL(pthread_rwlock_rdlock);
    VORN_REAL(pthread_rwlock_wrlock);
    VORN_REAL(pthread_rwlock_unlock);
    VORN_REAL(pthread_cond_wait);
    VORN_REAL(pthread_cond_timedwait);
    VORN_REAL(pthread_cond_clockwait);
    VORN_REAL(pthread_cond_signal);
    VORN_REAL(pthread_cond_broadcast);
    VORN_REAL(sem_wait);
    VORN_REAL(sem_timedwait);
    VORN_REAL(pthread_create);
    VORN_REAL(pthread_join);
    VORN_REAL(open);
    VORN_REAL(open64);
    VORN_REAL(openat);
    VORN_REAL(creat);
    VORN_REAL(close);
    VORN_REAL(read);
    VORN_REAL(write);
    VORN_REAL(pread);
    VORN_REAL(pwrite);
    VORN_REAL(readv);
    VORN_REAL(writev);
    VORN_REAL(fsync);
    VORN_REAL(fdatasync);
    VORN_REAL(stat);
    VORN_REAL(lstat);
    VORN_REAL(fstat);
    VORN_REAL(access);
    VORN_REAL(unlink);
    VORN_REAL(rename);
    VORN_REAL(mkdir);
    VORN_REAL(fopen);
    VORN_REAL(fopen64);
    VORN_REAL(fclose);
    VORN_REAL(fread);
    VORN_REAL(fwrite);
    VORN_REAL(fputs);
    VORN_REAL(fputc);
    VORN_REAL(puts);
    VORN_REAL(fflush);
    VORN_REAL(vfprintf);
    VORN_REAL(vprintf);
    VORN_REAL(__vfprintf_chk);
    VORN_REAL(__vprintf_chk);
    VORN_REAL(poll);
    VORN_REAL(select);
    VORN_REAL(nanosleep);
    VORN_REAL(clock_nanosleep);
    VORN_REAL(usleep);
    VORN_REAL(sleep);
    VORN_REAL(sched_yield);
    VORN_REAL(fork);
    VORN_REAL(vfork);
    VORN_REAL(execve);
    VORN_REAL(execv);
    VORN_REAL(execvp);
    VORN_REAL(posix_spawn);
    VORN_REAL(posix_spawnp);
    VORN_REAL(system);
    VORN_REAL(popen);
}

/* Reads the optional mode only when the flags say the caller passed one; reading an absent
   argument is undefined. O_WRONLY | O_CREAT with 0644 gives 0644, plain O_RDONLY gives 0.
   O_TMPFILE is compared in full because it includes the O_DIRECTORY bit: a simple non-zero test
   would take an open with O_DIRECTORY alone for one that carries a mode. After this call the
   caller may only va_end its list. */
static mode_t ModeArg(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

/* ---- heap ---------------------------------------------------------------------- */

void* malloc(size_t n)
{
    /* Noted before the real call, so a request that fails and returns null counts as well. The
       same order holds in the other heap wrappers. */
    Note(Malloc, "malloc", VORN_CALLER);
    return __libc_malloc(n);
}
void free(void* p)
{
    /* Freeing null does not touch the heap, so it is not counted, though it is still forwarded.
       Code that frees an empty pointer on the audio thread therefore passes the check. */
    if (p)
        Note(Free, "free", VORN_CALLER);
    __libc_free(p);
}
void* calloc(size_t n, size_t size)
{
    Note(Malloc, "calloc", VORN_CALLER);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    /* Counts as one Malloc whatever happens: growing in place, moving to a new block or shrinking.
       The release of the old block after a move adds no Free, because it happens inside
       __libc_realloc and not through the wrapper above. */
    Note(Malloc, "realloc", VORN_CALLER);
    return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n)
{
    Note(Malloc, "memalign", VORN_CALLER);
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n)
{
    /* Shares memalign's entry point; the name given here is what tells the two apart in the
       report. */
    Note(Malloc, "aligned_alloc", VORN_CALLER);
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n)
{
    Note(Malloc, "posix_memalign", VORN_CALLER);
    /* Checked here because __libc_memalign does not follow posix_memalign's error rules. The
       alignment must be a power of two and at least a pointer's size: 16 & 15 is 0 and passes, 24
       & 23 is 16 and fails, 4 is too small where pointers take 8 bytes, and 0 fails the size test.
       A rejected call has already been counted. */
    if (align < sizeof(void*) || (align & (align - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(align, n);
    /* The error is the return value, as POSIX asks, and *out is left untouched on this path and on
       the one above. */
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t n)
{
    Note(Malloc, "valloc", VORN_CALLER);
    return __libc_valloc(n);
}
void* pvalloc(size_t n)
{
    Note(Malloc, "pvalloc", VORN_CALLER);
    return __libc_pvalloc(n);
}

/* ---- locks, waits, threads --------------------------------------------------------- */

#define VORN_FORWARD(kind, ret, name, params, args)                                                                    \
    ret name params                                                                                                    \
    {                                                                                                                  \
        Note(kind, #name, VORN_CALLER);                                                                                \
        return VORN_REAL(name) args;                                                                                   \
    }

/* Each line defines a whole wrapper: note the call, then return the real function's result
   unchanged. Parameters and arguments are parenthesised so that their commas stay within one macro
   argument. Counting is per call and not per wait, so a lock and its unlock make two Mutex counts
   even without contention, and a trylock counts although it does not block. Semaphore waits are
   filed under CondVar and pthread_join under Thread. */
VORN_FORWARD(Mutex, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
VORN_FORWARD(Mutex, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
VORN_FORWARD(Mutex, int, pthread_mutex_unlock, (pthread_mutex_t * m), (m))
VORN_FORWARD(Mutex, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
VORN_FORWARD(Mutex, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
VORN_FORWARD(Mutex, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
VORN_FORWARD(Mutex, int, pthread_rwlock_unlock, (pthread_rwlock_t * l), (l))
VORN_FORWARD(CondVar, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
VORN_FORWARD(CondVar, int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t),
             (c, m, t))
VORN_FORWARD(CondVar, int, pthread_cond_clockwait,
             (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const struct timespec* t), (c, m, k, t))
VORN_FORWARD(CondVar, int, pthread_cond_signal, (pthread_cond_t * c), (c))
VORN_FORWARD(CondVar, int, pthread_cond_broadcast, (pthread_cond_t * c), (c))
VORN_FORWARD(CondVar, int, sem_wait, (sem_t * s), (s))
VORN_FORWARD(CondVar, int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
VORN_FORWARD(Thread, int, pthread_create, (pthread_t * t, const pthread_attr_t* a, void* (*f)(void*), void* arg),
             (t, a, f, arg))
VORN_FORWARD(Thread, int, pthread_join, (pthread_t t, void** r), (t, r))

/* ---- files, pipes, terminals ----------------------------------------------------- */

int open(const char* path, int flags, ...)
{
    /* Written out rather than made with VORN_FORWARD because the mode is optional and has to be
       fetched from the variable arguments. open64 and openat follow the same steps. */
    Note(FileIo, "open", VORN_CALLER);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    /* The mode is passed every time; the real open ignores it, here 0, when the flags do not ask
       for one. */
    return VORN_REAL(open)(path, flags, mode);
}
int open64(const char* path, int flags, ...)
{
    Note(FileIo, "open64", VORN_CALLER);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return VORN_REAL(open64)(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...)
{
    Note(FileIo, "openat", VORN_CALLER);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return VORN_REAL(openat)(dir, path, flags, mode);
}
/* These wrappers do not look at what the descriptor refers to, so a read from a pipe or a write to
   a terminal counts as FileIo like one on a disk file. Stream calls count even when the stdio
   buffer alone serves them: an fputc that only stores one byte is still one count. */
VORN_FORWARD(FileIo, int, creat, (const char* p, mode_t m), (p, m))
VORN_FORWARD(FileIo, int, close, (int fd), (fd))
VORN_FORWARD(FileIo, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
VORN_FORWARD(FileIo, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
VORN_FORWARD(FileIo, ssize_t, pread, (int fd, void* b, size_t n, off_t o), (fd, b, n, o))
VORN_FORWARD(FileIo, ssize_t, pwrite, (int fd, const void* b, size_t n, off_t o), (fd, b, n, o))
VORN_FORWARD(FileIo, ssize_t, readv, (int fd, const struct iovec* v, int n), (fd, v, n))
VORN_FORWARD(FileIo, ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
VORN_FORWARD(FileIo, int, fsync, (int fd), (fd))
VORN_FORWARD(FileIo, int, fdatasync, (int fd), (fd))
VORN_FORWARD(FileIo, int, stat, (const char* p, struct stat* s), (p, s))
VORN_FORWARD(FileIo, int, lstat, (const char* p, struct stat* s), (p, s))
VORN_FORWARD(FileIo, int, fstat, (int fd, struct stat* s), (fd, s))
VORN_FORWARD(FileIo, int, access, (const char* p, int m), (p, m))
VORN_FORWARD(FileIo, int, unlink, (const char* p), (p))
VORN_FORWARD(FileIo, int, rename, (const char* a, const char* b), (a, b))
VORN_FORWARD(FileIo, int, mkdir, (const char* p, mode_t m), (p, m))
VORN_FORWARD(FileIo, FILE*, fopen, (const char* p, const char* m), (p, m))
VORN_FORWARD(FileIo, FILE*, fopen64, (const char* p, const char* m), (p, m))
VORN_FORWARD(FileIo, int, fclose, (FILE * f), (f))
VORN_FORWARD(FileIo, size_t, fread, (void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
VORN_FORWARD(FileIo, size_t, fwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
VORN_FORWARD(FileIo, int, fputs, (const char* s, FILE* f), (s, f))
VORN_FORWARD(FileIo, int, fputc, (int c, FILE* f), (c, f))
VORN_FORWARD(FileIo, int, puts, (const char* s), (s))
VORN_FORWARD(FileIo, int, fflush, (FILE * f), (f))
VORN_FORWARD(FileIo, int, vfprintf, (FILE * f, const char* fmt, va_list ap), (f, fmt, ap))
VORN_FORWARD(FileIo, int, vprintf, (const char* fmt, va_list ap), (fmt, ap))
VORN_FORWARD(FileIo, int, __vfprintf_chk, (FILE * f, int flag, const char* fmt, va_list ap), (f, flag, fmt, ap))
VORN_FORWARD(FileIo, int, __vprintf_chk, (int flag, const char* fmt, va_list ap), (flag, fmt, ap))
int printf(const char* fmt, ...)
{
    Note(FileIo, "printf", VORN_CALLER);
    va_list ap;
    va_start(ap, fmt);
    /* Calls the next vprintf through its pointer and not the wrapper above, so one printf is noted
       once, under its own name. */
    const int r = VORN_REAL(vprintf)(fmt, ap);
    va_end(ap);
    return r;
}
int fprintf(FILE* f, const char* fmt, ...)
{
    Note(FileIo, "fprintf", VORN_CALLER);
    va_list ap;
    va_start(ap, fmt);
    const int r = VORN_REAL(vfprintf)(f, fmt, ap);
    va_end(ap);
    return r;
}
int __printf_chk(int flag, const char* fmt, ...)
{
    /* Callers built with _FORTIFY_SOURCE reach this entry point instead of printf. It is noted as
       "printf", so the report reads the same for either build. */
    Note(FileIo, "printf", VORN_CALLER);
    va_list ap;
    va_start(ap, fmt);
    const int r = VORN_REAL(__vprintf_chk)(flag, fmt, ap);
    va_end(ap);
    return r;
}
int __fprintf_chk(FILE* f, int flag, const char* fmt, ...)
{
    Note(FileIo, "fprintf", VORN_CALLER);
    va_list ap;
    va_start(ap, fmt);
    /* The flag goes on unchanged to the checking variant, so a fortified caller keeps the format
       checks it was built with. */
    const int r = VORN_REAL(__vfprintf_chk)(f, flag, fmt, ap);
    va_end(ap);
    return r;
}
/* poll and select count as FileIo even with no descriptors, where they serve as a plain timed
   wait, and even with a zero timeout. In the groups below, sched_yield is filed under Sleep.
   Noting before forwarding matters most for the exec functions, which do not return when they
   succeed. */
VORN_FORWARD(FileIo, int, poll, (struct pollfd * f, nfds_t n, int t), (f, n, t))
VORN_FORWARD(FileIo, int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))

/* ---- sleeps ---------------------------------------------------------------------- */

VORN_FORWARD(Sleep, int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
VORN_FORWARD(Sleep, int, clock_nanosleep, (clockid_t c, int f, const struct timespec* a, struct timespec* b),
             (c, f, a, b))
VORN_FORWARD(Sleep, int, usleep, (useconds_t u), (u))
VORN_FORWARD(Sleep, unsigned, sleep, (unsigned s), (s))
VORN_FORWARD(Sleep, int, sched_yield, (void), ())

/* ---- processes --------------------------------------------------------------------- */

VORN_FORWARD(Process, pid_t, fork, (void), ())
VORN_FORWARD(Process, pid_t, vfork, (void), ())
VORN_FORWARD(Process, int, execve, (const char* p, char* const a[], char* const e[]), (p, a, e))
VORN_FORWARD(Process, int, execv, (const char* p, char* const a[]), (p, a))
VORN_FORWARD(Process, int, execvp, (const char* p, char* const a[]), (p, a))
VORN_FORWARD(Process, int, posix_spawn,
             (pid_t * pid, const char* p, const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* at,
              char* const a[], char* const e[]),
             (pid, p, fa, at, a, e))
VORN_FORWARD(Process, int, posix_spawnp,
             (pid_t * pid, const char* p, const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* at,
              char* const a[], char* const e[]),
             (pid, p, fa, at, a, e))
VORN_FORWARD(Process, int, system, (const char* c), (c))
VORN_FORWARD(Process, FILE*, popen, (const char* c, const char* m), (c, m))
