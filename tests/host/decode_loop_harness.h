// SPDX-License-Identifier: BSD-2-Clause
// Test support: decodes a stream with zrdec's decoding loop as zrdec does
// (the next picture's header as a hint), on decoders of the loaded module,
// with or without frame threads, and tells what came out: a hash of every
// shown frame store, the concealment marks' counts, the frame-thread jobs.
#ifndef ZR_TESTS_HOST_DECODE_LOOP_HARNESS_H
#define ZR_TESTS_HOST_DECODE_LOOP_HARNESS_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/decode/decode_loop.h"
#include "host/decode/frame_threads.h"
#include "host/decode/module_loader.h"
#include "host/input/es_reader.h"

namespace zrdec_test {

struct Decoded {
    std::vector<uint64_t> frames;  // a hash of each shown frame store, all of its planes
    zrdec::DecodeLoop::MarkCounts marks;
    uint64_t frame_thread_jobs = 0;  // pictures handed to frame threads
};

inline uint64_t HashStore(const zrdec::DisplayFrame& f) {
    uint64_t h = 1469598103934665603u;
    for (int p = 0; p < 3; ++p) {
        const size_t n = static_cast<size_t>(p ? f.geometry->chroma_size : f.geometry->luma_size);
        for (size_t i = 0; i < n; ++i) h = (h ^ f.frame.plane[p][i]) * 1099511628211u;
    }
    return h;
}

// Fresh decoders for each decode: a decoder keeps state from one picture to
// the next (an open field, quantiser matrices).
class Decoders {
public:
    Decoders() {
        const zrdec::Status loaded = loader_.Load(ZR_MODULE_PATH);
        EXPECT_TRUE(loaded.ok()) << loaded.Message(loader_.path());
    }
    std::vector<IZrMpegKernelDecoder*> Take(int count) {
        Drop();
        while (static_cast<int>(decoders_.size()) < count) {
            IZrMpegKernelDecoder* d = nullptr;
            const zrdec::Status made = loader_.CreateDecoder(d);
            EXPECT_NE(d, nullptr) << made.Message(loader_.path());
            if (!d) break;
            decoders_.push_back(d);
        }
        return decoders_;
    }
    void Drop() {
        for (IZrMpegKernelDecoder* d : decoders_) d->Release();
        decoders_.clear();
    }
    ~Decoders() { Drop(); }

private:
    zrdec::ModuleLoader loader_;
    std::vector<IZrMpegKernelDecoder*> decoders_;
};

struct LoopOptions {
    bool marks = true;                // concealment by marks instead of the whole copy
    int threads = 1;                  // frame threads (1: none)
    bool small_pictures_too = false;  // frame threads for pictures up to CIF too
};

inline Decoded DecodeWithLoop(Decoders& pool, const std::vector<uint8_t>& bytes,
                              const LoopOptions& options) {
    Decoded out;
    const std::vector<IZrMpegKernelDecoder*> decoders = pool.Take(options.threads);
    if (static_cast<int>(decoders.size()) != options.threads) return out;
    std::unique_ptr<zrdec::FrameThreads> frame_threads;
    if (options.threads > 1) frame_threads = std::make_unique<zrdec::FrameThreads>(decoders);
    {
        zrdec::DecodeLoop loop(decoders[0], [&](const zrdec::DisplayFrame& f) {
            out.frames.push_back(HashStore(f));
            return true;
        });
        loop.set_mark_instead_of_copy(options.marks);
        loop.set_frame_threads(frame_threads.get(), options.small_pictures_too);
        zrdec::EsReader reader("test.m2v", bytes);
        zrdec::EsUnit unit;
        zrdec::PictureHeader next;
        while (!loop.stopped() && reader.Next(unit) == 1) {
            if (unit.kind == zrdec::EsUnit::kSequence) {
                if (!loop.Sequence(unit).ok()) break;
                continue;
            }
            loop.Picture(unit, true, reader.PeekPicture(next) ? &next : nullptr);
        }
        loop.Finish();
        out.marks = loop.mark_counts();
    }
    if (frame_threads) out.frame_thread_jobs = frame_threads->jobs_submitted();
    frame_threads.reset();
    pool.Drop();
    return out;
}

}  // namespace zrdec_test

#endif  // ZR_TESTS_HOST_DECODE_LOOP_HARNESS_H
