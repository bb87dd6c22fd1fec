// SPDX-License-Identifier: BSD-2-Clause
// The slice worker pool: worker counts from the processor count, one wake of
// each worker a picture, groups of rows claimed by the threads that are free,
// the calling thread alone where sharing is not worth it, every start code
// decoded once, idle workers asleep, orderly teardown.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "module/kernel_decoder.h"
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

// Records wake-ups and started slices, and holds each member inside its slice
// until the test grants that member a permit.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> woken;
    std::vector<std::pair<uint32_t, const uint8_t*>> started;
    std::vector<std::thread::id> threads;  // that decoded each started slice
    int permits[kMaxWorkers + 1] = {};
    bool open_all = false;

    static void Wake(void* self, uint32_t worker) {
        Gate* g = static_cast<Gate*>(self);
        std::lock_guard<std::mutex> guard(g->lock);
        g->woken.push_back(worker);
    }
    static void SliceStart(void* self, uint32_t member, const uint8_t* start) {
        Gate* g = static_cast<Gate*>(self);
        std::unique_lock<std::mutex> guard(g->lock);
        g->started.push_back({member, start});
        g->threads.push_back(std::this_thread::get_id());
        g->changed.notify_all();
        g->changed.wait(guard, [&] { return g->open_all || g->permits[member] > 0; });
        if (!g->open_all) --g->permits[member];
    }
    void WaitForStarted(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return started.size() >= count; });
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

// A decoder made on `cpus` processors for 64x(16 rows) pictures, whose groups
// are a macroblock row each.
struct PoolFixture {
    explicit PoolFixture(int cpus) : limit(cpus) {
        if (!limit.ok()) return;
        d = std::make_unique<CMPEGDecoder>();
        const MpegSequenceInfo seq = zrtest::SequenceInfo(64, 256);
        const MpegSequenceExtInfo ext = zrtest::SequenceExt(64, 256, 1, 1);
        d->SetSequence(&seq, &ext, 0);
        d->group_macroblocks = 1;
    }
    CpuLimit limit;
    std::unique_ptr<CMPEGDecoder> d;
};

// Each picture wakes a worker once, as many workers as leave no processor
// to two runnable threads (the calling thread decodes too) and give a thread
// one and a half groups, and every start code from the first slice on is
// decoded once, each group's in stream order.
TEST(WorkerPool, EachPictureWakesTheWorkersOnceAndDecodesEverySliceOnce) {
    struct Case {
        int cpus;
        int rows;      // a group each
        size_t wakes;  // per picture
    } cases[] = {{2, 12, 1}, {3, 12, 2}, {4, 12, 3}, {6, 12, 4}, {6, 3, 1}, {6, 5, 2}};
    for (const Case& c : cases) {
        std::vector<size_t> offsets;
        const std::vector<uint8_t> data = PictureWithSlices(c.rows, &offsets);
        PoolFixture f(c.cpus);
        if (!f.d) continue;  // not that many CPUs here
        CMPEGDecoder& d = *f.d;
        Gate gate;
        gate.open_all = true;
        SliceDispatchHooks hooks{&gate, Gate::Wake, Gate::SliceStart};
        d.dispatch_hooks = &hooks;
        d.picture_data = data.data();
        d.picture_length = int32_t(data.size());
        for (int picture = 0; picture < 3; ++picture) {
            gate.woken.clear();
            gate.started.clear();
            ASSERT_TRUE(d.DecodeSlices());
            EXPECT_EQ(gate.woken.size(), c.wakes) << c.cpus << " CPUs";
            for (size_t k = 0; k < gate.woken.size(); ++k) EXPECT_EQ(gate.woken[k], k);
            std::map<const uint8_t*, int> decoded;
            std::map<uint32_t, uintptr_t> last;  // per member
            for (const auto& [member, start] : gate.started) {
                ++decoded[start];
                EXPECT_LE(member, d.worker_count);
                // A member claims groups in increasing order.
                EXPECT_LT(last[member], uintptr_t(start)) << c.cpus << " CPUs, member " << member;
                last[member] = uintptr_t(start);
            }
            ASSERT_EQ(decoded.size(), offsets.size()) << c.cpus << " CPUs";
            for (size_t offset : offsets) EXPECT_EQ(decoded[data.data() + offset], 1);
        }
        d.dispatch_hooks = nullptr;
        // DecodeSlices returned only with every worker idle.
        for (uint32_t k = 0; k < d.worker_count; ++k)
            EXPECT_EQ(zrtest::WaitForEvent(d.idle_events[k], 0), zr::kWaitObject0);
    }
}

// A thread held in its slice does not hold up the rest of the picture: the
// other threads claim every other group meanwhile.
TEST(WorkerPool, GroupsGoToTheThreadsThatAreFree) {
    PoolFixture f(3);
    if (!f.d) GTEST_SKIP() << "needs 3 CPUs";
    CMPEGDecoder& d = *f.d;
    ASSERT_EQ(d.worker_count, 4u);
    ASSERT_NE(d.caller_slice_decoder, nullptr);
    const uint32_t caller = d.worker_count;  // how the hooks name the calling thread
    std::vector<size_t> offsets;
    const std::vector<uint8_t> data = PictureWithSlices(12, &offsets);
    Gate gate;
    for (uint32_t k = 0; k < d.worker_count; ++k) gate.permits[k] = 1000;
    SliceDispatchHooks hooks{&gate, Gate::Wake, Gate::SliceStart};
    d.dispatch_hooks = &hooks;
    d.picture_data = data.data();
    d.picture_length = int32_t(data.size());
    std::thread dispatcher([&] { d.DecodeSlices(); });
    // The calling thread is held in the first slice it takes (if the
    // workers leave it any); every slice starts all the same.
    gate.WaitForStarted(offsets.size());
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        int by_caller = 0;
        for (const auto& s : gate.started) by_caller += s.first == caller;
        EXPECT_LE(by_caller, 1);
    }
    gate.OpenAll();
    dispatcher.join();
    d.dispatch_hooks = nullptr;
}

// Decoders in one process share its processors: while one decoder's threads
// take all of them, another decodes its picture on its calling thread alone.
TEST(WorkerPool, DecodersLeaveEachOtherTheProcessorsTheyUse) {
    PoolFixture busy(4), other(4);
    if (!busy.d || !other.d) GTEST_SKIP() << "needs 4 CPUs";
    std::vector<size_t> offsets;
    const std::vector<uint8_t> data = PictureWithSlices(12, &offsets);
    Gate held;  // every thread of `busy` stays in its first slice
    SliceDispatchHooks busy_hooks{&held, Gate::Wake, Gate::SliceStart};
    busy.d->dispatch_hooks = &busy_hooks;
    busy.d->picture_data = other.d->picture_data = data.data();
    busy.d->picture_length = other.d->picture_length = int32_t(data.size());
    std::thread dispatcher([&] { busy.d->DecodeSlices(); });
    held.WaitForStarted(4);  // the calling thread and three workers

    Gate gate;
    gate.open_all = true;
    SliceDispatchHooks hooks{&gate, Gate::Wake, Gate::SliceStart};
    other.d->dispatch_hooks = &hooks;
    other.d->DecodeSlices();
    EXPECT_TRUE(gate.woken.empty());
    EXPECT_EQ(gate.started.size(), offsets.size());
    for (std::thread::id id : gate.threads) EXPECT_EQ(id, std::this_thread::get_id());

    held.OpenAll();
    dispatcher.join();
    // With the processors free again, the next picture is shared.
    gate.started.clear();
    other.d->DecodeSlices();
    EXPECT_EQ(gate.woken.size(), 3u);
    busy.d->dispatch_hooks = other.d->dispatch_hooks = nullptr;
}

// Where the picture is one group, and with one worker, the calling thread
// decodes the slices itself, in stream order, and wakes no worker.
TEST(WorkerPool, CallingThreadAloneDecodesWhatIsNotWorthSharing) {
    struct Case {
        int cpus;
        uint32_t group_macroblocks;
        uint32_t member;  // the calling thread's name in the hooks
    } cases[] = {{1, 1, 0}, {2, kGroupMacroblocks, 2}, {3, kGroupMacroblocks, 4}};
    std::vector<size_t> offsets;
    const std::vector<uint8_t> data = PictureWithSlices(5, &offsets);  // rows of 4 macroblocks
    for (const Case& c : cases) {
        PoolFixture f(c.cpus);
        if (!f.d) continue;
        CMPEGDecoder& d = *f.d;
        d.group_macroblocks = c.group_macroblocks;
        Gate gate;
        gate.open_all = true;
        SliceDispatchHooks hooks{&gate, Gate::Wake, Gate::SliceStart};
        d.dispatch_hooks = &hooks;
        d.picture_data = data.data();
        d.picture_length = int32_t(data.size());
        d.DecodeSlices();
        d.dispatch_hooks = nullptr;
        EXPECT_TRUE(gate.woken.empty()) << c.cpus << " CPUs";
        ASSERT_EQ(gate.started.size(), offsets.size()) << c.cpus << " CPUs";
        for (size_t n = 0; n < offsets.size(); ++n) {
            EXPECT_EQ(gate.started[n].first, c.member);
            EXPECT_EQ(gate.started[n].second, data.data() + offsets[n]);
            EXPECT_EQ(gate.threads[n], std::this_thread::get_id()) << n;
        }
    }
}

// The walk starts at the first slice start code of any row (01 to AF), so a
// damaged row-1 start code costs only that slice.
TEST(WorkerPool, WalkStartsAtTheFirstSliceOfAnyRow) {
    const std::vector<std::vector<uint8_t>> pictures = {
        {},
        {0, 0, 1},
        {0, 0, 1, 0, 0, 0, 1, 2, 0xFF},     // only a row-2 slice
        {0, 0, 0, 1, 1},                    // the 00 00 01 01 at offset 1 is found
        {0, 0, 1, 0xB2, 0, 0, 1, 0xB5, 7},  // user data and an extension, no slice
        {0, 0, 1, 0xB0, 0, 0, 1, 0xAF, 7},  // B0 is no slice; AF is the last row's
        {0, 0, 1, 1, 0xFF, 0, 0, 1},        // a prefix in the last three bytes too
    };
    const size_t expected[] = {0, 0, 1, 1, 0, 1, 2};
    for (int cpus : {1, 3}) {
        PoolFixture f(cpus);
        if (!f.d) continue;
        CMPEGDecoder& d = *f.d;
        Gate gate;
        gate.open_all = true;
        SliceDispatchHooks hooks{&gate, Gate::Wake, Gate::SliceStart};
        d.dispatch_hooks = &hooks;
        for (size_t n = 0; n < pictures.size(); ++n) {
            gate.started.clear();
            d.picture_data = pictures[n].data();
            d.picture_length = int32_t(pictures[n].size());
            d.DecodeSlices();
            EXPECT_EQ(gate.started.size(), expected[n]) << "picture " << n << ", " << cpus;
        }
        d.dispatch_hooks = nullptr;
    }
}

// Groups begin where a slice starts rows_per_group rows or more from the
// group's first slice; other start codes stay in the group they follow.
TEST(SliceList, GroupsAreRunsOfWholeRows) {
    struct Case {
        std::vector<uint8_t> codes;  // the last byte of each start code
        uint32_t rows_per_group;
        std::vector<uint32_t> group_begins;
    } cases[] = {
        {{1, 1, 2, 3, 3, 0xB2, 4, 5, 0xB7}, 2, {0, 3, 7}},
        {{1, 1, 2, 3, 3, 0xB2, 4, 5, 0xB7}, 1, {0, 2, 3, 6, 7}},
        {{1, 2, 3, 4}, 30, {0}},
        {{5, 6, 1, 2, 9}, 2, {0, 2, 4}},  // a slice far above the group's rows
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = {0, 0, 1, 0, 0x12};
        std::vector<const uint8_t*> starts;
        std::vector<size_t> at;
        for (uint8_t code : c.codes) {
            at.push_back(data.size());
            data.insert(data.end(), {0, 0, 1, code, 0x55});
        }
        SliceList list;
        ASSERT_TRUE(list.Build(data.data(), int64_t(data.size()), c.rows_per_group));
        ASSERT_EQ(list.size(), c.codes.size());
        for (size_t n = 0; n < at.size(); ++n)
            EXPECT_EQ(list.start(uint32_t(n)), data.data() + at[n]);
        std::vector<uint32_t> begins;
        for (uint32_t g = 0; g < list.group_count(); ++g) begins.push_back(list.group_begin(g));
        EXPECT_EQ(begins, c.group_begins) << "rows_per_group " << c.rows_per_group;
        EXPECT_EQ(list.group_begin(list.group_count()), list.size());
    }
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

// Holds the thread that starts `first` until another has started `last`:
// the slices between them are then decoded before `first`.
struct LaterSlicesFirst {
    std::mutex lock;
    std::condition_variable changed;
    const uint8_t* first = nullptr;
    const uint8_t* last = nullptr;
    bool last_started = false;
    bool first_waited = false;  // `first` went on only once `last` had started

    static void Wake(void*, uint32_t) {}
    static void SliceStart(void* self, uint32_t, const uint8_t* start) {
        LaterSlicesFirst* o = static_cast<LaterSlicesFirst*>(self);
        std::unique_lock<std::mutex> guard(o->lock);
        if (start == o->last) {
            o->last_started = true;
            o->changed.notify_all();
        } else if (start == o->first) {
            // Not for ever: with one thread the test fails below instead.
            o->first_waited = o->changed.wait_for(guard, std::chrono::seconds(20),
                                                  [&] { return o->last_started; });
        }
    }
};

// A macroblock that writes nothing claims nothing, so that the slice after
// it in stream order writes there whichever thread comes first. Here an
// intra macroblock of a sequence with a reserved chroma_format, which has no
// blocks: claiming, it kept the later slice's prediction out in stream
// order, and left it in place when the later slice had written first (a
// fuzz_workers finding).
TEST(WorkerPool, MacroblocksThatWriteNothingClaimNothing) {
    // A P picture of 32x16 in three slices of the first row: an intra
    // macroblock, then twice a forward prediction with a zero vector, each
    // at the row's first macroblock.
    zrtest::BitWriter w;
    zrtest::PictureHeader(&w, 2);
    zrtest::CodingExt e;
    e.f_code[0] = e.f_code[1] = 1;
    zrtest::PictureCodingExtension(&w, e);
    std::vector<size_t> slices;
    for (int s = 0; s < 3; ++s) {
        w.AlignZero();
        slices.push_back(w.bytes().size());
        w.StartCode(0x01);
        w.Put(8, 5);  // quantiser_scale_code
        w.Put(0, 1);  // extra_bit_slice
        w.Put(1, 1);  // macroblock_address_increment: the first macroblock
        if (s == 0) {
            w.Put(0b00011, 5);  // intra
        } else {
            w.Put(0b001, 3);  // forward prediction, no coded block
            w.Put(1, 1);      // motion_code 0, horizontal
            w.Put(1, 1);      // and vertical
        }
    }
    w.StartCode(0xB7);
    const std::vector<uint8_t> picture = w.bytes();

    const MpegSequenceInfo seq = zrtest::SequenceInfo(32, 16);
    const MpegSequenceExtInfo ext = zrtest::SequenceExt(32, 16, 0, 1);  // chroma_format 0
    // The planes a decoder with the pool made for `processors` writes; with
    // `order`, its threads decode the slices after the first before it.
    auto decode = [&](uint32_t processors, LaterSlicesFirst* order) {
        CZrMpegKernelDecoder k;
        CMPEGDecoder& d = *k.mpeg_decoder;
        d.DestroyWorkers();
        d.CreateWorkers(processors);
        d.group_macroblocks = 0;  // a slice a group
        k.SetSequence(&seq, &ext, 0);
        int32_t sizes[3];
        k.GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
        std::vector<uint8_t> out[3], ref[3];
        for (int p = 0; p < 3; ++p) {
            out[p].assign(size_t(sizes[p]), 200);
            ref[p].assign(size_t(sizes[p]), 50);
        }
        const FramePlanes output{out[0].data(), out[1].data(), out[2].data()};
        const FramePlanes forward{ref[0].data(), ref[1].data(), ref[2].data()};
        SliceDispatchHooks hooks{order, LaterSlicesFirst::Wake, LaterSlicesFirst::SliceStart};
        if (order) {
            order->first = picture.data() + slices[0];
            order->last = picture.data() + slices[2];
            d.dispatch_hooks = &hooks;
        }
        EXPECT_EQ(
            k.DecodePicture(picture.data(), uint32_t(picture.size()), &output, &forward, nullptr),
            1);
        d.dispatch_hooks = nullptr;
        return std::vector<uint8_t>(out[0].begin(), out[0].end());
    };
    const std::vector<uint8_t> in_order = decode(1, nullptr);
    ASSERT_EQ(in_order[0], 50) << "the later slice's prediction";
    LaterSlicesFirst order;
    const std::vector<uint8_t> later_first = decode(4, &order);
    ASSERT_TRUE(order.first_waited) << "the pool decoded the slices on one thread";
    EXPECT_EQ(later_first, in_order);
}

}  // namespace
