// SPDX-License-Identifier: BSD-2-Clause
// Prediction kernel microbenchmarks: every kernel in its scalar (_c) and SSE2
// (_sse2) version, on 16-sample (luma) and 8-sample (chroma) areas of 8 rows
// read from scattered, unaligned positions of a 720x592 reference frame, as
// the frame-based areas of a frame picture use them. The kernels with 2-D
// half-sample values run under both rules, side by side (_exact, _cascade).
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "slice/dsp.h"

namespace {

constexpr int kWidth = 720, kHeight = 592, kAreas = 256;

// [rule] for HalfSampleRule kExact (0) and kCascade (1).
struct Tables {
    PredictDsp scalar[2], vector[2];
    bool sse2;
    Tables() : sse2(HaveSse2()) {
        const HalfSampleRule rules[2] = {HalfSampleRule::kExact, HalfSampleRule::kCascade};
        for (int r = 0; r < 2; ++r) {
            InitPredictDsp(&scalar[r], 0, rules[r]);
            InitPredictDsp(&vector[r], CpuFlags() & kZrCpuSse2, rules[r]);
        }
    }
    const PredictDsp& Get(bool vector_kernels, HalfSampleRule rule) const {
        const int r = rule == HalfSampleRule::kCascade;
        return vector_kernels ? vector[r] : scalar[r];
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

struct Frames {
    std::vector<uint8_t> reference;
    uint8_t* output;
    std::vector<int> source_offsets, dest_offsets;
    Frames() : reference(size_t(kWidth) * kHeight) {
        output = static_cast<uint8_t*>(aligned_alloc(16, size_t(kWidth) * kHeight));
        uint32_t state = 7;
        auto next = [&state]() {
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        for (uint8_t& s : reference) s = uint8_t(next());
        for (int i = 0; i < kWidth * kHeight; ++i) output[i] = uint8_t(next());
        for (int i = 0; i < kAreas; ++i) {
            // Any source column; destination rows at multiples of 16 bytes.
            const int sx = int(next() % (kWidth - 17)), sy = int(next() % (kHeight - 18));
            const int dx = 16 * int(next() % (kWidth / 16 - 1)), dy = int(next() % (kHeight - 17));
            source_offsets.push_back(sy * kWidth + sx);
            dest_offsets.push_back(dy * kWidth + dx);
        }
    }
};

void RunPredict(benchmark::State& state, bool vector, int kernel,
                HalfSampleRule rule = HalfSampleRule::kExact) {
    static const Frames frames;
    const Tables& tables = GetTables();
    if (vector && !tables.sse2) {
        state.SkipWithError("no SSE2");
        return;
    }
    const PredictFn fn = tables.Get(vector, rule).predict[kernel];
    const int width = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < kAreas; ++i)
            fn(frames.reference.data() + frames.source_offsets[size_t(i)],
               frames.output + frames.dest_offsets[size_t(i)], width, 8, kWidth, 2 * kWidth);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kAreas);
    state.SetBytesProcessed(state.iterations() * kAreas * width * 8);
}

// The three-plane 4:2:0 kernels on joined frame-based areas (16 luma rows
// one line apart, 8 chroma rows half a luma line apart) at the scattered
// positions of the reference.
void RunPredict420(benchmark::State& state, bool vector,
                   HalfSampleRule rule = HalfSampleRule::kExact) {
    static const Frames frames;
    const Tables& tables = GetTables();
    if (vector && !tables.sse2) {
        state.SkipWithError("no SSE2");
        return;
    }
    const Predict420Fn fn = tables.Get(vector, rule).predict_420[state.range(0)];
    const uint8_t* ref = frames.reference.data();
    uint8_t* out = frames.output;
    const ptrdiff_t half = ptrdiff_t(kWidth) * kHeight / 2;
    for (auto _ : state) {
        for (int i = 0; i < kAreas; ++i) {
            const ptrdiff_t s = frames.source_offsets[size_t(i)];
            const ptrdiff_t d = frames.dest_offsets[size_t(i)];
            const uint8_t* const src[3] = {ref + s, ref + s / 4, ref + half + s / 4};
            uint8_t* const dst[3] = {out + d, out + d / 4, out + half + d / 4};
            fn(src, dst, 16, kWidth, kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kAreas);
}

}  // namespace

namespace bench {

// The rules, under the names the benchmarks carry.
constexpr HalfSampleRule exact = HalfSampleRule::kExact, cascade = HalfSampleRule::kCascade;

// Arguments: Predict420Index(luma kernel, chroma kernel): 0 copies, 7 (copy
// and average luma, chroma 2-D averaged), 24 (luma 2-D, chroma copied), 30
// and 31 (2-D in all three planes, stored and averaged).
void Pred420_c(benchmark::State& state) { RunPredict420(state, false); }
BENCHMARK(Pred420_c)->Arg(0);
void Pred420_sse2(benchmark::State& state) { RunPredict420(state, true); }
BENCHMARK(Pred420_sse2)->Arg(0);
void Pred420_exact_c(benchmark::State& state) { RunPredict420(state, false, exact); }
BENCHMARK(Pred420_exact_c)->Arg(7)->Arg(24)->Arg(30)->Arg(31);
void Pred420_cascade_c(benchmark::State& state) { RunPredict420(state, false, cascade); }
BENCHMARK(Pred420_cascade_c)->Arg(7)->Arg(24)->Arg(30)->Arg(31);
void Pred420_exact_sse2(benchmark::State& state) { RunPredict420(state, true, exact); }
BENCHMARK(Pred420_exact_sse2)->Arg(7)->Arg(24)->Arg(30)->Arg(31);
void Pred420_cascade_sse2(benchmark::State& state) { RunPredict420(state, true, cascade); }
BENCHMARK(Pred420_cascade_sse2)->Arg(7)->Arg(24)->Arg(30)->Arg(31);

#define ZR_PREDICT_BENCH(name)                                                      \
    void name##_c(benchmark::State& state) { RunPredict(state, false, k##name); }   \
    BENCHMARK(name##_c)->Arg(16)->Arg(8);                                           \
    void name##_sse2(benchmark::State& state) { RunPredict(state, true, k##name); } \
    BENCHMARK(name##_sse2)->Arg(16)->Arg(8);

// A kernel with 2-D values under one rule (exact or cascade).
#define ZR_PREDICT_2D_BENCH(name, rule)                                                            \
    void name##_##rule##_c(benchmark::State& state) { RunPredict(state, false, k##name, rule); }   \
    BENCHMARK(name##_##rule##_c)->Arg(16)->Arg(8);                                                 \
    void name##_##rule##_sse2(benchmark::State& state) { RunPredict(state, true, k##name, rule); } \
    BENCHMARK(name##_##rule##_sse2)->Arg(16)->Arg(8);

ZR_PREDICT_BENCH(PredCopy)
ZR_PREDICT_BENCH(PredCopyAvg)
ZR_PREDICT_BENCH(PredHalfV)
ZR_PREDICT_BENCH(PredHalfVAvg)
ZR_PREDICT_BENCH(PredHalfH)
ZR_PREDICT_BENCH(PredHalfHAvg)
ZR_PREDICT_2D_BENCH(PredHalfHV, exact)
ZR_PREDICT_2D_BENCH(PredHalfHV, cascade)
ZR_PREDICT_2D_BENCH(PredHalfHVAvg, exact)
ZR_PREDICT_2D_BENCH(PredHalfHVAvg, cascade)

}  // namespace bench
