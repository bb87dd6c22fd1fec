// Shared pieces of the fuzz targets: a decoder made directly from the module's
// objects, and frame stores whose planes are separate heap blocks of exactly
// the reported sizes, so that the address sanitizer sees the first byte
// written past any of them.
#ifndef ZR_FUZZ_FUZZ_COMMON_H
#define ZR_FUZZ_FUZZ_COMMON_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "module/kernel_decoder.h"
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

inline IZrMpegKernelDecoder* NewDecoder() {
    auto* d = new CZrMpegKernelDecoder;
    if (!d->mpeg_decoder) {
        d->Release();
        return nullptr;
    }
    return d;
}

// Installs a sequence, first cut down to the small targets' size when the
// decoder reads it as larger (the decoder's own reading of the size fields,
// so the rule lives in one place). The record is changed in place.
inline void SetSequence(IZrMpegKernelDecoder* d, MpegSequenceInfo& seq, MpegSequenceExtInfo* ext,
                        int32_t flags) {
    d->SetSequence(&seq, ext, flags);
    if (!kCapSize || (d->GetWidth() <= kCapWidth && d->GetHeight() <= kCapHeight)) return;
    // Only the low 12 bits are the size; the bits above stay as fuzzed.
    if (d->GetWidth() > kCapWidth)
        seq.horizontal_size_value = uint16_t((seq.horizontal_size_value & 0xF000) | kCapWidth);
    if (d->GetHeight() > kCapHeight)
        seq.vertical_size_value = uint16_t((seq.vertical_size_value & 0xF000) | kCapHeight);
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

}  // namespace zrfuzz

#endif  // ZR_FUZZ_FUZZ_COMMON_H
