// SPDX-License-Identifier: BSD-2-Clause
// The platform layer on Windows. Events, waits and threads are the kernel's
// own objects, whose semantics the layer's interface was written after:
// WaitForMultipleObjects reports the lowest signalled index, waits for all
// atomically and consumes what it reports.
#if defined(_WIN32)
#include "platform/zr_platform.h"

#include <malloc.h>
#include <string.h>
#include <windows.h>

#include <new>

// <windows.h> defines these as macros of the A/W functions (or of an
// intrinsic); the layer's own functions of the same names follow.
#undef CreateEvent
#undef SetEvent
#undef ResetEvent
#undef CreateThread
#undef YieldProcessor
#undef InterlockedDecrement

namespace zr {

int32_t InterlockedDecrement(volatile int32_t* value) {
    return _InterlockedDecrement(reinterpret_cast<volatile long*>(value));
}

uint32_t ProcessorCount() {
    // The process's affinity mask, not GetSystemInfo: a process limited to
    // some processors (start /affinity, a job object) sizes its pool by them.
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    uint32_t n = 0;
    for (; process_mask; process_mask &= process_mask - 1) ++n;
    return n ? n : 1;
}

// ---------------------------------------------------------------------------
// Events: an Event* is the event object's handle.
// ---------------------------------------------------------------------------
namespace {
HANDLE HandleOf(Event* event) { return reinterpret_cast<HANDLE>(event); }
}  // namespace

Event* CreateEvent(bool manual_reset, bool initially_signalled) {
    return reinterpret_cast<Event*>(::CreateEventW(nullptr, manual_reset ? TRUE : FALSE,
                                                   initially_signalled ? TRUE : FALSE, nullptr));
}

void CloseEvent(Event* event) {
    if (event) CloseHandle(HandleOf(event));
}

void SetEvent(Event* event) { ::SetEvent(HandleOf(event)); }

void ResetEvent(Event* event) { ::ResetEvent(HandleOf(event)); }

namespace {
uint32_t WaitResult(DWORD result, uint32_t count) {
    if (result < WAIT_OBJECT_0 + count) return kWaitObject0 + (result - WAIT_OBJECT_0);
    if (result == WAIT_TIMEOUT) return kWaitTimeout;
    return kWaitFailed;
}
}  // namespace

uint32_t WaitForEvents(Event* const* events, uint32_t count, bool wait_all, uint32_t timeout_ms,
                       uint32_t spin_us) {
    if (count == 0 || count > kMaxWaitEvents || !events) return kWaitFailed;
    HANDLE handles[kMaxWaitEvents];
    for (uint32_t i = 0; i < count; ++i) {
        if (!events[i]) return kWaitFailed;
        handles[i] = HandleOf(events[i]);
    }
    const BOOL all = wait_all ? TRUE : FALSE;
    // A spin polls the objects without sleeping. A poll is a system call, but
    // one that does not give the processor away as a sleep does.
    if (spin_us && timeout_ms != 0) {
        LARGE_INTEGER frequency, now, until;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&now);
        until.QuadPart = now.QuadPart + frequency.QuadPart * spin_us / 1000000;
        do {
            const DWORD r = WaitForMultipleObjects(count, handles, all, 0);
            if (r != WAIT_TIMEOUT) return WaitResult(r, count);
            QueryPerformanceCounter(&now);
        } while (now.QuadPart < until.QuadPart);
    }
    const DWORD timeout = timeout_ms == kInfinite ? INFINITE : timeout_ms;
    return WaitResult(WaitForMultipleObjects(count, handles, all, timeout), count);
}

// The kernel's waits have no fallback path: nothing to switch.
void UseEventWaitFallback(bool) {}

// ---------------------------------------------------------------------------
// Threads.
// ---------------------------------------------------------------------------
namespace {
// Address space reserved for each thread's stack (committed as it grows).
// Set here rather than inherited from the host's executable, whose default
// may be anything; the slice decoders keep their blocks on the heap and need
// far less. Small because a 32-bit host's address space holds every
// decoder's four workers.
constexpr SIZE_T kStackReservation = 512 * 1024;
}  // namespace

struct Thread {
    HANDLE handle = nullptr;
    // Set by the thread once entry has returned: the join's signal. The
    // thread's own handle is signalled only after the system's thread-exit
    // steps, which wait for the loader lock.
    HANDLE finished = nullptr;
    // Set by the thread as soon as it runs ThreadStart; CreateThread waits
    // for it (see there).
    HANDLE started = nullptr;
    // A reference to this module, held by the thread so that its last
    // instructions in the module run while it is still mapped, and dropped
    // by FreeLibraryAndExitThread, which does not return here.
    HMODULE module = nullptr;
    ThreadEntry entry = nullptr;
    void* argument = nullptr;
    uint32_t exit_code = 0;
};

namespace {
DWORD WINAPI ThreadStart(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
    ::SetEvent(thread->started);
    const uint32_t code = thread->entry(thread->argument);
    thread->exit_code = code;
    // After this Set the joiner may free *thread: only locals are used.
    HANDLE finished = thread->finished;
    HMODULE module = thread->module;
    ::SetEvent(finished);
    FreeLibraryAndExitThread(module, code);
    return code;  // not reached
}

// Gives the thread its name (Windows 10 1607 and later; elsewhere it has
// none), looked up so that the module loads on older systems too.
void NameThread(HANDLE handle, const char* name) {
    if (!name) return;
    typedef HRESULT(WINAPI * SetThreadDescriptionFn)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    FARPROC found = GetProcAddress(kernel, "SetThreadDescription");
    if (!found) return;
    SetThreadDescriptionFn set_description;
    static_assert(sizeof(set_description) == sizeof(found), "function pointer sizes");
    memcpy(&set_description, &found, sizeof(found));
    wchar_t wide[16];
    size_t i = 0;
    for (; i + 1 < sizeof(wide) / sizeof(wide[0]) && name[i]; ++i)
        wide[i] = static_cast<unsigned char>(name[i]);
    wide[i] = 0;
    set_description(handle, wide);
}
}  // namespace

Thread* CreateThread(ThreadEntry entry, void* argument, const char* name) {
    Thread* thread = new (std::nothrow) Thread;
    if (!thread) return nullptr;
    thread->entry = entry;
    thread->argument = argument;
    thread->finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread->started = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const auto give_up = [thread] {
        if (thread->module) FreeLibrary(thread->module);
        if (thread->finished) CloseHandle(thread->finished);
        if (thread->started) CloseHandle(thread->started);
        delete thread;
        return nullptr;
    };
    if (!thread->finished || !thread->started ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&ThreadStart), &thread->module))
        return give_up();
    // Created suspended so that it has its name before it runs.
    thread->handle = ::CreateThread(nullptr, kStackReservation, ThreadStart, thread,
                                    CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread->handle) return give_up();
    NameThread(thread->handle, name);
    ResumeThread(thread->handle);
    // A new thread takes the loader lock on its way to ThreadStart (the
    // DLLs' thread notifications). Should the decoder's last Release come
    // under that lock (from a DllMain) before the thread got through, the
    // join would wait for it for ever; so the thread is waited for here,
    // until it runs ThreadStart (or, should the process be ending, is gone).
    HANDLE both[2] = {thread->started, thread->handle};
    WaitForMultipleObjects(2, both, FALSE, INFINITE);
    CloseHandle(thread->started);
    thread->started = nullptr;
    return thread;
}

void YieldProcessor() { SwitchToThread(); }

uint32_t JoinThread(Thread* thread) {
    if (!thread) return 0;
    // Either signal ends the wait: the event in every ordinary case, the
    // handle when the process's exit ended the thread before it could set
    // the event.
    HANDLE both[2] = {thread->finished, thread->handle};
    WaitForMultipleObjects(2, both, FALSE, INFINITE);
    const uint32_t code = thread->exit_code;
    CloseHandle(thread->handle);
    CloseHandle(thread->finished);
    delete thread;
    return code;
}

// ---------------------------------------------------------------------------
// Memory.
// ---------------------------------------------------------------------------
void* AlignedMalloc(size_t size, size_t alignment) {
    if (size == 0) return nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    return _aligned_malloc(size, alignment);
}

void AlignedFree(void* block) { _aligned_free(block); }

}  // namespace zr

#endif  // _WIN32
