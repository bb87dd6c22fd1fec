// SPDX-License-Identifier: BSD-2-Clause
// Kernel microbenchmarks: each kernel in its scalar (_c), SSE2 (_sse2) and
// AVX2 (_avx2) version on the same inputs.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "slice/idct.h"

namespace {

struct alignas(16) Block {
    int16_t v[64];
};

constexpr int kBlocks = 64;

// Blocks shaped like decoded ones: a large DC, a few low-frequency
// coefficients of shrinking size, most of the rest zero.
std::vector<Block> MakeIdctBlocks() {
    std::vector<Block> blocks(kBlocks);
    uint32_t state = 2024;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (Block& b : blocks) {
        for (int i = 0; i < 64; ++i) {
            const int u = i % 8, v = i / 8;
            const int amplitude = 2048 >> (u + v);
            const bool coded = i == 0 || next() % 4 == 0;
            const int value = static_cast<int>(next() % (2 * amplitude + 1)) - amplitude;
            b.v[i] = static_cast<int16_t>(coded ? value : 0);
        }
    }
    return blocks;
}

// Refreshes the blocks from a pristine copy each round (the transform works
// in place) and transforms all of them.
void RunInverseDct(benchmark::State& state, InverseDctFn idct) {
    static const std::vector<Block> source = MakeIdctBlocks();
    std::vector<Block> work(kBlocks);
    for (auto _ : state) {
        memcpy(work.data(), source.data(), kBlocks * sizeof(Block));
        for (Block& b : work) idct(b.v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

// The fused kernels: transform each block and write it into its own 8x8 area
// of one plane (the blocks are cleared by the kernel, so they are refreshed
// each round like the in-place transform's).
constexpr ptrdiff_t kStride = 8 * kBlocks;

void RunFused(benchmark::State& state, InverseDctWriteFn kernel) {
    static const std::vector<Block> source = MakeIdctBlocks();
    std::vector<Block> work(kBlocks);
    alignas(16) static uint8_t plane[8 * kStride];
    memset(plane, 100, sizeof(plane));
    for (auto _ : state) {
        memcpy(work.data(), source.data(), kBlocks * sizeof(Block));
        for (int i = 0; i < kBlocks; ++i) kernel(work[i].v, plane + 8 * i, kStride);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

bool SkipWithoutAvx2(benchmark::State& state) {
    if (HaveAvx2()) return false;
    state.SkipWithError("no AVX2 on this processor, or ZR_CPU_MASK leaves it out");
    return true;
}

}  // namespace

namespace bench {

void InverseDct8x8_c(benchmark::State& state) { RunInverseDct(state, ::InverseDct8x8_c); }
BENCHMARK(InverseDct8x8_c);

#if defined(__SSE2__)
void InverseDct8x8_sse2(benchmark::State& state) { RunInverseDct(state, ::InverseDct8x8_sse2); }
BENCHMARK(InverseDct8x8_sse2);
#endif

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
void InverseDct8x8_avx2(benchmark::State& state) {
    if (!SkipWithoutAvx2(state)) RunInverseDct(state, ::InverseDct8x8_avx2);
}
BENCHMARK(InverseDct8x8_avx2);
#endif

void InverseDct8x8Add_c(benchmark::State& state) { RunFused(state, ::InverseDct8x8Add_c); }
void InverseDct8x8Store_c(benchmark::State& state) { RunFused(state, ::InverseDct8x8Store_c); }
BENCHMARK(InverseDct8x8Add_c);
BENCHMARK(InverseDct8x8Store_c);

#if defined(__SSE2__)
void InverseDct8x8Add_sse2(benchmark::State& state) { RunFused(state, ::InverseDct8x8Add_sse2); }
void InverseDct8x8Store_sse2(benchmark::State& state) {
    RunFused(state, ::InverseDct8x8Store_sse2);
}
BENCHMARK(InverseDct8x8Add_sse2);
BENCHMARK(InverseDct8x8Store_sse2);
#endif

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
void InverseDct8x8Add_avx2(benchmark::State& state) {
    if (!SkipWithoutAvx2(state)) RunFused(state, ::InverseDct8x8Add_avx2);
}
void InverseDct8x8Store_avx2(benchmark::State& state) {
    if (!SkipWithoutAvx2(state)) RunFused(state, ::InverseDct8x8Store_avx2);
}
BENCHMARK(InverseDct8x8Add_avx2);
BENCHMARK(InverseDct8x8Store_avx2);
#endif

}  // namespace bench
