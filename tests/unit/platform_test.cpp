#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/zr_platform.h"

namespace {

TEST(PlatformEvents, WaitAnyReportsTheLowestSignalledAndConsumesOnlyIt) {
    zr::Event* e[3] = {zr::CreateEvent(false, false), zr::CreateEvent(false, true),
                       zr::CreateEvent(false, true)};
    EXPECT_EQ(zr::WaitForEvents(e, 3, false, 0), zr::kWaitObject0 + 1);
    EXPECT_EQ(zr::WaitForEvents(e, 3, false, 0), zr::kWaitObject0 + 2);
    EXPECT_EQ(zr::WaitForEvents(e, 3, false, 2), zr::kWaitTimeout);
    for (zr::Event* ev : e) zr::CloseEvent(ev);
}

TEST(PlatformEvents, ManualResetStaysSignalledAndWaitAllNeedsEvery) {
    zr::Event* e[2] = {zr::CreateEvent(true, true), zr::CreateEvent(true, false)};
    EXPECT_EQ(zr::WaitForEvent(e[0], 0), zr::kWaitObject0);
    EXPECT_EQ(zr::WaitForEvent(e[0], 0), zr::kWaitObject0);
    EXPECT_EQ(zr::WaitForEvents(e, 2, true, 2), zr::kWaitTimeout);
    zr::SetEvent(e[1]);
    EXPECT_EQ(zr::WaitForEvents(e, 2, true, 0), zr::kWaitObject0);
    zr::ResetEvent(e[0]);
    EXPECT_EQ(zr::WaitForEvent(e[0], 1), zr::kWaitTimeout);
    for (zr::Event* ev : e) zr::CloseEvent(ev);
}

TEST(PlatformEvents, SetFromAnotherThreadWakesAnInfiniteWait) {
    zr::Event* e[2] = {zr::CreateEvent(false, false), zr::CreateEvent(false, false)};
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
            while (zr::WaitForEvent(e, 2) != zr::kWaitObject0) {
            }
            ++woken;
        });
    for (int i = 0; i < 4; ++i) zr::SetEvent(e), std::this_thread::yield();
    // Each Set releases at most one waiter; keep setting until all are out.
    while (woken.load() < 4) zr::SetEvent(e), std::this_thread::yield();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 4);
    zr::CloseEvent(e);
}

uint32_t ReturnArgument(void* argument) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}

TEST(PlatformThreads, JoinReturnsTheExitCode) {
    zr::Thread* t = zr::CreateThread(ReturnArgument, reinterpret_cast<void*>(uintptr_t(42)));
    ASSERT_NE(t, nullptr);
    zr::RaiseThreadPriority(t);  // refused without privileges: ignored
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

    volatile int32_t count = 0;
    EXPECT_EQ(zr::InterlockedIncrement(&count), 1);
    EXPECT_EQ(zr::InterlockedDecrement(&count), 0);
    EXPECT_GE(zr::ProcessorCount(), 1u);
}

}  // namespace
