// SPDX-License-Identifier: BSD-2-Clause
// Work that runs beside decoding: picture files are encoded and written by
// a few threads while the decoder goes on. Jobs wait in a queue bounded in
// bytes, so that a fast decoder cannot pile up frames in memory. After a
// failure the jobs not started are dropped, and the failure told is that of
// the earliest job queued, as it would be if they ran one after another.
#ifndef ZRDEC_BACKGROUND_JOBS_H
#define ZRDEC_BACKGROUND_JOBS_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/status.h"

namespace zrdec {

class BackgroundJobs {
public:
    class Job {
    public:
        virtual ~Job() = default;
        virtual Status Run() = 0;
    };

    static constexpr int kMaxThreads = 8;
    // One thread per processor but the decoder's own, 1 .. kMaxThreads.
    static int DefaultThreads();

    // `threads` threads (at least 1), started with the first job. Jobs of
    // up to `max_bytes` in all are held (waiting or running); one job is
    // always taken, however large.
    BackgroundJobs(int threads, size_t max_bytes);
    // Drops the jobs not started and waits for those running.
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Queues `job`, which holds `bytes` of memory, waiting while the queue
    // is full. False, the job dropped, once a job has failed (see error);
    // the jobs running then have ended. Without threads (none could be
    // started) the job runs here.
    bool Add(std::unique_ptr<Job> job, size_t bytes);

    // Waits until every job is done; false when one failed.
    bool Finish();

    // The first failure; read after Add or Finish returned false.
    const Status& error() const { return error_; }
    // The other jobs that failed (they ran beside the first one), in
    // queueing order; read after Finish.
    std::vector<Status> other_failures() const;

private:
    struct Entry {
        std::unique_ptr<Job> job;
        size_t bytes;
        uint64_t number;  // order of queueing
    };

    void Start();
    void Serve();
    void Fail(uint64_t number, const Status& why);
    bool Failed() const { return failed_; }
    // With the lock held: drops the jobs not started and waits for the rest.
    void Drain(std::unique_lock<std::mutex>& lock);

    const int wanted_threads_;
    const size_t max_bytes_;
    std::mutex mutex_;
    std::condition_variable work_;  // a job is waiting, or quit
    std::condition_variable room_;  // bytes were freed, or a job is done
    std::deque<Entry> waiting_;
    size_t held_bytes_ = 0;  // waiting and running jobs
    size_t held_jobs_ = 0;
    bool quit_ = false;
    uint64_t queued_ = 0;
    bool failed_ = false;
    uint64_t failed_number_ = 0;
    Status error_;
    std::map<uint64_t, Status> failures_;  // every failure, by job number
    std::vector<std::thread> threads_;
    bool started_ = false;
};

}  // namespace zrdec

#endif  // ZRDEC_BACKGROUND_JOBS_H
