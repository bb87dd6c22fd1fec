// SPDX-License-Identifier: BSD-2-Clause
// The operating-system layer the decoder is written against: atomic counts,
// processor count, events with multi-object waits, threads and aligned memory.
// Two implementations: zr_platform.cpp for Linux (futexes, affinity masks,
// thread names), with a plain POSIX fallback beside each Linux call
// (#ifdef __linux__) so that it also builds elsewhere, and
// zr_platform_win32.cpp for Windows, whose kernel objects have these
// semantics already. Nothing outside this folder talks to the OS directly,
// and no system header is included by this one: <windows.h> would turn
// CreateEvent, SetEvent, CreateThread and YieldProcessor below into macros.
#ifndef ZR_PLATFORM_H
#define ZR_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "platform/processor_count.h"  // ProcessorCount()

namespace zr {

int32_t InterlockedDecrement(volatile int32_t* value);

// ---------------------------------------------------------------------------
// Events. A manual-reset event stays signalled until Reset; an automatic-reset
// event is cleared by the one wait that it satisfies.
// ---------------------------------------------------------------------------
struct Event;
Event* CreateEvent(bool manual_reset, bool initially_signalled);
void CloseEvent(Event* event);
void SetEvent(Event* event);
void ResetEvent(Event* event);

constexpr uint32_t kWaitObject0 = 0;  // + index of the signalled event
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // time-out that never expires

// At most this many events in one wait; more fail the wait.
constexpr uint32_t kMaxWaitEvents = 64;

// wait_all false: returns kWaitObject0 + the lowest index among the signalled
// events and consumes only that one. wait_all true: returns kWaitObject0 once
// all are signalled at the same moment, consuming all automatic-reset ones.
// A wait that has to sleep sleeps at once, unless spin_us: then it first
// watches the events for up to that many microseconds. Only a thread that
// knows a processor is free beyond every thread that may be runnable spins.
uint32_t WaitForEvents(Event* const* events, uint32_t count, bool wait_all, uint32_t timeout_ms,
                       uint32_t spin_us = 0);
// Test hook: waits on several events use the path for kernels without a
// multi-word futex wait. Only to be changed while no thread waits.
void UseEventWaitFallback(bool fallback);

// ---------------------------------------------------------------------------
// Threads.
// ---------------------------------------------------------------------------
struct Thread;
typedef uint32_t (*ThreadEntry)(void* argument);
// Starts a thread running entry(argument); null when it cannot be created.
// name, when given, is what the system's tools show for the thread (a string
// that outlives the thread, at most 15 bytes).
Thread* CreateThread(ThreadEntry entry, void* argument, const char* name = nullptr);
// Waits for the thread to end and releases it; returns its exit code.
// On Windows it waits only until entry has returned (or the thread was
// ended by the process's exit), not for the thread's last steps in the
// system, which need the loader lock: so a join made while a DLL's entry
// point runs (a host releasing its last decoder from DllMain, or at process
// exit) does not wait forever. The thread keeps the module loaded until it
// is gone.
uint32_t JoinThread(Thread* thread);
// Gives the processor to another runnable thread, if any.
void YieldProcessor();

// ---------------------------------------------------------------------------
// Memory.
// ---------------------------------------------------------------------------
// size bytes aligned to alignment (a power of two, at least sizeof(void*));
// null when memory is short or size is 0. Release with AlignedFree.
void* AlignedMalloc(size_t size, size_t alignment);
void AlignedFree(void* block);

}  // namespace zr

// Fills count bytes at destination with value.
void ZrMemSet(void* destination, uint8_t value, size_t count);

#endif  // ZR_PLATFORM_H
