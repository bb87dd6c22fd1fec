#include "platform/zr_platform.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace zr {

int32_t InterlockedIncrement(volatile int32_t* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_ACQ_REL);
}

int32_t InterlockedDecrement(volatile int32_t* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_ACQ_REL);
}

uint32_t ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<uint32_t>(n);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

// ---------------------------------------------------------------------------
// Events: all events share one lock, and each waiting thread registers its
// own condition variable with the events it waits on, so that a Set wakes
// exactly the threads that wait for that event. The critical sections are a
// few instructions long, so one lock for the process costs nothing measurable.
// ---------------------------------------------------------------------------
namespace {
std::mutex& EventLock() {
    static std::mutex lock;
    return lock;
}

struct Waiter {
    std::condition_variable wake;
};
}  // namespace

struct Event {
    bool manual_reset;
    // Changed only with the lock held; read without it while a wait spins.
    std::atomic<bool> signalled;
    std::vector<Waiter*> waiters;
};

Event* CreateEvent(bool manual_reset, bool initially_signalled) {
    Event* event = new (std::nothrow) Event;
    if (!event) return nullptr;
    event->manual_reset = manual_reset;
    event->signalled.store(initially_signalled, std::memory_order_relaxed);
    event->waiters.reserve(4);
    return event;
}

void CloseEvent(Event* event) { delete event; }

void SetEvent(Event* event) {
    std::lock_guard<std::mutex> guard(EventLock());
    event->signalled = true;
    for (Waiter* waiter : event->waiters) waiter->wake.notify_one();
}

void ResetEvent(Event* event) {
    std::lock_guard<std::mutex> guard(EventLock());
    event->signalled = false;
}

namespace {
// With the lock held: tests the wait condition and, when it holds, consumes
// the automatic-reset events that satisfy it.
bool TryConsume(Event* const* events, uint32_t count, bool wait_all,
                uint32_t* result) {
    if (wait_all) {
        for (uint32_t i = 0; i < count; ++i)
            if (!events[i]->signalled) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (!events[i]->manual_reset) events[i]->signalled = false;
        *result = kWaitObject0;
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (events[i]->signalled) {
            if (!events[i]->manual_reset) events[i]->signalled = false;
            *result = kWaitObject0 + i;
            return true;
        }
    }
    return false;
}

// Without the lock: whether the wait condition looks satisfied now.
bool LooksReady(Event* const* events, uint32_t count, bool wait_all) {
    for (uint32_t i = 0; i < count; ++i) {
        const bool set = events[i]->signalled.load(std::memory_order_acquire);
        if (set != wait_all) return set;
    }
    return wait_all;
}

inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// A wait that is about to block first watches its events for ten
// microseconds, when the process may run on more than one processor: the
// slice hand-overs of a picture follow each other that closely, and a thread
// that catches its event while spinning saves both the sleep and the wake-up
// of the futex. Longer spins cost more than they save once the dispatcher
// shares the processors with the workers; on one processor spinning would
// only keep the thread that sets the event from running.
constexpr auto kSpinTime = std::chrono::microseconds(10);

void SpinUntilReady(Event* const* events, uint32_t count, bool wait_all) {
    static const bool spin = ProcessorCount() > 1;
    if (!spin) return;
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (LooksReady(events, count, wait_all)) return;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) return;
    }
}

void Unregister(Event* const* events, uint32_t count, Waiter* waiter) {
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<Waiter*>& list = events[i]->waiters;
        for (size_t k = 0; k < list.size(); ++k) {
            if (list[k] == waiter) {
                list[k] = list.back();
                list.pop_back();
                break;
            }
        }
    }
}
}  // namespace

uint32_t WaitForEvents(Event* const* events, uint32_t count, bool wait_all,
                       uint32_t timeout_ms) {
    if (count == 0 || !events) return kWaitFailed;
    for (uint32_t i = 0; i < count; ++i)
        if (!events[i]) return kWaitFailed;

    if (timeout_ms != 0) SpinUntilReady(events, count, wait_all);
    std::unique_lock<std::mutex> lock(EventLock());
    uint32_t result = kWaitTimeout;
    if (TryConsume(events, count, wait_all, &result)) return result;
    if (timeout_ms == 0) return kWaitTimeout;

    Waiter waiter;
    for (uint32_t i = 0; i < count; ++i) events[i]->waiters.push_back(&waiter);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms);
    bool done = false;
    for (;;) {
        if (TryConsume(events, count, wait_all, &result)) {
            done = true;
            break;
        }
        if (timeout_ms == kInfinite) {
            waiter.wake.wait(lock);
        } else if (waiter.wake.wait_until(lock, deadline) ==
                   std::cv_status::timeout) {
            done = TryConsume(events, count, wait_all, &result);
            break;
        }
    }
    Unregister(events, count, &waiter);
    return done ? result : kWaitTimeout;
}

uint32_t WaitForEvent(Event* event, uint32_t timeout_ms) {
    return WaitForEvents(&event, 1, false, timeout_ms);
}

// ---------------------------------------------------------------------------
// Threads.
// ---------------------------------------------------------------------------
struct Thread {
    pthread_t handle;
    ThreadEntry entry;
    void* argument;
    uint32_t exit_code;
    std::atomic<long> tid{0};
};

namespace {
void* ThreadStart(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
    thread->tid.store(static_cast<long>(syscall(SYS_gettid)),
                      std::memory_order_release);
    thread->exit_code = thread->entry(thread->argument);
    return nullptr;
}
}  // namespace

Thread* CreateThread(ThreadEntry entry, void* argument) {
    Thread* thread = new (std::nothrow) Thread;
    if (!thread) return nullptr;
    thread->entry = entry;
    thread->argument = argument;
    thread->exit_code = 0;
    if (pthread_create(&thread->handle, nullptr, ThreadStart, thread) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void RaiseThreadPriority(Thread* thread) {
    // Linux has no per-thread priority for normal scheduling besides the nice
    // value of the thread's task: two steps above the process's, as far as
    // the system allows (lowering nice needs privileges; refusals are fine).
    if (!thread) return;
    long tid = 0;
    for (int spin = 0; spin < 1000 && (tid = thread->tid.load(
                                           std::memory_order_acquire)) == 0;
         ++spin)
        sched_yield();
    if (tid == 0) return;
    errno = 0;
    int base = getpriority(PRIO_PROCESS, 0);
    if (errno != 0) return;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), base - 2);
}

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

void ZrMemSet(void* destination, uint8_t value, size_t count) {
    if (count) memset(destination, value, count);
}
