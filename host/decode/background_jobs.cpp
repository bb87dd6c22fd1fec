// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/background_jobs.h"

#include <algorithm>

#include "platform/processor_count.h"

namespace zrdec {

int BackgroundJobs::DefaultThreads() {
    return std::clamp(static_cast<int>(zr::ProcessorCount()) - 1, 1, kMaxThreads);
}

BackgroundJobs::BackgroundJobs(int threads, size_t max_bytes)
    : wanted_threads_(std::clamp(threads, 1, kMaxThreads)), max_bytes_(max_bytes) {}

BackgroundJobs::~BackgroundJobs() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        waiting_.clear();
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void BackgroundJobs::Start() {
    started_ = true;
    threads_.reserve(static_cast<size_t>(wanted_threads_));
    for (int k = 0; k < wanted_threads_; ++k) {
        // A thread that cannot be started leaves fewer; with none the jobs
        // run on the calling thread.
        try {
            threads_.emplace_back(&BackgroundJobs::Serve, this);
        } catch (...) {
            break;
        }
    }
}

void BackgroundJobs::Fail(uint64_t number, const Status& why) {
    failures_[number] = why;
    if (failed_ && number > failed_number_)
        return;
    failed_ = true;
    failed_number_ = number;
    error_ = why;
}

std::vector<Status> BackgroundJobs::other_failures() const {
    std::vector<Status> others;
    for (const auto& [number, why] : failures_)
        if (number != failed_number_)
            others.push_back(why);
    return others;
}

void BackgroundJobs::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return quit_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;  // quit
        Entry entry = std::move(waiting_.front());
        waiting_.pop_front();
        // A job taken before any failure runs, so that the earliest
        // failure is always the one seen.
        if (!Failed()) {
            lock.unlock();
            const Status ran = entry.job->Run();
            entry.job.reset();  // its memory is freed before it counts as free
            lock.lock();
            if (!ran.ok())
                Fail(entry.number, ran);
        }
        held_bytes_ -= entry.bytes;
        --held_jobs_;
        room_.notify_all();
    }
}

void BackgroundJobs::Drain(std::unique_lock<std::mutex>& lock) {
    for (const Entry& entry : waiting_) {
        held_bytes_ -= entry.bytes;
        --held_jobs_;
    }
    waiting_.clear();
    room_.wait(lock, [&] { return held_jobs_ == 0; });
}

bool BackgroundJobs::Add(std::unique_ptr<Job> job, size_t bytes) {
    if (!started_)
        Start();
    const uint64_t number = queued_++;
    if (threads_.empty()) {
        if (Failed())
            return false;
        const Status ran = job->Run();
        if (!ran.ok())
            Fail(number, ran);
        return !Failed();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock,
               [&] { return Failed() || held_jobs_ == 0 || held_bytes_ + bytes <= max_bytes_; });
    if (Failed()) {
        Drain(lock);
        return false;
    }
    waiting_.push_back({std::move(job), bytes, number});
    held_bytes_ += bytes;
    ++held_jobs_;
    lock.unlock();
    work_.notify_one();
    return true;
}

bool BackgroundJobs::Finish() {
    if (!threads_.empty()) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return held_jobs_ == 0; });
    }
    return !Failed();
}

}  // namespace zrdec
