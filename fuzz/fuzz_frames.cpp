// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: a whole elementary stream through the host's decoding loop
// twice, once on two frame threads (each decoder with a pool of two
// workers) and once on the calling thread alone (one decoder, one worker),
// as zrdec and the GStreamer element run it. The frames the two decodes send
// to the sink, their order, their planes and what the loop tells of them,
// and the loop's counts and error at the end, must be equal: frame threads
// change when a picture is decoded, never what it decodes to. A difference
// aborts with the frame and the first differing byte.
//
// Pictures are cut down to 176x144 as in fuzz_stream (the frame threads take
// pictures of every size here), or to 112x64: the loop keeps a picture on
// the decoder of the one before when the rows in which its slices start
// hold 32 macroblocks a frame thread (for that decoder's slice workers to
// share), which 176x144 pictures of six slice rows or more do, and 112x64
// ones never. The frame threads' decoders share slices out a row a group
// (a picture this small is one group of the module's own size). The last
// byte of the input chooses for both decodes: bit 0 keeps B pictures whose
// forward reference is missing, bit 1 copies concealed stores whole instead
// of marking them, bit 2 cuts pictures down to 112x64, bits 3-5 make the
// sink stop after that many frames (0: never), as zrdec --frames does, and
// bit 6 makes a jump (DecodeLoop::Drop, as a seek does) after the fourth
// picture. As zrdec's stream pass, the loop is settled at the end and
// finished unless the sink stopped it.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/decode/decode_loop.h"
#include "host/decode/frame_threads.h"
#include "host/input/es_reader.h"

namespace {

constexpr int kMaxPictures = 48;

// What the sink saw of one frame.
struct Frame {
    uint32_t picture = 0, needs_from = 0;
    int first_field = 0;
    bool starts_coded_frame = false;
    uint64_t number = 0;
    int coding_type = 0;
    std::vector<uint8_t> planes;
};

struct Decode {
    std::vector<Frame> frames;
    zrdec::PictureCounts counts;
    std::string error;
    bool stopped = false;
};

// The stream through a loop on `decoder`, with `threads` when not null.
// Sequences are cut down with `capper`, a decoder of its own, so that the
// loop's decoders see the same calls in both decodes.
void Run(const uint8_t* data, size_t size, IZrMpegKernelDecoder* capper,
         IZrMpegKernelDecoder* decoder, zrdec::FrameThreads* threads, Decode& out) {
    zrdec::EsReader reader("fuzz", std::vector<uint8_t>(data, data + size));
    const uint8_t options = size > 0 ? data[size - 1] : 0;
    const size_t stop_after = (options >> 3) & 7;
    zrdec::DecodeLoop loop(decoder, [&](const zrdec::DisplayFrame& f) {
        const zrdec::PlaneGeometry& g = *f.geometry;
        Frame frame;
        frame.picture = f.picture;
        frame.needs_from = f.needs_from;
        frame.first_field = f.first_field;
        frame.starts_coded_frame = f.starts_coded_frame;
        frame.number = f.frame.number;
        frame.coding_type = f.frame.picture_coding_type;
        const size_t sizes[3] = {size_t(g.luma_size), size_t(g.chroma_size), size_t(g.chroma_size)};
        frame.planes.reserve(sizes[0] + 2 * sizes[1]);
        for (int p = 0; p < 3; ++p)
            frame.planes.insert(frame.planes.end(), f.frame.plane[p], f.frame.plane[p] + sizes[p]);
        out.frames.push_back(std::move(frame));
        return stop_after == 0 || out.frames.size() < stop_after;
    });
    // No helper thread for the concealment copies (see fuzz_stream).
    loop.set_copy_helpers(0);
    loop.set_keep_broken_b(options & 1);
    loop.set_mark_instead_of_copy(!(options & 2));
    if (threads) loop.set_frame_threads(threads, true);
    zrdec::EsUnit unit;
    zrdec::PictureHeader next;
    int pictures = 0;
    bool have_sequence = false;
    while (pictures < kMaxPictures && reader.Next(unit) == 1) {
        if (unit.kind == zrdec::EsUnit::kSequence) {
            zrdec::SequenceHeader& s = unit.sequence;
            if (options & 4)
                zrfuzz::SetSequence(capper, s.info, s.has_extension ? &s.ext : nullptr, 0, 112, 64);
            else
                zrfuzz::SetSequence(capper, s.info, s.has_extension ? &s.ext : nullptr, 0);
            int32_t sizes[3];
            capper->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
            if (sizes[0] > zrfuzz::kMaxPlaneBytes) break;
            have_sequence = loop.Sequence(unit).ok();
            if (!have_sequence) break;
        } else if (have_sequence) {
            loop.Picture(unit, true, reader.PeekPicture(next) ? &next : nullptr);
            if (++pictures == 4 && (options & 0x40)) loop.Drop();
        }
        if (loop.stopped()) break;
    }
    loop.Settle();
    if (!loop.stopped()) loop.Finish();
    out.counts = loop.counts();
    out.error = loop.error().ok() ? std::string() : loop.error().Message();
    out.stopped = loop.stopped();
}

[[noreturn]] void Differ(const char* what, size_t frame) {
    fprintf(stderr, "fuzz_frames: two frame threads and one thread differ: %s (frame %zu)\n", what,
            frame);
    abort();
}

void Compare(const Decode& threaded, const Decode& alone) {
    const size_t n =
        threaded.frames.size() < alone.frames.size() ? threaded.frames.size() : alone.frames.size();
    for (size_t i = 0; i < n; ++i) {
        const Frame& a = threaded.frames[i];
        const Frame& b = alone.frames[i];
        if (a.picture != b.picture || a.needs_from != b.needs_from) Differ("picture numbers", i);
        if (a.first_field != b.first_field || a.starts_coded_frame != b.starts_coded_frame)
            Differ("field order", i);
        if (a.number != b.number || a.coding_type != b.coding_type)
            Differ("frame number or coding type", i);
        if (a.planes.size() != b.planes.size()) Differ("plane sizes", i);
        if (a.planes != b.planes) {
            size_t k = 0;
            while (a.planes[k] == b.planes[k]) ++k;
            fprintf(stderr,
                    "fuzz_frames: frame %zu (picture %u) of %zu bytes: byte %zu is %d on two "
                    "frame threads, %d on one thread\n",
                    i, a.picture, a.planes.size(), k, a.planes[k], b.planes[k]);
            Differ("planes", i);
        }
    }
    if (threaded.frames.size() != alone.frames.size()) {
        fprintf(stderr, "fuzz_frames: %zu frames on two frame threads, %zu on one thread\n",
                threaded.frames.size(), alone.frames.size());
        Differ("frame count", n);
    }
    if (memcmp(&threaded.counts, &alone.counts, sizeof(threaded.counts)) != 0)
        Differ("picture counts", n);
    if (threaded.error != alone.error || threaded.stopped != alone.stopped) {
        fprintf(stderr, "fuzz_frames: error '%s' on two frame threads, '%s' on one thread\n",
                threaded.error.c_str(), alone.error.c_str());
        Differ("the loop's error", n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Slot 0: the one-thread decode; 1 and 2: the frame threads'; 3 cuts
    // the sequences down.
    const zrfuzz::InputDecoder alone_decoder(0, 1);
    const zrfuzz::InputDecoder frame_decoder0(1, 2);
    const zrfuzz::InputDecoder frame_decoder1(2, 2);
    const zrfuzz::InputDecoder capper(3, 1);
    if (!alone_decoder.get() || !frame_decoder0.get() || !frame_decoder1.get() || !capper.get())
        return 0;
    const std::vector<IZrMpegKernelDecoder*> decoders = {frame_decoder0.get(),
                                                         frame_decoder1.get()};
    // The threads stay from one input to the next with their decoders; new
    // ones with new decoders (ZR_FUZZ_FRESH).
    std::unique_ptr<zrdec::FrameThreads> fresh_threads;
    zrdec::FrameThreads* threads = nullptr;
    if (zrfuzz::FreshDecoders()) {
        fresh_threads = std::make_unique<zrdec::FrameThreads>(decoders);
        threads = fresh_threads.get();
    } else {
        static zrdec::FrameThreads* const kept = new zrdec::FrameThreads(decoders);
        threads = kept;
    }
    if (threads->size() != 2) {
        fprintf(stderr, "fuzz_frames: %d of 2 frame threads started\n", threads->size());
        abort();
    }
    // Set again for every input: zrfuzz::Reset restores the module's size.
    for (IZrMpegKernelDecoder* d : decoders)
        static_cast<CZrMpegKernelDecoder*>(d)->mpeg_decoder->group_macroblocks = 1;

    Decode threaded, alone;
    Run(data, size, capper.get(), threads->decoder(0), threads, threaded);
    Run(data, size, capper.get(), alone_decoder.get(), nullptr, alone);
    Compare(threaded, alone);
    for (const Frame& f : alone.frames) zrfuzz::Trace(f.planes.data(), f.planes.size());
    zrfuzz::Trace(&alone.counts, sizeof(alone.counts));
    zrfuzz::TraceEnd(size);
    return 0;
}
