// The slice worker pool: worker counts from the processor count, hand-over to
// the lowest idle worker and to the calling thread when none is idle, every
// start code handed over, idle workers asleep, orderly teardown.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "picture/mpeg_decoder.h"
#include "platform/zr_platform.h"
#include "support/cpu_limit.h"
#include "support/wait_event.h"
#include "unit/test_records.h"

namespace {

using zrtest::CpuLimit;

TEST(WorkerPool, WorkerCountFollowsTheProcessorsAvailable) {
    struct Case {
        int cpus;
        uint32_t workers;
    } cases[] = {{1, 1}, {2, 2}, {3, 4}, {5, 4}};
    for (const Case& c : cases) {
        CpuLimit limit(c.cpus);
        if (!limit.ok()) continue;  // not that many CPUs here
        EXPECT_EQ(zr::ProcessorCount(), uint32_t(c.cpus));
        CMPEGDecoder d;
        EXPECT_EQ(d.worker_count, c.workers) << c.cpus << " CPUs";
    }
}

// Records hand-overs and holds each worker inside its slice until the test
// grants that worker a permit.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, const uint8_t*>> handed;
    std::vector<uint32_t> started;
    std::vector<std::thread::id> threads;  // that decoded each started slice
    int permits[kMaxWorkers] = {};
    bool open_all = false;

    static void HandOver(void* self, uint32_t worker, const uint8_t* start) {
        Gate* g = static_cast<Gate*>(self);
        std::lock_guard<std::mutex> guard(g->lock);
        g->handed.push_back({worker, start});
        g->changed.notify_all();
    }
    static void SliceStart(void* self, uint32_t worker, const uint8_t*) {
        Gate* g = static_cast<Gate*>(self);
        std::unique_lock<std::mutex> guard(g->lock);
        g->started.push_back(worker);
        g->threads.push_back(std::this_thread::get_id());
        g->changed.notify_all();
        g->changed.wait(guard, [&] { return g->open_all || g->permits[worker] > 0; });
        if (!g->open_all) --g->permits[worker];
    }
    void WaitFor(size_t handed_count, size_t started_count) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] {
            return handed.size() >= handed_count && started.size() >= started_count;
        });
    }
    void Permit(uint32_t worker) {
        std::lock_guard<std::mutex> guard(lock);
        ++permits[worker];
        changed.notify_all();
    }
    void OpenAll() {
        std::lock_guard<std::mutex> guard(lock);
        open_all = true;
        changed.notify_all();
    }
};

// A picture: header bytes, then slices of rows 1..rows, then a trailing code.
std::vector<uint8_t> PictureWithSlices(int rows, std::vector<size_t>* offsets) {
    // clang-format off
    std::vector<uint8_t> data = {0, 0, 1, 0, 0x12, 0x34, 0, 0, 1, 0xB5, 0x80,
                                 0, 0, 1, 0xB2, 0x10};  // user data: not the walk's start
    // clang-format on
    for (int r = 1; r <= rows; ++r) {
        offsets->push_back(data.size());
        data.insert(data.end(), {0, 0, 1, uint8_t(r), 0x10, 0x80, 0x00});
    }
    offsets->push_back(data.size());
    data.insert(data.end(), {0, 0, 1, 0xB7});  // sequence end: handed over, rejected
    return data;
}

TEST(WorkerPool, LowestIdleWorkerGetsEachSliceAndTheCallerTheRest) {
    CpuLimit limit(3);
    if (!limit.ok()) GTEST_SKIP() << "needs 3 CPUs";
    CMPEGDecoder d;
    ASSERT_EQ(d.worker_count, 4u);
    ASSERT_NE(d.caller_slice_decoder, nullptr);
    const uint32_t caller = d.worker_count;  // how the hooks name the calling thread
    const MpegSequenceInfo seq = zrtest::SequenceInfo(64, 160);
    const MpegSequenceExtInfo ext = zrtest::SequenceExt(64, 160, 1, 1);
    d.SetSequence(&seq, &ext, 0);

    std::vector<size_t> offsets;
    const std::vector<uint8_t> data = PictureWithSlices(8, &offsets);
    Gate gate;
    SliceDispatchHooks hooks{&gate, Gate::HandOver, Gate::SliceStart};
    d.dispatch_hooks = &hooks;
    d.picture_data = data.data();
    d.picture_length = int32_t(data.size());

    std::thread dispatcher([&] { d.DecodeSlices(); });
    // The first four slices went to workers 0, 1, 2, 3; with all four busy
    // the calling thread took the fifth itself.
    gate.WaitFor(5, 5);
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        ASSERT_EQ(gate.handed.size(), 5u);
        for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(gate.handed[k].first, k);
        EXPECT_EQ(gate.handed[4].first, caller);
    }
    // Workers 3 and 1 finish while the calling thread is still in its slice:
    // then the next slices go to 1 and 3, and with none idle again the
    // calling thread takes the one after.
    gate.Permit(3);
    gate.Permit(1);
    EXPECT_EQ(zrtest::WaitForEvent(d.idle_events[3], zr::kInfinite), zr::kWaitObject0);
    EXPECT_EQ(zrtest::WaitForEvent(d.idle_events[1], zr::kInfinite), zr::kWaitObject0);
    gate.Permit(caller);
    gate.WaitFor(8, 8);
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        EXPECT_EQ(gate.handed[5].first, 1u);
        EXPECT_EQ(gate.handed[6].first, 3u);
        EXPECT_EQ(gate.handed[7].first, caller);
    }
    gate.OpenAll();
    dispatcher.join();
    d.dispatch_hooks = nullptr;

    // Every start code from the first slice on was handed over, in order.
    ASSERT_EQ(gate.handed.size(), offsets.size());
    for (size_t n = 0; n < offsets.size(); ++n)
        EXPECT_EQ(gate.handed[n].second, data.data() + offsets[n]) << n;
    // DecodeSlices returned only with every worker idle.
    for (uint32_t k = 0; k < d.worker_count; ++k)
        EXPECT_EQ(zrtest::WaitForEvent(d.idle_events[k], 0), zr::kWaitObject0);
}

// With one worker the calling thread decodes the slices itself, in stream
// order: no thread switch per slice.
TEST(WorkerPool, OneWorkerDecodesOnTheCallingThreadInStreamOrder) {
    CpuLimit limit(1);
    ASSERT_TRUE(limit.ok());
    CMPEGDecoder d;
    ASSERT_EQ(d.worker_count, 1u);
    const MpegSequenceInfo seq = zrtest::SequenceInfo(64, 128);
    d.SetSequence(&seq, nullptr, 0);
    std::vector<size_t> offsets;
    const std::vector<uint8_t> data = PictureWithSlices(5, &offsets);
    Gate gate;
    gate.open_all = true;
    SliceDispatchHooks hooks{&gate, Gate::HandOver, Gate::SliceStart};
    d.dispatch_hooks = &hooks;
    d.picture_data = data.data();
    d.picture_length = int32_t(data.size());
    d.DecodeSlices();
    ASSERT_EQ(gate.started.size(), offsets.size());
    for (size_t n = 0; n < offsets.size(); ++n) {
        EXPECT_EQ(gate.handed[n].first, 0u);
        EXPECT_EQ(gate.handed[n].second, data.data() + offsets[n]);
        EXPECT_EQ(gate.threads[n], std::this_thread::get_id()) << n;
    }
}

// The walk starts at the first slice start code of any row (01 to AF), so a
// damaged row-1 start code costs only that slice.
TEST(WorkerPool, WalkStartsAtTheFirstSliceOfAnyRow) {
    CMPEGDecoder d;
    const MpegSequenceInfo seq = zrtest::SequenceInfo(64, 64);
    d.SetSequence(&seq, nullptr, 0);
    Gate gate;
    gate.open_all = true;
    SliceDispatchHooks hooks{&gate, Gate::HandOver, Gate::SliceStart};
    d.dispatch_hooks = &hooks;
    const std::vector<std::vector<uint8_t>> pictures = {
        {},
        {0, 0, 1},
        {0, 0, 1, 0, 0, 0, 1, 2, 0xFF},     // only a row-2 slice
        {0, 0, 0, 1, 1},                    // the 00 00 01 01 at offset 1 is found
        {0, 0, 1, 0xB2, 0, 0, 1, 0xB5, 7},  // user data and an extension, no slice
        {0, 0, 1, 0xB0, 0, 0, 1, 0xAF, 7},  // B0 is no slice; AF is the last row's
    };
    const size_t expected[] = {0, 0, 1, 1, 0, 1};
    for (size_t n = 0; n < pictures.size(); ++n) {
        gate.handed.clear();
        d.picture_data = pictures[n].data();
        d.picture_length = int32_t(pictures[n].size());
        d.DecodeSlices();
        EXPECT_EQ(gate.handed.size(), expected[n]) << "picture " << n;
    }
    // A prefix in the last three bytes is handed over too.
    const std::vector<uint8_t> tail = {0, 0, 1, 1, 0xFF, 0, 0, 1};
    gate.handed.clear();
    d.picture_data = tail.data();
    d.picture_length = int32_t(tail.size());
    d.DecodeSlices();
    EXPECT_EQ(gate.handed.size(), 2u);
}

TEST(WorkerPool, TeardownJoinsIdleWorkersPromptly) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        CMPEGDecoder d;
        EXPECT_GE(d.worker_count, 1u);
    }
    // Not a timing assertion: the joins must simply return (no forced ends).
    // clang-format off
    SUCCEED() << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start).count() << " ms";
    // clang-format on
}

// The voluntary context switches of each slice worker thread of this
// process (found by its name), by thread id.
std::map<std::string, long> WorkerSwitches() {
    std::map<std::string, long> counts;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return counts;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name != "zr-slice-worker") continue;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                counts[entry->d_name] = atol(line.c_str() + 24);
    }
    closedir(dir);
    return counts;
}

// An idle pool sleeps until it is given work: its workers do not wake up
// while no picture comes (each wake-up is a voluntary context switch of the
// worker's thread).
TEST(WorkerPool, IdleWorkersDoNotWakeUp) {
    for (int cpus : {2, 3}) {
        CpuLimit limit(cpus);
        if (!limit.ok()) continue;
        CMPEGDecoder d;
        const MpegSequenceInfo seq = zrtest::SequenceInfo(1920, 1088);
        const MpegSequenceExtInfo ext = zrtest::SequenceExt(1920, 1088, 1, 0);
        d.SetSequence(&seq, &ext, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // workers settle
        const std::map<std::string, long> before = WorkerSwitches();
        ASSERT_EQ(before.size(), d.worker_count) << cpus << " CPUs";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::map<std::string, long> after = WorkerSwitches();
        for (const auto& worker : before) {
            ASSERT_TRUE(after.count(worker.first));
            // Polling every few milliseconds would show tens of wake-ups.
            EXPECT_LE(after.at(worker.first) - worker.second, 2) << cpus << " CPUs";
        }
    }
}

}  // namespace
