// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/frame_copier.h"

#include <string.h>

#include <algorithm>

#include "host/decode/background_jobs.h"
#include "platform/processor_count.h"

namespace zrdec {

namespace {
// Shares start on cache-line boundaries of the concatenated bytes.
constexpr size_t kShareAlignment = 64;
}  // namespace

int FrameCopier::DefaultHelpers() {
    return std::clamp(static_cast<int>(zr::ProcessorCount()) - 1, 0, kMaxHelpers);
}

FrameCopier::FrameCopier(int helpers, size_t min_helper_bytes)
    : min_helper_bytes_(std::max<size_t>(min_helper_bytes, 1)) {
    helpers = std::clamp(helpers, 0, kMaxHelpers);
    threads_.reserve(static_cast<size_t>(helpers));
    for (int k = 0; k < helpers; ++k) {
        // A thread that cannot be started leaves fewer helpers; copies then
        // run on the threads there are.
        try {
            threads_.emplace_back(&FrameCopier::Serve, this, k);
        } catch (...) {
            break;
        }
    }
}

FrameCopier::~FrameCopier() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    for (Helper& slot : slots_)
        slot.work.notify_one();
    for (std::thread& t : threads_)
        t.join();
}

void FrameCopier::Run(const Job& job) {
    size_t at = 0;  // start of the current range in the concatenation
    for (int r = 0; r < job.count && at < job.end; ++r) {
        const CopyRange& range = job.ranges[r];
        const size_t from = std::max(job.begin, at);
        const size_t to = std::min(job.end, at + range.size);
        if (from < to)
            memcpy(range.to + (from - at), range.from + (from - at), to - from);
        at += range.size;
    }
}

void FrameCopier::Serve(int index) {
    Helper& slot = slots_[index];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        slot.work.wait(lock, [&] { return quit_ || slot.busy; });
        if (quit_ && !slot.busy)
            return;
        const Job job = slot.job;
        lock.unlock();
        Run(job);
        lock.lock();
        slot.busy = false;
        done_.notify_all();
    }
}

void FrameCopier::Hand(int index, const Job& job) {
    // Called with the lock held; the helper is woken after it is released.
    slots_[index].job = job;
    slots_[index].busy = true;
    ++handed_;
}

FrameCopier::Job FrameCopier::WholeJob(const CopyRange* ranges, int count) {
    Job job;
    job.count = std::min(count, kMaxRanges);
    for (int r = 0; r < job.count; ++r) {
        job.ranges[r] = ranges[r];
        job.end += ranges[r].size;
    }
    return job;
}

void FrameCopier::CopyInBackground(const CopyRange* ranges, int count) {
    const Job job = WholeJob(ranges, count);
    if (!UsesHelpers(job.end)) {
        Wait();  // an earlier background copy may still be writing
        Run(job);
        return;
    }
    Wait();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Hand(0, job);
    }
    slots_[0].work.notify_one();
}

void FrameCopier::CopyNow(const CopyRange* ranges, int count) {
    const Job whole = WholeJob(ranges, count);
    Wait();
    // One share per kMinHelperBytes at most, this thread's included.
    const size_t parts =
        std::min(threads_.size() + 1, std::max<size_t>(whole.end / min_helper_bytes_, 1));
    const size_t share = (whole.end / parts + kShareAlignment - 1) & ~(kShareAlignment - 1);
    if (parts == 1 || share == 0) {
        Run(whole);
        return;
    }
    // The helpers take shares 1 .. parts - 1, this thread the first.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t k = 1; k < parts; ++k) {
            Job job = whole;
            job.begin = std::min(whole.end, k * share);
            job.end = k + 1 == parts ? whole.end : std::min(whole.end, (k + 1) * share);
            Hand(static_cast<int>(k - 1), job);
        }
    }
    for (size_t k = 1; k < parts; ++k)
        slots_[k - 1].work.notify_one();
    Job first = whole;
    first.end = std::min(whole.end, share);
    Run(first);
    Wait();
}

void FrameCopier::Wait() {
    if (threads_.empty())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] {
        for (size_t k = 0; k < threads_.size(); ++k)
            if (slots_[k].busy)
                return false;
        return true;
    });
}

}  // namespace zrdec
