// SPDX-License-Identifier: BSD-2-Clause
// The start code search in its scalar (_c), SSE2 (_sse2) and AVX2 (_avx2)
// versions, walking a picture's bytes as the slice list does: from four bytes
// after each prefix found to the next, to the end. The picture is 125 KB of
// bytes with the statistics of camera-like MPEG-2 data (01 about once every
// 60 bytes, 00 about 3.4% of them) and a slice start code every 1,800 bytes
// (a 1080-line picture's 68 rows).
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <vector>

#include "common/start_code_search.h"
#include "slice/dsp.h"

namespace {

std::vector<uint8_t> MakePicture() {
    constexpr size_t kBytes = 125000, kSliceEvery = 1800;
    std::vector<uint8_t> bytes(kBytes);
    uint32_t state = 2025;
    for (size_t i = 0; i < kBytes; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t r = (state >> 8) % 1000;
        bytes[i] = r < 17 ? 1 : r < 34 + 17 ? 0 : static_cast<uint8_t>(2 + (state >> 16) % 254);
    }
    for (size_t at = 0; at + 4 <= kBytes; at += kSliceEvery) {
        bytes[at] = bytes[at + 1] = 0;
        bytes[at + 2] = 1;
        bytes[at + 3] = static_cast<uint8_t>(1 + at / kSliceEvery);
    }
    return bytes;
}

void RunWalk(benchmark::State& state, FindStartCodePrefixFn find) {
    static const std::vector<uint8_t> picture = MakePicture();
    const int64_t length = static_cast<int64_t>(picture.size());
    int64_t found = 0;
    for (auto _ : state) {
        const uint8_t* p = picture.data();
        int64_t left = length;
        for (int64_t j; (j = find(p, left)) >= 0;) {
            ++found;
            const int64_t skip = j + 4 < left ? j + 4 : left;
            p += skip;
            left -= skip;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * length);
}

}  // namespace

namespace bench {

void FindStartCodePrefix_c(benchmark::State& state) { RunWalk(state, ::FindStartCodePrefix_c); }
BENCHMARK(FindStartCodePrefix_c);

#if defined(ZR_START_CODE_SEARCH_X86)
void FindStartCodePrefix_sse2(benchmark::State& state) {
    RunWalk(state, ::FindStartCodePrefix_sse2);
}
BENCHMARK(FindStartCodePrefix_sse2);

void FindStartCodePrefix_avx2(benchmark::State& state) {
    if (!HaveAvx2()) {
        state.SkipWithError("no AVX2 on this processor, or ZR_CPU_MASK leaves it out");
        return;
    }
    RunWalk(state, ::FindStartCodePrefix_avx2);
}
BENCHMARK(FindStartCodePrefix_avx2);
#endif

}  // namespace bench
