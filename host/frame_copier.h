// Copies of whole frame stores for concealment, off the decoding path where
// there are processors for it: in the background on a helper thread while
// the decoder works on another picture, or split across the calling thread
// and the helpers when the copy has to happen now. On one processor every
// copy is a plain memcpy on the calling thread.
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

    // Helper threads worth having on this machine: one fewer than the
    // processors this process may run on, at most kMaxHelpers (the module
    // decodes with at most four workers).
    static int DefaultHelpers();

    // `helpers` threads (0 .. kMaxHelpers), started here.
    explicit FrameCopier(int helpers);
    ~FrameCopier();
    FrameCopier(const FrameCopier&) = delete;
    FrameCopier& operator=(const FrameCopier&) = delete;

    int helpers() const { return static_cast<int>(threads_.size()); }

    // Starts the copy on the first helper and returns at once; the bytes
    // copied to and from must stay untouched until Wait. Without helpers
    // the copy happens before this returns.
    void CopyInBackground(const CopyRange* ranges, int count);

    // Copies now: the helpers and the calling thread each take a share.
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

    static void Run(const Job& job);
    void Serve(int index);
    void Hand(int index, const Job& job);

    std::mutex mutex_;
    std::condition_variable done_;
    bool quit_ = false;
    Helper slots_[kMaxHelpers];
    std::vector<std::thread> threads_;
};

}  // namespace zrdec

#endif  // ZRDEC_FRAME_COPIER_H
