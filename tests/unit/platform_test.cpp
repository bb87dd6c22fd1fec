// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

#include "platform/zr_platform.h"
#include "support/wait_event.h"

namespace {

// Checks the platform layer's events, threads, aligned memory and counters by their return values.
// A wait for any event returns kWaitObject0 plus the lowest signalled index, and a wait for all
// returns kWaitObject0 alone; either gives kWaitTimeout when its milliseconds run out. Taking an
// automatic-reset event clears it, so the order of the waits in a test is part of what it checks.
// Events are closed only after the threads that use them are joined.
TEST(PlatformEvents, WaitAnyReportsTheLowestSignalledAndConsumesOnlyIt) {
    // The arguments are manual reset, then initial state.
    zr::Event* e[3] = {zr::CreateEvent(false, false), zr::CreateEvent(false, true),
                       zr::CreateEvent(false, true)};
    EXPECT_EQ(zr::WaitForEvents(e, 3, false, 0), zr::kWaitObject0 + 1);
    EXPECT_EQ(zr::WaitForEvents(e, 3, false, 0), zr::kWaitObject0 + 2);
    EXPECT_EQ(zr::WaitForEvents(e, 3, false, 2), zr::kWaitTimeout);
    for (zr::Event* ev : e) zr::CloseEvent(ev);
}

TEST(PlatformEvents, ManualResetStaysSignalledAndWaitAllNeedsEvery) {
    zr::Event* e[2] = {zr::CreateEvent(true, true), zr::CreateEvent(true, false)};
    EXPECT_EQ(zrtest::WaitForEvent(e[0], 0), zr::kWaitObject0);
    EXPECT_EQ(zrtest::WaitForEvent(e[0], 0), zr::kWaitObject0);
    EXPECT_EQ(zr::WaitForEvents(e, 2, true, 2), zr::kWaitTimeout);
    zr::SetEvent(e[1]);
    EXPECT_EQ(zr::WaitForEvents(e, 2, true, 0), zr::kWaitObject0);
    zr::ResetEvent(e[0]);
    EXPECT_EQ(zrtest::WaitForEvent(e[0], 1), zr::kWaitTimeout);
    for (zr::Event* ev : e) zr::CloseEvent(ev);
}

TEST(PlatformEvents, SetFromAnotherThreadWakesAnInfiniteWait) {
    zr::Event* e[2] = {zr::CreateEvent(false, false), zr::CreateEvent(false, false)};
    // The Set may come before or after the wait begins; an automatic-reset event stays signalled
    // until a wait takes it, so the infinite wait ends in both orders.
    std::thread setter([&] { zr::SetEvent(e[1]); });
    EXPECT_EQ(zr::WaitForEvents(e, 2, false, zr::kInfinite), zr::kWaitObject0 + 1);
    setter.join();
    for (zr::Event* ev : e) zr::CloseEvent(ev);
}

TEST(PlatformEvents, AutoResetEventReleasesOneWaiterPerSet) {
    zr::Event* e = zr::CreateEvent(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            while (zrtest::WaitForEvent(e, 2) != zr::kWaitObject0) {
            }
            ++woken;
        });
    // Setting an event that is still signalled adds nothing, so these four Sets may release fewer
    // than four waiters.
    for (int i = 0; i < 4; ++i) zr::SetEvent(e), std::this_thread::yield();
    // Each Set releases at most one waiter; keep setting until all are out.
    while (woken.load() < 4) zr::SetEvent(e), std::this_thread::yield();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 4);
    zr::CloseEvent(e);
}

TEST(PlatformEvents, FailedWaitAllConsumesNothingAndTimeOutsLastTheirTime) {
    zr::Event* e[2] = {zr::CreateEvent(false, true), zr::CreateEvent(false, false)};
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(zr::WaitForEvents(e, 2, true, 20), zr::kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
    EXPECT_EQ(zrtest::WaitForEvent(e[0], 0), zr::kWaitObject0);  // still signalled
    // The check above consumed e[0], so both events must be set before the wait for all can
    // succeed.
    zr::SetEvent(e[0]);
    zr::SetEvent(e[1]);
    EXPECT_EQ(zr::WaitForEvents(e, 2, true, 0), zr::kWaitObject0);
    EXPECT_EQ(zr::WaitForEvents(e, 2, false, 0), zr::kWaitTimeout);  // both consumed
    for (zr::Event* ev : e) zr::CloseEvent(ev);
}

// Two threads hand a token back and forth through automatic-reset events
// thousands of times, now and then pausing before the Set so that the other
// side has gone to sleep: a wake-up lost between a waiter's last look and its
// sleep shows as a wait that times out.
struct PingPongCase {
    const char* name;
    uint32_t count;  // events each way
    // True: both events are set and awaited together. False with two events: each round uses one
    // of them, chosen by its parity.
    bool wait_all;
    bool fallback;
};

// The caller signals round r on to_b; thread b checks it and answers on to_a as round r + 1. For
// any of two, round 0 sets to_b[0] and is answered by to_a[1], so both sides know which index each
// wait must return.
void PingPong(std::span<const PingPongCase> cases) {
    constexpr int kRounds = 3000;
    for (const PingPongCase& c : cases) {
        zr::UseEventWaitFallback(c.fallback);
        zr::Event* to_b[2] = {zr::CreateEvent(false, false), zr::CreateEvent(false, false)};
        zr::Event* to_a[2] = {zr::CreateEvent(false, false), zr::CreateEvent(false, false)};
        auto signal = [&](zr::Event* const* events, int round) {
            // The caller pauses at rounds 0, 8, 16 and so on; b passes round + 1 and so pauses in
            // its rounds 7, 15 and so on, which lets each side fall asleep in turn.
            if (round % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (c.wait_all || c.count == 1) {
                for (uint32_t i = 0; i < c.count; ++i) zr::SetEvent(events[i]);
            } else {
                zr::SetEvent(events[round % 2]);
            }
        };
        auto expected = [&](int round) {
            return zr::kWaitObject0 + (c.wait_all || c.count == 1 ? 0 : round % 2);
        };
        std::atomic<int> b_failures{0};
        std::thread b([&] {
            for (int round = 0; round < kRounds; ++round) {
                // The limit of 5000 ms turns a lost wake-up into a counted failure instead of a
                // hang.
                if (zr::WaitForEvents(to_b, c.count, c.wait_all, 5000) != expected(round)) {
                    ++b_failures;
                    return;
                }
                signal(to_a, round + 1);
            }
        });
        int a_failures = 0;
        for (int round = 0; round < kRounds && a_failures == 0 && b_failures == 0; ++round) {
            signal(to_b, round);
            if (zr::WaitForEvents(to_a, c.count, c.wait_all, 5000) != expected(round + 1))
                ++a_failures;
        }
        // After a failure here b may still be waiting; setting both events ends that wait early,
        // and b's own time limit bounds any later one, so the join returns.
        if (a_failures) zr::SetEvent(to_b[0]), zr::SetEvent(to_b[1]);
        b.join();
        EXPECT_EQ(a_failures + b_failures.load(), 0) << c.name;
        for (zr::Event* ev : to_b) zr::CloseEvent(ev);
        for (zr::Event* ev : to_a) zr::CloseEvent(ev);
    }
    // The switch is not tied to an event, so it is turned off for the tests that follow.
    zr::UseEventWaitFallback(false);
}

TEST(PlatformEvents, PingPongLosesNoWakeUp) {
    const PingPongCase cases[] = {
        // clang-format off
        {"one event", 1, false, false},
        {"any of two", 2, false, false},
        {"all of two", 2, true, false},
        // clang-format on
    };
    PingPong(cases);
}

// The same through the Linux layer's waits for kernels without a
// multi-word futex wait.
TEST(PlatformEvents, PingPongLosesNoWakeUpOnTheFallbackWaits) {
#if defined(_WIN32)
    GTEST_SKIP() << "the Windows layer waits with the system's multi-object wait alone: "
                    "it has no fallback to test";
#else
    const PingPongCase cases[] = {
        // clang-format off
        {"any of two, fallback", 2, false, true},
        {"all of two, fallback", 2, true, true},
        // clang-format on
    };
    PingPong(cases);
#endif
}

uint32_t ReturnArgument(void* argument) {
    // Goes through uintptr_t because a pointer cannot be cast straight to a narrower integer.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}

TEST(PlatformThreads, JoinReturnsTheExitCode) {
    zr::Thread* t = zr::CreateThread(ReturnArgument, reinterpret_cast<void*>(uintptr_t(42)));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(zr::JoinThread(t), 42u);
}

TEST(PlatformMemory, AlignedAllocationAndCounts) {
    void* block = zr::AlignedMalloc(100, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    ZrMemSet(block, 0x7E, 100);
    EXPECT_EQ(static_cast<uint8_t*>(block)[99], 0x7E);
    zr::AlignedFree(block);
    EXPECT_EQ(zr::AlignedMalloc(0, 64), nullptr);

    volatile int32_t count = 2;
    // The result is the value after the decrement, 2 to 1 and then to 0, so a caller can tell the
    // last release by the 0.
    EXPECT_EQ(zr::InterlockedDecrement(&count), 1);
    EXPECT_EQ(zr::InterlockedDecrement(&count), 0);
    EXPECT_GE(zr::ProcessorCount(), 1u);
}

}  // namespace
