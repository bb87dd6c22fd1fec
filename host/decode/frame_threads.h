// SPDX-License-Identifier: BSD-2-Clause
// Frame threads: a small set of threads, each owning one decoder object,
// that decode pictures side by side. The decoding loop hands each picture
// over as a job; a job starts once the jobs it names (those writing the
// frames it reads) are done, and the jobs of one thread run in the order
// they came, so both fields of a frame go to one decoder in turn.
#ifndef ZRDEC_FRAME_THREADS_H
#define ZRDEC_FRAME_THREADS_H

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "zrzizare/kernel_codec.h"

namespace zrdec {

class FrameThreads {
public:
    using Work = std::function<void(IZrMpegKernelDecoder*)>;

    // One thread per decoder; the decoders stay the caller's and must
    // outlive this object. Threads that cannot be started leave fewer (see
    // size(); the decoders of the lanes left out are not used), possibly
    // none. Calls to a decoder from outside its thread are
    // the caller's to make only while no job is pending (after WaitAll).
    explicit FrameThreads(const std::vector<IZrMpegKernelDecoder*>& decoders);
    ~FrameThreads();
    FrameThreads(const FrameThreads&) = delete;
    FrameThreads& operator=(const FrameThreads&) = delete;

    int size() const { return static_cast<int>(lanes_.size()); }
    IZrMpegKernelDecoder* decoder(int thread) const { return lanes_[thread].decoder; }

    // Queues `work` on `thread`, to run once every job in `after` (ids from
    // earlier calls; 0 names none) is done. Returns the job's id, never 0.
    uint64_t Submit(int thread, Work work, const uint64_t* after, int count);
    // Returns once the job is done; 0 returns at once.
    void Wait(uint64_t job);
    void WaitAll();
    bool Done(uint64_t job);
    // Jobs submitted so far.
    uint64_t jobs_submitted();

    // The frame threads zrdec uses by default: one per usable processor,
    // at most 4 (a decoder's slice workers use the rest).
    static int DefaultCount();

private:
    struct Job {
        uint64_t id;
        Work work;
        std::vector<uint64_t> after;
    };
    struct Lane {
        IZrMpegKernelDecoder* decoder = nullptr;
        std::deque<Job> queue;
        std::thread thread;
        // Signalled when the lane's first job may have become runnable.
        std::condition_variable ready;
    };
    void Serve(Lane& lane);
    bool Finished(const std::vector<uint64_t>& jobs) const;
    bool Runnable(const Lane& lane) const;

    // One lock for the queues and the pending set. Each lane's thread sleeps
    // on its own condition and is woken only when its first job can run, and
    // the threads waiting for jobs sleep on `done_`: a job's end wakes those
    // that it concerns, not every thread.
    std::mutex mutex_;
    std::condition_variable done_;
    std::unordered_set<uint64_t> pending_;  // queued or running
    uint64_t last_id_ = 0;
    bool closing_ = false;
    std::deque<Lane> lanes_;  // a deque: lanes never move once their thread runs
};

}  // namespace zrdec

#endif  // ZRDEC_FRAME_THREADS_H
