/*
 * Counts allocator, lock, wait and blocking system calls made by a thread while it is inside a
 * Scope, and keeps the stacks they came from. With KLAM_RT_GUARD on, the extern "C" replacements
 * at the end stand in for the C library's functions: each checks the calling thread's guard depth,
 * notes an offence if there is one, and then normally forwards the call. Noting uses only fixed
 * global arrays and atomics, because it can run inside malloc itself. Turning the addresses into
 * text is left to getReport.
 */
#include "RealtimeGuard.h"

#include "ElfSymbols.h"

#include <algorithm>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if KLAM_RT_GUARD

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#endif

namespace klamhost
{
namespace
{
// The value is the index into counts, so a new kind needs a larger array and a line in getReport.
enum class Kind
{
    allocation,
    deallocation,
    mutexLock,
    wait,
    systemCall
};

std::atomic<uint64_t> counts[5]{};
std::atomic<uint64_t> scopeCount{ 0 };
std::atomic<bool> offenceRecorded{ false };
const char* offenceName = nullptr;
void* offenceCaller = nullptr;

// Plain thread-local data in the executable: reading it never allocates or locks.
thread_local int guardDepth = 0;
// Raised while this thread walks its own stack, so that an allocation or lock made by backtrace
// isn't counted and can't lead back into noteSite.
thread_local bool unwinding = false;

[[maybe_unused]] inline bool watched() noexcept
{
    return guardDepth > 0 && !unwinding;
}

// Offences by call stack, filled without locks: each slot is claimed once by a compare-exchange on
// the stack's hash, then its frames are written by the claiming thread.
constexpr int maxFrames = 12;

// A key of 0 means the slot is free. numFrames is stored after name and frames, so a reader that
// sees it non-zero finds both filled in.
struct Site
{
    std::atomic<uint64_t> key{ 0 };
    std::atomic<const char*> name{ nullptr };
    std::atomic<uint64_t> count{ 0 };
    void* frames[maxFrames]{};
    std::atomic<int> numFrames{ 0 };
};

constexpr int maxSites = 64;
Site sites[maxSites];

// Finds or claims the slot for the current stack with a linear search that allocates nothing. Once
// all 64 slots hold other stacks, a new one is dropped here, though noteOffence has already added
// it to the totals by kind.
void noteSite (const char* name) noexcept
{
#if KLAM_RT_GUARD
    void* frames[maxFrames + 2];
    unwinding = true;
    const auto depth = backtrace (frames, maxFrames + 2);
    unwinding = false;

    // Frame 0 is noteSite and frame 1 the replaced call; the stack of interest starts at its caller.
    void** stack = frames + 2;
    // A full trace of 14 addresses leaves 12, the size of Site::frames; a trace shorter than 2
    // leaves none instead of a negative length.
    const auto numFrames = std::max (0, depth - 2);
    uint64_t key = 1469598103934665603ull;

    for (int i = 0; i < numFrames; ++i)
        key = (key ^ (uint64_t) (uintptr_t) stack[i]) * 1099511628211ull;

    for (auto& site : sites)
    {
        uint64_t expected = 0;

        if (site.key.load() == key)
        {
            site.count.fetch_add (1, std::memory_order_relaxed);
            return;
        }

        if (site.key.compare_exchange_strong (expected, key))
        {
            site.name.store (name);
            std::memcpy (site.frames, stack, sizeof (void*) * (size_t) numFrames);
            site.numFrames.store (numFrames);
            site.count.fetch_add (1, std::memory_order_relaxed);
            return;
        }
    }
#else
    (void) name;
#endif
}

/** "function (library+offset)" for a code address. */
std::string describe (void* address)
{
    std::string library = "?";
    uintptr_t offset = (uintptr_t) address;

#if KLAM_RT_GUARD
    Dl_info info{};

    if (dladdr (address, &info) != 0 && info.dli_fname != nullptr)
    {
        library = info.dli_fname;
        offset = (uintptr_t) address - (uintptr_t) info.dli_fbase;
    }
#endif

    // A return address points just past its call instruction.
    auto function = functionNameAt (library, offset - 1);

    if (function.empty())
        function = "?";

    char where[64];
    std::snprintf (where, sizeof (where), "+0x%zx", (size_t) offset);
    // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    // For an address 0x1234 past the base of /usr/lib/libfoo.so the lookup uses 0x1233, while the
    // text reads libfoo.so+0x1234.
    return function + " (" + library.substr (library.find_last_of ('/') + 1) + where + ")";
}

/** Our own code, as opposed to the framework's wrapper and parameter plumbing around it. */
bool isKlamCode (const std::string& frame)
{
    // A match anywhere in the described frame is enough, so a class renamed in the plug-in must be
    // renamed here too, or its calls pass for the framework's.
    for (const char* name : { "KlamProcessor", "Ballistics", "Biquad", "computeGainReduction", "ListenSolver" })
        if (frame.find (name) != std::string::npos)
            return true;

    return false;
}

[[maybe_unused]] void noteOffence (Kind kind, const char* name, void* caller) noexcept
{
    counts[(int) kind].fetch_add (1, std::memory_order_relaxed);
    noteSite (name);

    // exchange returns the old value, so only one thread sees false and writes the name and
    // caller, however many offend at once.
    if (!offenceRecorded.exchange (true))
    {
        offenceName = name;
        offenceCaller = caller;
    }
}
} // namespace

RealtimeGuard::Scope::Scope() noexcept
{
    // The depth is a count so that scopes can nest: only the end of the outermost one brings it
    // back to 0.
    ++guardDepth;
    scopeCount.fetch_add (1, std::memory_order_relaxed);
}

RealtimeGuard::Scope::~Scope()
{
    --guardDepth;
}

bool RealtimeGuard::isWatching() noexcept
{
#if KLAM_RT_GUARD
    // The unwinder loads on first use; that must not happen inside an audio callback.
    void* frames[4];
    backtrace (frames, 4);
#endif

    return KLAM_RT_GUARD != 0;
}

// Builds strings and vectors, so calling it inside a Scope would add offences of its own to the
// tables being read.
RealtimeGuard::Report RealtimeGuard::getReport()
{
    Report report;
    report.allocations = counts[(int) Kind::allocation].load();
    report.frees = counts[(int) Kind::deallocation].load();
    report.mutexLocks = counts[(int) Kind::mutexLock].load();
    report.waits = counts[(int) Kind::wait].load();
    report.systemCalls = counts[(int) Kind::systemCall].load();
    report.scopes = scopeCount.load();

    // The flag goes up before the name is written, hence the second test for a null name.
    if (offenceRecorded.load() && offenceName != nullptr)
        report.firstOffence = std::string (offenceName) + " called from " + describe (offenceCaller);

    for (auto& site : sites)
    {
        // Skips free slots, slots claimed but not yet filled, and stacks for which no frame was
        // kept.
        if (site.key.load() == 0 || site.numFrames.load() == 0)
            continue;

        RealtimeGuard::Site entry;
        entry.call = site.name.load();
        entry.count = site.count.load();

        for (int i = 0; i < site.numFrames.load(); ++i)
        {
            entry.frames.push_back (describe (site.frames[i]));
            entry.inKlamCode = entry.inKlamCode || isKlamCode (entry.frames.back());
        }

        if (entry.inKlamCode)
            report.klamCodeOffences += entry.count;

        report.sites.push_back (std::move (entry));
    }

    return report;
}

void RealtimeGuard::reset() noexcept
{
    for (auto& c : counts)
        c.store (0);

    scopeCount.store (0);
    offenceName = nullptr;
    offenceCaller = nullptr;
    offenceRecorded.store (false);

    for (auto& site : sites)
    {
        // The key is cleared last, because noteSite may claim a slot as soon as its key is 0. Old
        // names and frames can stay, since getReport passes over a zero key and a new claim
        // overwrites them.
        site.count.store (0);
        site.numFrames.store (0);
        site.key.store (0);
    }
}

} // namespace klamhost

#if KLAM_RT_GUARD

//==============================================================================
// The replacements. The executable exports exactly these names (see tests/host/CMakeLists.txt), so the
// loaded plug-in binds to them as well as the C and C++ runtimes do.

extern "C"
{
    // These are glibc's own entry points to its allocator. Calling them directly avoids dlsym,
    // which may itself allocate and so re-enter the replacement.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);
    void* __libc_memalign (size_t, size_t);
}

using klamhost::Kind;

// A macro, so that __builtin_return_address (0) is evaluated in the replacement and gives its
// caller; inside a helper function it would point into the replacement. The do-while form makes it
// one statement, as the if in free needs.
#define KLAM_NOTE(kind, name)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (klamhost::watched())                                                                                       \
            klamhost::noteOffence (kind, name, __builtin_return_address (0));                                          \
    } while (false)

// RTLD_NEXT searches the objects after this executable, so it finds the C library's function and
// not the replacement of the same name.
template <typename Function>
static Function nextSymbol (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

// The static keeps the address, so the lookup runs on the first call only.
#define KLAM_NEXT(name) static auto next = nextSymbol<decltype (&::name)> (#name)

extern "C"
{
    void* malloc (size_t size)
    {
        KLAM_NOTE (Kind::allocation, "malloc");
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        KLAM_NOTE (Kind::allocation, "calloc");
        return __libc_calloc (count, size);
    }

    void* realloc (void* block, size_t size)
    {
        KLAM_NOTE (Kind::allocation, "realloc");
        return __libc_realloc (block, size);
    }

    void free (void* block)
    {
        // Freeing a null pointer does nothing, so it isn't an offence.
        if (block != nullptr)
            KLAM_NOTE (Kind::deallocation, "free");

        __libc_free (block);
    }

    void* memalign (size_t alignment, size_t size)
    {
        KLAM_NOTE (Kind::allocation, "memalign");
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        KLAM_NOTE (Kind::allocation, "aligned_alloc");
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        KLAM_NOTE (Kind::allocation, "posix_memalign");

        // A power of two shares no bit with itself minus one: 32 & 31 is 0 and passes, 24 & 23 is
        // 16 and fails. Errors come back as the return value, not through errno.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL

        *result = __libc_memalign (alignment, size);
        return *result == nullptr && size != 0 ? 12 /* ENOMEM */ : 0;
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        KLAM_NOTE (Kind::mutexLock, "pthread_mutex_lock");
        KLAM_NEXT (pthread_mutex_lock);
        return next (mutex);
    }

    // Counted as a lock although it returns at once when the mutex is taken.
    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        KLAM_NOTE (Kind::mutexLock, "pthread_mutex_trylock");
        KLAM_NEXT (pthread_mutex_trylock);
        return next (mutex);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
    {
        KLAM_NOTE (Kind::mutexLock, "pthread_rwlock_rdlock");
        KLAM_NEXT (pthread_rwlock_rdlock);
        return next (lock);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
    {
        KLAM_NOTE (Kind::mutexLock, "pthread_rwlock_wrlock");
        KLAM_NEXT (pthread_rwlock_wrlock);
        return next (lock);
    }

    // Noted once on entry, however long the thread then sleeps.
    int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
    {
        KLAM_NOTE (Kind::wait, "pthread_cond_wait");
        KLAM_NEXT (pthread_cond_wait);
        return next (condition, mutex);
    }

    int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until)
    {
        KLAM_NOTE (Kind::wait, "pthread_cond_timedwait");
        KLAM_NEXT (pthread_cond_timedwait);
        return next (condition, mutex, until);
    }

    int sem_wait (sem_t* semaphore)
    {
        KLAM_NOTE (Kind::wait, "sem_wait");
        KLAM_NEXT (sem_wait);
        return next (semaphore);
    }

    int usleep (useconds_t microseconds)
    {
        KLAM_NOTE (Kind::systemCall, "usleep");
        KLAM_NEXT (usleep);
        return next (microseconds);
    }

    unsigned int sleep (unsigned int seconds)
    {
        KLAM_NOTE (Kind::systemCall, "sleep");
        KLAM_NEXT (sleep);
        return next (seconds);
    }

    int nanosleep (const struct timespec* duration, struct timespec* remaining)
    {
        KLAM_NOTE (Kind::systemCall, "nanosleep");
        KLAM_NEXT (nanosleep);
        return next (duration, remaining);
    }

    int clock_nanosleep (clockid_t clock, int flags, const struct timespec* duration, struct timespec* remaining)
    {
        KLAM_NOTE (Kind::systemCall, "clock_nanosleep");
        KLAM_NEXT (clock_nanosleep);
        return next (clock, flags, duration, remaining);
    }

    int sched_yield()
    {
        KLAM_NOTE (Kind::systemCall, "sched_yield");
        KLAM_NEXT (sched_yield);
        return next();
    }

    // Counts whatever the descriptor refers to, as the guard doesn't look at whether the call
    // would block.
    ssize_t read (int fd, void* buffer, size_t count)
    {
        KLAM_NOTE (Kind::systemCall, "read");
        KLAM_NEXT (read);
        return next (fd, buffer, count);
    }

    ssize_t write (int fd, const void* buffer, size_t count)
    {
        KLAM_NOTE (Kind::systemCall, "write");
        KLAM_NEXT (write);
        return next (fd, buffer, count);
    }

    int open (const char* path, int flags, ...)
    {
        KLAM_NOTE (Kind::systemCall, "open");
        va_list args;
        va_start (args, flags);
        const auto mode = va_arg (args, int);
        va_end (args);
        static auto next = nextSymbol<int (*) (const char*, int, ...)> ("open");
        return next (path, flags, mode);
    }

    int openat (int dir, const char* path, int flags, ...)
    {
        KLAM_NOTE (Kind::systemCall, "openat");
        va_list args;
        va_start (args, flags);
        const auto mode = va_arg (args, int);
        va_end (args);
        static auto next = nextSymbol<int (*) (int, const char*, int, ...)> ("openat");
        return next (dir, path, flags, mode);
    }

    int close (int fd)
    {
        KLAM_NOTE (Kind::systemCall, "close");
        KLAM_NEXT (close);
        return next (fd);
    }
}

#endif
