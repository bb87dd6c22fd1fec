// SPDX-License-Identifier: BSD-2-Clause
// Copies of whole frame stores for concealment, off the decoding path where
// there are processors for it: in the background on a helper thread while
// the decoder works on another picture, or split across the calling thread
// and the helpers when the copy has to happen now. On one processor, and for
// copies too small to be worth waking a thread for, a copy is a plain memcpy
// on the calling thread.
#ifndef ZRDEC_FRAME_COPIER_H
#define ZRDEC_FRAME_COPIER_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zrdec {

// One contiguous block of bytes to copy; a frame store is three (its planes).
struct CopyRange {
    uint8_t* to = nullptr;
    const uint8_t* from = nullptr;
    size_t size = 0;
};

class FrameCopier {
public:
    static constexpr int kMaxRanges = 3;
    static constexpr int kMaxHelpers = 3;
    // Below this many bytes a helper costs more to wake and wait for than
    // the copy itself (a frame store of 352x288 4:2:0 is 152 KiB): such
    // copies, and shares of a split copy, stay on the calling thread.
    static constexpr size_t kMinHelperBytes = size_t{256} << 10;

    // Helper threads worth having on this machine: one fewer than the
    // processors this process may run on, at most kMaxHelpers (the module
    // decodes with at most four workers).
    static int DefaultHelpers();

    // `helpers` threads (0 .. kMaxHelpers), started here; copies below
    // `min_helper_bytes` (at least 1) run on the calling thread.
    explicit FrameCopier(int helpers, size_t min_helper_bytes = kMinHelperBytes);
    ~FrameCopier();
    FrameCopier(const FrameCopier&) = delete;
    FrameCopier& operator=(const FrameCopier&) = delete;

    int helpers() const { return static_cast<int>(threads_.size()); }
    // Whether a copy of `bytes` would go to a helper at all.
    bool UsesHelpers(size_t bytes) const { return !threads_.empty() && bytes >= min_helper_bytes_; }
    // Shares of copies handed to helpers so far.
    uint64_t handed() const { return handed_; }

    // Starts the copy on the first helper and returns at once; the bytes
    // copied to and from must stay untouched until Wait. Without helpers,
    // or when the copy is small, it happens before this returns.
    void CopyInBackground(const CopyRange* ranges, int count);

    // Copies now: the calling thread and as many helpers as the size is
    // worth each take a share.
    void CopyNow(const CopyRange* ranges, int count);

    // Returns when every copy handed to a helper is complete.
    void Wait();

private:
    // A share of a copy: bytes [begin, end) of the ranges laid end to end.
    struct Job {
        CopyRange ranges[kMaxRanges];
        int count = 0;
        size_t begin = 0;
        size_t end = 0;
    };
    struct Helper {
        Job job;
        bool busy = false;
        std::condition_variable work;  // only this helper waits on it
    };

    // All the bytes of the first kMaxRanges ranges, as one job.
    static Job WholeJob(const CopyRange* ranges, int count);
    static void Run(const Job& job);
    void Serve(int index);
    void Hand(int index, const Job& job);

    size_t min_helper_bytes_;
    uint64_t handed_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    bool quit_ = false;
    Helper slots_[kMaxHelpers];
    std::vector<std::thread> threads_;
};

}  // namespace zrdec

#endif  // ZRDEC_FRAME_COPIER_H
