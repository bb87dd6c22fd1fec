// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/frame_threads.h"

#include <algorithm>
#include <utility>

#include "host/decode/background_jobs.h"
#include "platform/processor_count.h"

namespace zrdec {

FrameThreads::FrameThreads(const std::vector<IZrMpegKernelDecoder*>& decoders) {
    for (IZrMpegKernelDecoder* decoder : decoders) {
        lanes_.emplace_back();
        lanes_.back().decoder = decoder;
    }
    // A thread that cannot be started (no memory for its stack, a limit on
    // processes) leaves fewer lanes: the lanes from the first that failed
    // are dropped, and no std::thread is left joinable behind a throw.
    size_t started = 0;
    for (Lane& lane : lanes_) {
        try {
            lane.thread = std::thread([this, &lane] { Serve(lane); });
        } catch (...) {
            break;
        }
        ++started;
    }
    // A deque keeps the running lanes where they are.
    while (lanes_.size() > started)
        lanes_.pop_back();
}

FrameThreads::~FrameThreads() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_.empty(); });
        closing_ = true;
        for (Lane& lane : lanes_)
            lane.ready.notify_one();
    }
    for (Lane& lane : lanes_)
        lane.thread.join();
}

uint64_t FrameThreads::jobs_submitted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_id_;
}

int FrameThreads::DefaultCount() {
    return std::min(4, std::max(1, static_cast<int>(zr::ProcessorCount())));
}

bool FrameThreads::Finished(const std::vector<uint64_t>& jobs) const {
    for (uint64_t job : jobs)
        if (pending_.count(job))
            return false;
    return true;
}

bool FrameThreads::Runnable(const Lane& lane) const {
    return !lane.queue.empty() && Finished(lane.queue.front().after);
}

uint64_t FrameThreads::Submit(int thread, Work work, const uint64_t* after, int count) {
    Job job;
    job.work = std::move(work);
    for (int i = 0; i < count; ++i)
        if (after[i])
            job.after.push_back(after[i]);
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = job.id = ++last_id_;
    pending_.insert(id);
    Lane& lane = lanes_[thread];
    lane.queue.push_back(std::move(job));
    if (Runnable(lane))
        lane.ready.notify_one();
    return id;
}

// A lane's jobs run in their order; each waits for the jobs it names. Every
// job names only earlier ones, so the earliest job not done can always run.
void FrameThreads::Serve(Lane& lane) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        lane.ready.wait(lock, [&] { return closing_ || Runnable(lane); });
        if (lane.queue.empty())
            return;  // closing, and nothing is left
        Job job = std::move(lane.queue.front());
        lane.queue.pop_front();
        lock.unlock();
        job.work(lane.decoder);
        job.work = nullptr;  // what it holds goes before the job counts as done
        lock.lock();
        pending_.erase(job.id);
        for (Lane& other : lanes_)
            if (&other != &lane && Runnable(other))
                other.ready.notify_one();
        done_.notify_all();
    }
}

void FrameThreads::Wait(uint64_t job) {
    if (!job)
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_.count(job) == 0; });
}

void FrameThreads::WaitAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_.empty(); });
}

bool FrameThreads::Done(uint64_t job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.count(job) == 0;
}

}  // namespace zrdec
