// SPDX-License-Identifier: BSD-2-Clause
// Shared pieces of the fuzz targets: a decoder made directly from the module's
// objects and kept from one input to the next, a trace of what each input
// decoded, and frame stores whose planes are separate heap blocks of exactly
// the reported sizes, so that the address sanitizer sees the first byte
// written past any of them.
#ifndef ZR_FUZZ_FUZZ_COMMON_H
#define ZR_FUZZ_FUZZ_COMMON_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "module/kernel_decoder.h"
#include "picture/mpeg_decoder.h"
#include "picture/records.h"
#include "platform/zr_platform.h"
#include "slice/slice_decoder.h"
#include "zrzizare/kernel_codec.h"

namespace zrfuzz {

// Planes above this many bytes are not allocated: a host could, but the
// fuzzer would spend its time clearing memory.
constexpr int32_t kMaxPlaneBytes = 8 << 20;

// The small targets decode pictures of at most this coded size: a larger
// sequence is cut down to it before anything is decoded, so its slices
// decode into the rows and columns that remain (those beyond are damage the
// decoder must ignore). Each execution stays small; fuzz_large (built with
// ZR_FUZZ_LARGE) keeps every size up to kMaxPlaneBytes.
#if ZR_FUZZ_LARGE
constexpr bool kCapSize = false;
#else
constexpr bool kCapSize = true;
#endif
constexpr uint16_t kCapWidth = 176, kCapHeight = 144;

// One decoder object serves every input of a process: a new object per
// input starts and stops its worker thread each time, about 160 us under the
// address sanitizer, the largest fixed cost of an input. After each input
// the object is reset to what a new one holds, so that every finding replays
// from its one file. With ZR_FUZZ_FRESH=1 in the environment each input gets
// a new object instead (fuzz/replay-check compares the two).
//
// Reset restores every member of the decoder and of its CMPEGDecoder but the
// worker pool to the value a new object starts with: the records, the
// geometry and picture parameters (SetSequence and each picture set most of
// them again, but a decode before any sequence, an MPEG-1 sequence after an
// MPEG-2 one and an I picture after a P picture would see what is left),
// the open field pair, and the substitute references and macroblock claims,
// released so that their blocks are again of exactly the size the input asks
// for. The slice decoders keep nothing from one slice to the next but their
// coefficient blocks, which are all marked for clearing.
inline void Reset(CZrMpegKernelDecoder& k) {
    // A member added to either class must be reset here too (and then these
    // sizes updated); fuzz/replay-check shows what one that is not does.
    static_assert(sizeof(CZrMpegKernelDecoder) == 592, "reset the new member in zrfuzz::Reset");
    static_assert(sizeof(CMPEGDecoder) == 1824, "reset the new member in zrfuzz::Reset");
    InitSequenceInfo(&k.sequence_info);
    InitSequenceExtInfo(&k.sequence_ext_info);
    memset(&k.picture_header_info, 0, sizeof(k.picture_header_info));
    memset(&k.picture_coding_ext_info, 0, sizeof(k.picture_coding_ext_info));
    InitQuantMatrixExtInfo(&k.quant_matrix_ext_info);
    for (PlaneBufferSet* set : {&k.forward_buffers, &k.backward_buffers}) {
        for (int p = 0; p < 3; ++p) {
            zr::AlignedFree(set->planes[p]);
            set->planes[p] = nullptr;
            set->capacities[p] = 0;
        }
    }
    k.open_field_structure = 0;
    k.open_field_type = 0;

    CMPEGDecoder& d = *k.mpeg_decoder;
    InitSequenceInfo(&d.sequence_info);
    InitSequenceExtInfo(&d.sequence_ext_info);
    memset(&d.picture_header_info, 0, sizeof(d.picture_header_info));
    memset(&d.picture_coding_ext_info, 0, sizeof(d.picture_coding_ext_info));
    InitQuantMatrixExtInfo(&d.quant_matrix_ext_info);
    d.picture_data = nullptr;
    d.picture_length = 0;
    for (uint32_t w = 0; w < d.worker_count; ++w) {
        d.workers[w].slice_decoder->dirty_blocks = 0xFFF;
        d.workers[w].slice_decoder->coded_blocks = 0xFFF;
    }
    if (d.caller_slice_decoder) {
        d.caller_slice_decoder->dirty_blocks = 0xFFF;
        d.caller_slice_decoder->coded_blocks = 0xFFF;
    }
    d.dispatch_hooks = nullptr;
    d.in_stream_order = false;
    d.next_group.store(0, std::memory_order_relaxed);
    d.group_macroblocks = kGroupMacroblocks;
    d.macroblock_claims.Release();
    d.is_mpeg2 = 1;
    d.second_field = 0;
    d.horizontal_size = d.vertical_size = 0;
    d.progressive_sequence = 0;
    d.mb_width = d.mb_height = 0;
    d.coded_width = d.coded_height = 0;
    d.chroma_format = 1;
    d.chroma_width = d.chroma_height = 0;
    d.block_count = 0;
    d.intra_dc_precision = 0;
    d.picture_structure = 3;
    d.q_scale_type = 0;
    d.picture_coding_type = 1;
    d.concealment_motion_vectors = 0;
    d.frame_pred_frame_dct = 0;
    d.intra_vlc_format = 0;
    d.alternate_scan = 0;
    memset(d.f_code, 0, sizeof(d.f_code));
    d.progressive_frame = 0;
    memset(d.intra_matrix, 0, sizeof(d.intra_matrix));
    memset(d.non_intra_matrix, 0, sizeof(d.non_intra_matrix));
    memset(d.chroma_intra_matrix, 0, sizeof(d.chroma_intra_matrix));
    memset(d.chroma_non_intra_matrix, 0, sizeof(d.chroma_non_intra_matrix));
    d.full_pel_forward_vector = d.forward_f_code = 0;
    d.full_pel_backward_vector = d.backward_f_code = 0;
    d.backward_ref = d.forward_ref = d.current_frame = FramePlanes{};
}

// A new decoder; with `processors` above 0 its worker pool is made again for
// that many processors, whatever the machine or the process's affinity
// gives: 4 (or more) starts the whole pool of four workers, which share out
// the slices of a picture even when the process is pinned to one core, 1
// decodes every slice on the calling thread.
inline CZrMpegKernelDecoder* NewDecoder(uint32_t processors = 0) {
    auto* d = new CZrMpegKernelDecoder;
    if (!d->mpeg_decoder) {
        d->Release();
        return nullptr;
    }
    if (processors > 0) {
        d->mpeg_decoder->DestroyWorkers();
        d->mpeg_decoder->CreateWorkers(processors);
        if (d->mpeg_decoder->worker_count != zr::WorkerPoolSize(processors)) {
            // A pool short of its workers would not fuzz what it claims to.
            fprintf(stderr, "fuzz: a pool for %u processors started %u workers\n", processors,
                    d->mpeg_decoder->worker_count);
            abort();
        }
    }
    return d;
}

inline bool FreshDecoders() {
    static const bool fresh = [] {
        const char* v = getenv("ZR_FUZZ_FRESH");
        return v && *v && strcmp(v, "0") != 0;
    }();
    return fresh;
}

// The decoder of one input (see Reset); null when none could be made. The
// reset comes at the end of the input, so that what the input allocated is
// freed within it: libFuzzer runs an input again, and checks for leaks, when
// it ends with more blocks allocated than freed.
// A target that decodes each input with several decoders gives each its own
// `slot` (below kSlots), and `processors` sizes its pool (see NewDecoder;
// 0: the pool of the processors the process may run on). A slot keeps the
// pool of its first use.
constexpr int kSlots = 4;
class InputDecoder {
public:
    explicit InputDecoder(int slot = 0, uint32_t processors = 0) {
        if (FreshDecoders()) {
            decoder_ = NewDecoder(processors);
            return;
        }
        static CZrMpegKernelDecoder* kept[kSlots] = {};
        if (slot < 0 || slot >= kSlots) abort();
        if (!kept[slot]) kept[slot] = NewDecoder(processors);
        decoder_ = kept[slot];
    }
    ~InputDecoder() {
        if (!decoder_) return;
        if (FreshDecoders())
            decoder_->Release();
        else
            Reset(*decoder_);
    }
    InputDecoder(const InputDecoder&) = delete;
    InputDecoder& operator=(const InputDecoder&) = delete;
    CZrMpegKernelDecoder* get() const { return decoder_; }

private:
    CZrMpegKernelDecoder* decoder_ = nullptr;
};

// ZR_FUZZ_TRACE=FILE: the targets append what each input decoded (every
// plane they are handed, each result) to FILE, for fuzz/replay-check.
inline FILE* TraceFile() {
    static FILE* const file = [] {
        const char* path = getenv("ZR_FUZZ_TRACE");
        return path && *path ? fopen(path, "wb") : nullptr;
    }();
    return file;
}
inline void Trace(const void* bytes, size_t n) {
    if (FILE* f = TraceFile()) fwrite(bytes, 1, n, f);
}
// The end of an input's trace; flushed, so that a crash keeps it.
inline void TraceEnd(size_t input_size) {
    if (FILE* f = TraceFile()) {
        fprintf(f, "\n-- end of an input of %zu bytes\n", input_size);
        fflush(f);
    }
}

// Installs a sequence, first cut down to the small targets' size when the
// decoder reads it as larger (the decoder's own reading of the size fields,
// so the rule lives in one place). The record is changed in place.
// A target may cut down to a size of its own below kCapWidth x kCapHeight.
inline void SetSequence(IZrMpegKernelDecoder* d, MpegSequenceInfo& seq, MpegSequenceExtInfo* ext,
                        int32_t flags, uint16_t cap_width = kCapWidth,
                        uint16_t cap_height = kCapHeight) {
    d->SetSequence(&seq, ext, flags);
    if (!kCapSize || (d->GetWidth() <= cap_width && d->GetHeight() <= cap_height)) return;
    // Only the low 12 bits are the size; the bits above stay as fuzzed.
    if (d->GetWidth() > cap_width)
        seq.horizontal_size_value = uint16_t((seq.horizontal_size_value & 0xF000) | cap_width);
    if (d->GetHeight() > cap_height)
        seq.vertical_size_value = uint16_t((seq.vertical_size_value & 0xF000) | cap_height);
    if (ext) ext->horizontal_size_extension = ext->vertical_size_extension = 0;
    d->SetSequence(&seq, ext, flags);
}

// Frame stores whose blocks outlive one execution: a block of the same size
// is reused (refilled, not reallocated), so the fuzzer does not pay for
// fresh pages on every input. Blocks are still of exactly the asked size.
struct Store {
    uint8_t* plane[3] = {};
    int32_t size[3] = {};

    bool Allocate(const int32_t sizes[3], uint8_t fill) {
        for (int i = 0; i < 3; ++i) {
            if (!plane[i] || size[i] != sizes[i]) {
                free(plane[i]);
                plane[i] = nullptr;
                void* p = nullptr;
                if (posix_memalign(&p, 16, static_cast<size_t>(sizes[i])) != 0) return false;
                plane[i] = static_cast<uint8_t*>(p);
                size[i] = sizes[i];
            }
            memset(plane[i], fill + 37 * i, static_cast<size_t>(sizes[i]));
        }
        return true;
    }
    ~Store() {
        for (uint8_t* p : plane) free(p);
    }
    FramePlanes Planes() const { return FramePlanes{plane[0], plane[1], plane[2]}; }
};

// Sum of every sample, so that reads of uninitialised or freed memory are
// not optimised away and the sanitizers see them.
inline uint32_t Touch(const Store& s) {
    uint32_t sum = 0;
    for (int i = 0; i < 3; ++i)
        for (int32_t k = 0; k < s.size[i]; k += 61) sum += s.plane[i][k];
    return sum;
}

// Every sample of the store into the trace.
inline void Trace(const Store& s) {
    for (int i = 0; i < 3; ++i) Trace(s.plane[i], static_cast<size_t>(s.size[i]));
}

}  // namespace zrfuzz

#endif  // ZR_FUZZ_FUZZ_COMMON_H
