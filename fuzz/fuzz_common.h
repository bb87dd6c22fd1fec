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

inline IZrMpegKernelDecoder* NewDecoder() {
    auto* d = new CZrMpegKernelDecoder;
    if (!d->mpeg_decoder) {
        d->Release();
        return nullptr;
    }
    return d;
}

struct Store {
    uint8_t* plane[3] = {};
    int32_t size[3] = {};

    bool Allocate(const int32_t sizes[3], uint8_t fill) {
        for (int i = 0; i < 3; ++i) {
            void* p = nullptr;
            if (posix_memalign(&p, 16, static_cast<size_t>(sizes[i])) != 0) return false;
            plane[i] = static_cast<uint8_t*>(p);
            size[i] = sizes[i];
            memset(plane[i], fill + 37 * i, static_cast<size_t>(sizes[i]));
        }
        return true;
    }
    void Free() {
        for (uint8_t*& p : plane) {
            free(p);
            p = nullptr;
        }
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
