// SPDX-License-Identifier: BSD-2-Clause
// The coefficient decoding of intra blocks on a bitstream of typical blocks.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "picture/mpeg_decoder.h"
#include "slice/dsp.h"
#include "slice/slice_decoder.h"

namespace {

uint32_t Next(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// --- Coefficient decoding ------------------------------------------------------

class Bits {
public:
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bit_ == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> bit_);
            bit_ = (bit_ + 1) & 7;
        }
    }
    std::vector<uint8_t> bytes_;

private:
    int bit_ = 0;
};

// Intra blocks of a moderately coded picture: a DC difference, then a dozen
// short and medium codes (Table B-14 general variant), a rare escape (in the
// MPEG-1 or MPEG-2 form), and end_of_block.
std::vector<uint8_t> MakeIntraBlocks(int count, bool mpeg2) {
    struct Vlc {
        uint32_t code;
        int length;
        int run;
    };
    static const Vlc kCodes[] = {
        {0x3, 2, 0}, {0x3, 3, 1},  {0x4, 4, 0},  {0x5, 4, 2},   {0x5, 5, 0},   {0x7, 5, 3},
        {0x6, 5, 4}, {0x6, 6, 1},  {0x7, 6, 5},  {0x5, 6, 6},   {0x4, 6, 7},   {0x6, 7, 0},
        {0x4, 7, 2}, {0x26, 8, 0}, {0x21, 8, 0}, {0x0A, 10, 0}, {0x1D, 12, 0}, {0x1A, 13, 0},
    };
    Bits bits;
    uint32_t state = 11;
    for (int b = 0; b < count; ++b) {
        bits.Put(0x5, 3);  // dct_dc_size_luminance 3
        bits.Put(Next(&state) & 7, 3);
        int index = 1;
        for (int n = 0; n < 12; ++n, ++index) {
            if (Next(&state) % 40 == 0) {  // escape, run 0, level 100
                bits.Put(1, 6);
                bits.Put(0, 6);
                bits.Put(100, mpeg2 ? 12 : 8);
                continue;
            }
            const Vlc* c = &kCodes[Next(&state) % (sizeof(kCodes) / sizeof(kCodes[0]))];
            if (index + c->run > 63) c = &kCodes[0];
            index += c->run;
            bits.Put(c->code, c->length);
            bits.Put(Next(&state) & 1, 1);
        }
        bits.Put(0x2, 2);  // end_of_block
    }
    return bits.bytes_;
}

void RunDecodeIntra(benchmark::State& state, bool mpeg2) {
    static CMPEGDecoder* decoder = new CMPEGDecoder;  // kept: its workers stay idle
    static CMPEGSliceDec* slice = new CMPEGSliceDec(decoder);
    constexpr int kCount = 256;
    static const std::vector<uint8_t> streams[2] = {MakeIntraBlocks(kCount, false),
                                                    MakeIntraBlocks(kCount, true)};
    const std::vector<uint8_t>& data = streams[mpeg2];
    decoder->is_mpeg2 = mpeg2;
    decoder->intra_vlc_format = 0;
    decoder->picture_coding_type = 1;
    decoder->chroma_format = 1;
    decoder->block_count = 6;
    for (int i = 0; i < 64; ++i) decoder->intra_matrix[i] = 16;
    decoder->picture_data = data.data();
    decoder->picture_length = int32_t(data.size());
    slice->quantiser_scale = mpeg2 ? 8 : 4;
    for (auto _ : state) {
        slice->InitialFill(data.data());
        slice->fault_flag = 0;
        int32_t pred[3] = {0, 0, 0};
        // Block 0 of a 4:2:0 macroblock, as the macroblock layer decodes it.
        for (int b = 0; b < kCount; ++b) {
            ClearBlock(slice->blocks[0]);
            slice->DecodeCodedBlocks(1u << 5, 1, pred);
        }
        benchmark::DoNotOptimize(slice->blocks[0][0]);
        if (slice->fault_flag) state.SkipWithError("fault in the benchmark stream");
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

namespace bench {

void IntraBlocksMpeg2(benchmark::State& s) { RunDecodeIntra(s, true); }
void IntraBlocksMpeg1(benchmark::State& s) { RunDecodeIntra(s, false); }
BENCHMARK(IntraBlocksMpeg2);
BENCHMARK(IntraBlocksMpeg1);

}  // namespace bench
