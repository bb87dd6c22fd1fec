// SPDX-License-Identifier: BSD-2-Clause
// The platform layer on Linux and other POSIX systems; Windows has its own
// (zr_platform_win32.cpp).
#if !defined(_WIN32)
#include "platform/zr_platform.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/futex.h>
#include <linux/time_types.h>
#include <sys/syscall.h>
#else
#include <chrono>
#include <condition_variable>
#include <mutex>
#endif

#include <atomic>
#include <new>

namespace zr {

int32_t InterlockedDecrement(volatile int32_t* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_ACQ_REL);
}

// ---------------------------------------------------------------------------
// Events. Each event is one 32-bit word that the Linux futex calls sleep on:
// bit 0 is the signalled state, the bits above count the threads sleeping on
// the word (in steps of 2). Signalling an event nobody sleeps on, and a wait
// that finds its event signalled, are single atomic operations; only a
// thread that has to sleep, and a Set that finds sleepers, enter the kernel,
// and no lock is held while a thread is woken, so the woken thread can run at
// once. A wait on several events sleeps on all their words at once
// (futex_waitv); kernels without it fall back to one process-wide word that
// every Set with sleepers advances. Without Linux the futex calls are a
// lock and a condition variable (below).
// ---------------------------------------------------------------------------
namespace {
constexpr uint32_t kSignalled = 1;
constexpr uint32_t kSleeper = 2;

#ifdef __linux__
// The futex call whose time-out has the layout of this build's timespec: a
// 32-bit build with a 64-bit time_t needs the call that reads 64-bit times.
#if defined(SYS_futex_time64)
constexpr long kFutexCall = sizeof(time_t) == 8 ? SYS_futex_time64 : SYS_futex;
#else
constexpr long kFutexCall = SYS_futex;
#endif

long FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const struct timespec* relative) {
    return syscall(kFutexCall, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected,
                   relative, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
    syscall(kFutexCall, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
            nullptr, 0);
}
#else
// Without futexes one process-wide lock and condition variable stand in for
// the kernel's queue: a sleeper looks at its word under the lock, and a
// waker takes the lock after changing the word, so no wake-up falls between
// the look and the sleep. Every waker wakes every sleeper; each looks again.
std::mutex g_word_lock;
std::condition_variable g_word_changed;

long FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const struct timespec* relative) {
    std::unique_lock<std::mutex> lock(g_word_lock);
    if (word->load(std::memory_order_acquire) != expected) return 0;
    if (!relative)
        g_word_changed.wait(lock);
    else
        g_word_changed.wait_for(lock, std::chrono::seconds(relative->tv_sec) +
                                          std::chrono::nanoseconds(relative->tv_nsec));
    return 0;
}

void FutexWakeAll(std::atomic<uint32_t>*) {
    { std::lock_guard<std::mutex> lock(g_word_lock); }
    g_word_changed.notify_all();
}
#endif

// 1 when futex_waitv works, 0 when the kernel (or the build's headers) lack
// it, -1 not yet known.
#if defined(SYS_futex_waitv) && defined(FUTEX_32)
constexpr int kWaitvAtStart = -1;
#else
constexpr int kWaitvAtStart = 0;
#endif
std::atomic<int> g_have_waitv{kWaitvAtStart};
// The fallback's word for waits on several events: advanced and woken by
// every Set that finds sleepers while the fallback is in use.
std::atomic<uint32_t> g_fallback_epoch{0};
}  // namespace

struct Event {
    std::atomic<uint32_t> word;
    bool manual_reset;
};

Event* CreateEvent(bool manual_reset, bool initially_signalled) {
    Event* event = new (std::nothrow) Event;
    if (!event) return nullptr;
    event->manual_reset = manual_reset;
    event->word.store(initially_signalled ? kSignalled : 0, std::memory_order_relaxed);
    return event;
}

void CloseEvent(Event* event) { delete event; }

void SetEvent(Event* event) {
    // Release: whatever the setter wrote before is visible to the thread whose
    // wait this Set satisfies.
    const uint32_t old = event->word.fetch_or(kSignalled, std::memory_order_acq_rel);
    if (old >= kSleeper) {
        // Every sleeper is woken, not one: a thread waiting for all of several
        // events may be among them and go back to sleep, and the one that
        // can proceed must not be left asleep.
        FutexWakeAll(&event->word);
        if (g_have_waitv.load(std::memory_order_relaxed) == 0) {
            g_fallback_epoch.fetch_add(1, std::memory_order_acq_rel);
            FutexWakeAll(&g_fallback_epoch);
        }
    }
}

void ResetEvent(Event* event) { event->word.fetch_and(~kSignalled, std::memory_order_acq_rel); }

namespace {
// Consumes the event's signal when it is automatic-reset; whether it was
// signalled.
bool TryTake(Event* event) {
    uint32_t w = event->word.load(std::memory_order_acquire);
    if (event->manual_reset) return (w & kSignalled) != 0;
    while (w & kSignalled) {
        if (event->word.compare_exchange_weak(w, w & ~kSignalled, std::memory_order_acq_rel,
                                              std::memory_order_acquire))
            return true;
    }
    return false;
}

bool IsSignalled(const Event* event) {
    return (event->word.load(std::memory_order_acquire) & kSignalled) != 0;
}

// Tests the wait condition and, when it holds, consumes the automatic-reset
// events that satisfy it. For a wait on all, the automatic-reset events are
// taken one by one once all were seen signalled; should one have been taken
// by another thread meanwhile, those already taken are given back and the
// wait goes on.
bool TryConsume(Event* const* events, uint32_t count, bool wait_all, uint32_t* result) {
    if (!wait_all) {
        for (uint32_t i = 0; i < count; ++i) {
            if (TryTake(events[i])) {
                *result = kWaitObject0 + i;
                return true;
            }
        }
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (!IsSignalled(events[i])) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (events[i]->manual_reset || TryTake(events[i])) continue;
        for (uint32_t k = 0; k < i; ++k)
            if (!events[k]->manual_reset) SetEvent(events[k]);
        return false;
    }
    *result = kWaitObject0;
    return true;
}

// Without consuming anything: whether the wait condition looks satisfied.
bool LooksReady(Event* const* events, uint32_t count, bool wait_all) {
    for (uint32_t i = 0; i < count; ++i) {
        const bool set = IsSignalled(events[i]);
        if (set != wait_all) return set;
    }
    return wait_all;
}

inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

int64_t NowNs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A wait whose caller allows it watches its events for a while before it
// sleeps: a thread that catches its event while spinning saves both the
// sleep and the wake-up, and its setter the system call. It is worth it only
// on a processor that no other runnable thread wants (on one processor it
// would only keep the setter from running), which the caller knows and this
// layer does not. The spin does not yield: a yielding thread is not asleep,
// so a Set does not wake it, and it may wait behind a busy thread until the
// scheduler's next turn.
void SpinUntilReady(Event* const* events, uint32_t count, bool wait_all, uint32_t spin_us) {
    const int64_t until = NowNs() + int64_t(spin_us) * 1000;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (LooksReady(events, count, wait_all)) return;
            CpuRelax();
        }
        if (NowNs() >= until) return;
    }
}

// Sleeps until one of the words differs from its value in seen, a wake-up,
// or the deadline (ns of CLOCK_MONOTONIC; negative: none).
void SleepOnWords(Event* const* events, const uint32_t* seen, uint32_t count, int64_t deadline_ns,
                  uint32_t epoch) {
    struct timespec relative;
    const struct timespec* timeout = nullptr;
    if (deadline_ns >= 0) {
        const int64_t left = deadline_ns - NowNs();
        if (left <= 0) return;
        relative.tv_sec = time_t(left / 1000000000);
        relative.tv_nsec = long(left % 1000000000);
        timeout = &relative;
    }
    if (count == 1) {
        FutexWait(&events[0]->word, seen[0], timeout);
        return;
    }
#if defined(SYS_futex_waitv) && defined(FUTEX_32)
    if (g_have_waitv.load(std::memory_order_relaxed) != 0) {
        struct futex_waitv list[kMaxWaitEvents];
        for (uint32_t i = 0; i < count; ++i) {
            list[i].val = seen[i];
            list[i].uaddr = uint64_t(uintptr_t(&events[i]->word));
            list[i].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
            list[i].__reserved = 0;
        }
        // The call takes an absolute time in the kernel's 64-bit layout, also
        // on 32-bit processes.
        struct __kernel_timespec absolute;
        if (deadline_ns >= 0) {
            absolute.tv_sec = deadline_ns / 1000000000;
            absolute.tv_nsec = deadline_ns % 1000000000;
        }
        const long r = syscall(SYS_futex_waitv, list, count, 0,
                               deadline_ns >= 0 ? &absolute : nullptr, CLOCK_MONOTONIC);
        // A word that changed, a time-out or a signal are ordinary ends of
        // the sleep; any other failure means the call cannot be used here.
        if (r >= 0 || errno == EAGAIN || errno == ETIMEDOUT || errno == EINTR) {
            g_have_waitv.store(1, std::memory_order_relaxed);
            return;
        }
        g_have_waitv.store(0, std::memory_order_relaxed);
        return;  // the caller looks again, now with the fallback
    }
#endif
    FutexWait(&g_fallback_epoch, epoch, timeout);
}
}  // namespace

uint32_t WaitForEvents(Event* const* events, uint32_t count, bool wait_all, uint32_t timeout_ms,
                       uint32_t spin_us) {
    if (count == 0 || count > kMaxWaitEvents || !events) return kWaitFailed;
    for (uint32_t i = 0; i < count; ++i)
        if (!events[i]) return kWaitFailed;

    uint32_t result = kWaitTimeout;
    if (TryConsume(events, count, wait_all, &result)) return result;
    if (timeout_ms == 0) return kWaitTimeout;
    const int64_t deadline = timeout_ms == kInfinite ? -1 : NowNs() + int64_t(timeout_ms) * 1000000;

    if (spin_us) SpinUntilReady(events, count, wait_all, spin_us);
    for (;;) {
        if (TryConsume(events, count, wait_all, &result)) return result;
        if (deadline >= 0 && NowNs() >= deadline) return kWaitTimeout;
        // A wait for all sleeps on the first event not yet signalled only:
        // the others' Sets need not wake it, and it looks at them again when
        // that one comes.
        Event* const* sleep_on = events;
        uint32_t sleep_count = count;
        if (wait_all) {
            uint32_t first = 0;
            while (first < count && IsSignalled(events[first])) ++first;
            if (first == count) continue;
            sleep_on = events + first;
            sleep_count = 1;
        }
        // Counted as a sleeper before the last look: a Set after this sees
        // the count and wakes; one before it is seen by the look, or changes
        // the word so that the sleep returns at once.
        const uint32_t epoch = g_fallback_epoch.load(std::memory_order_acquire);
        uint32_t seen[kMaxWaitEvents];
        for (uint32_t i = 0; i < sleep_count; ++i)
            seen[i] = sleep_on[i]->word.fetch_add(kSleeper, std::memory_order_acq_rel) + kSleeper;
        if (!LooksReady(sleep_on, sleep_count, false))
            SleepOnWords(sleep_on, seen, sleep_count, deadline, epoch);
        for (uint32_t i = 0; i < sleep_count; ++i)
            sleep_on[i]->word.fetch_sub(kSleeper, std::memory_order_acq_rel);
    }
}

void UseEventWaitFallback(bool fallback) {
    g_have_waitv.store(fallback ? 0 : kWaitvAtStart, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Threads.
// ---------------------------------------------------------------------------
struct Thread {
    pthread_t handle;
    ThreadEntry entry;
    void* argument;
    const char* name;
    uint32_t exit_code;
};

namespace {
void* ThreadStart(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
#ifdef __linux__
    // A GNU call; elsewhere the thread keeps its default name.
    if (thread->name) pthread_setname_np(pthread_self(), thread->name);
#endif
    thread->exit_code = thread->entry(thread->argument);
    return nullptr;
}
}  // namespace

Thread* CreateThread(ThreadEntry entry, void* argument, const char* name) {
    Thread* thread = new (std::nothrow) Thread;
    if (!thread) return nullptr;
    thread->entry = entry;
    thread->argument = argument;
    thread->name = name;
    thread->exit_code = 0;
    if (pthread_create(&thread->handle, nullptr, ThreadStart, thread) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void YieldProcessor() { sched_yield(); }

uint32_t JoinThread(Thread* thread) {
    if (!thread) return 0;
    pthread_join(thread->handle, nullptr);
    uint32_t code = thread->exit_code;
    delete thread;
    return code;
}

// ---------------------------------------------------------------------------
// Memory.
// ---------------------------------------------------------------------------
void* AlignedMalloc(size_t size, size_t alignment) {
    if (size == 0) return nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size) != 0) return nullptr;
    return block;
}

void AlignedFree(void* block) { free(block); }

}  // namespace zr

#endif  // !_WIN32
