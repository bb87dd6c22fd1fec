// SPDX-License-Identifier: BSD-2-Clause
// Block decoding, through the entry the macroblock layer calls
// (DecodeCodedBlocks) one block at a time: DC size codes and differentials,
// every run/level code of Tables B-14 and B-15 in every kind of block that
// reads it, both escape forms, the four kinds of inverse quantisation with
// their saturation, mismatch control, the fault rules, and which matrix
// weights which block.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "picture/mpeg_decoder.h"
#include "slice/coding_tables.h"
#include "slice/dsp.h"
#include "slice/slice_decoder.h"
#include "unit/coef_code_lists.h"
#include "unit/test_records.h"

namespace {

using zrtest::BitWriter;
using namespace zrtest::coef_codes;

void PutCode(BitWriter* w, const std::string& bits) {
    for (char c : bits) w->Put(c == '1', 1);
}

// A DC difference d with its size code.
void PutDc(BitWriter* w, bool luma, int d) {
    int size = 0;
    for (int m = d < 0 ? -d : d; m; m >>= 1) ++size;
    PutCode(w, luma ? kDcSizeLuma[size] : kDcSizeChroma[size]);
    if (size) w->Put(uint32_t(d > 0 ? d : d + (1 << size) - 1), size);
}

void PutEscapeMpeg2(BitWriter* w, int run, uint32_t level_field) {
    PutCode(w, "000001");
    w->Put(run, 6);
    w->Put(level_field, 12);
}

void PutEscapeMpeg1(BitWriter* w, int run, int level) {
    PutCode(w, "000001");
    w->Put(run, 6);
    if (level >= -127 && level <= 127) {
        w->Put(uint32_t(level) & 0xFF, 8);
    } else if (level > 0) {
        w->Put(0x00, 8);
        w->Put(level, 8);
    } else {
        w->Put(0x80, 8);
        w->Put(level + 256, 8);
    }
}

// ISO/IEC 11172-2 reconstruction, written from its formulas (signed levels,
// division towards zero, oddification towards zero, saturation).
int Mpeg1Reconstruct(bool intra, int level, int w, int q) {
    const int sgn = (level > 0) - (level < 0);
    int v = intra ? (2 * level * q * w) / 16 : ((2 * level + sgn) * q * w) / 16;
    if ((v & 1) == 0) v -= (v > 0) - (v < 0);
    if (v > 2047) v = 2047;
    if (v < -2048) v = -2048;
    if (level == 0) v = 0;
    return v;
}

enum class Kind { kIntraMpeg2, kNonIntraMpeg2, kIntraMpeg1, kNonIntraMpeg1 };

class BlockDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitDsp();
        Matrices(16, 16);
        slice.quantiser_scale = 1;
        // Block numbers 0 to 11 address their own cbp bit whatever the
        // chroma format (which only picks the matrices here).
        decoder.block_count = 12;
    }

    void Matrices(uint16_t luma, uint16_t chroma) {
        for (int i = 0; i < 64; ++i) {
            decoder.intra_matrix[i] = decoder.non_intra_matrix[i] = luma;
            decoder.chroma_intra_matrix[i] = decoder.chroma_non_intra_matrix[i] = chroma;
        }
    }
    void Mpeg2(int intra_vlc_format = 0, int alternate_scan = 0, int intra_dc_precision = 0) {
        decoder.is_mpeg2 = 1;
        decoder.intra_vlc_format = intra_vlc_format;
        decoder.alternate_scan = alternate_scan;
        decoder.intra_dc_precision = intra_dc_precision;
    }
    void Mpeg1() {
        decoder.is_mpeg2 = 0;
        decoder.intra_vlc_format = 0;
        decoder.alternate_scan = 0;
        decoder.intra_dc_precision = 0;
    }
    // Loads the bits and clears every block.
    void Load(const BitWriter& w) {
        data = w.bytes();
        decoder.picture_data = data.data();
        decoder.picture_length = int32_t(data.size());
        slice.InitialFill(data.data());
        slice.fault_flag = 0;
        for (int b = 0; b < 12; ++b) memset(slice.blocks[b], 0, 64 * sizeof(int16_t));
    }
    // Decodes block `block` alone as the macroblock layer does, by its cbp
    // bit; kind sets the syntax (is_mpeg2) and intra or not.
    void Decode(Kind kind, int block = 0) {
        const bool mpeg2 = kind == Kind::kIntraMpeg2 || kind == Kind::kNonIntraMpeg2;
        decoder.is_mpeg2 = mpeg2 ? 1 : 0;
        const bool intra = kind == Kind::kIntraMpeg2 || kind == Kind::kIntraMpeg1;
        slice.DecodeCodedBlocks(1u << (decoder.block_count - 1 - block), intra ? 1 : 0, pred);
    }
    int16_t* Block(int b) { return slice.blocks[b]; }
    int64_t Bits() const { return slice.BitPosition(); }

    CMPEGDecoder decoder;
    CMPEGSliceDec slice{&decoder};
    int32_t pred[3] = {0, 0, 0};
    std::vector<uint8_t> data;
};

// --- DC ------------------------------------------------------------------------

// The differential of each size, read as the predictor update of an intra
// block (luma block 0, Cb block 4) that ends at once.
TEST_F(BlockDecoderTest, DcDifferentialsOfEverySize) {
    Mpeg2(0, 0, 3);  // intra_dc_precision 3: the DC is the predictor itself
    for (bool luma : {true, false}) {
        for (int size = 0; size <= 11; ++size) {
            const int lo = size ? 1 << (size - 1) : 0, hi = (1 << size) - 1;
            for (int d : {-hi, -lo, lo, hi}) {
                BitWriter w;
                PutDc(&w, luma, d);
                PutCode(&w, "10");  // end_of_block
                w.Put(0x2AA, 10);   // what follows must stay unread
                Load(w);
                pred[0] = pred[1] = pred[2] = 0;
                const int block = luma ? 0 : 4;
                Decode(Kind::kIntraMpeg2, block);
                EXPECT_EQ(pred[luma ? 0 : 1], d) << (luma ? "luma" : "chroma") << " size " << size;
                EXPECT_EQ(Block(block)[0], d) << "size " << size;
                const int code_bits = int(strlen(luma ? kDcSizeLuma[size] : kDcSizeChroma[size]));
                EXPECT_EQ(Bits(), code_bits + size + 2) << "size " << size;
                EXPECT_EQ(slice.PeekBits(10), 0x2AAu);
                EXPECT_EQ(slice.fault_flag, 0);
            }
        }
    }
}

TEST_F(BlockDecoderTest, DcPrecisionAndPredictor) {
    struct Case {
        int precision;
        int first, second;  // two successive luma differences
        int16_t dc0, dc1;
    } cases[] = {
        {0, 5, -3, 40, 16},  // F''[0][0] = 1064: stored 1024 lower
        {3, 5, -3, 5, 2},
        {1, -1024, 0, -4096, -4096},
        {2, 2047, -2047, 4094, 0},
    };
    for (const Case& c : cases) {
        Mpeg2(0, 0, c.precision);
        BitWriter w;
        PutDc(&w, true, c.first);
        PutCode(&w, "10");
        PutDc(&w, true, c.second);
        PutCode(&w, "10");
        Load(w);
        pred[0] = pred[1] = pred[2] = 0;
        Decode(Kind::kIntraMpeg2, 0);
        Decode(Kind::kIntraMpeg2, 1);
        EXPECT_EQ(Block(0)[0], c.dc0) << "precision " << c.precision;
        EXPECT_EQ(Block(1)[0], c.dc1) << "precision " << c.precision;
        EXPECT_EQ(pred[0], c.first + c.second);
        EXPECT_EQ(pred[1], 0);
        EXPECT_EQ(slice.fault_flag, 0);
    }
}

TEST_F(BlockDecoderTest, DcComponentsByBlock) {
    // 4:2:2 MPEG-2: blocks 4, 6 are Cb and 5, 7 Cr (chroma size codes).
    Mpeg2();
    BitWriter w;
    const int diffs[8] = {1, 2, 3, 4, 10, 20, 30, 40};
    for (int b = 0; b < 8; ++b) {
        PutDc(&w, b < 4, diffs[b]);
        PutCode(&w, "10");
    }
    Load(w);
    for (int b = 0; b < 8; ++b) Decode(Kind::kIntraMpeg2, b);
    EXPECT_EQ(pred[0], 10);
    EXPECT_EQ(pred[1], 40);
    EXPECT_EQ(pred[2], 60);
    EXPECT_EQ(Block(7)[0], 8 * 60);
    EXPECT_EQ(slice.fault_flag, 0);

    // MPEG-1: block 4 Cb, block 5 Cr, DC = 8 x predictor.
    Mpeg1();
    BitWriter w1;
    for (int b = 0; b < 6; ++b) {
        PutDc(&w1, b < 4, diffs[b] - 5);
        PutCode(&w1, "10");
    }
    Load(w1);
    pred[0] = pred[1] = pred[2] = 0;
    for (int b = 0; b < 6; ++b) Decode(Kind::kIntraMpeg1, b);
    EXPECT_EQ(pred[0], 1 + 2 + 3 + 4 - 20);
    EXPECT_EQ(pred[1], 5);
    EXPECT_EQ(pred[2], 15);
    EXPECT_EQ(Block(3)[0], 8 * (1 + 2 + 3 + 4 - 20));
    EXPECT_EQ(Block(5)[0], 120);
    EXPECT_EQ(slice.fault_flag, 0);
}

TEST_F(BlockDecoderTest, EmptyIntraBlockGetsMismatchBit) {
    Mpeg2();
    BitWriter w;
    PutDc(&w, true, 0);
    PutCode(&w, "10");
    Load(w);
    Decode(Kind::kIntraMpeg2);
    EXPECT_EQ(Block(0)[0], 0);
    EXPECT_EQ(Block(0)[63], 1);
    EXPECT_EQ(Bits(), 5);
}

TEST_F(BlockDecoderTest, DPictureReadsTheDcOnly) {
    Mpeg1();
    decoder.picture_coding_type = 4;
    BitWriter w;
    PutDc(&w, true, -7);
    PutCode(&w, "1");  // end_of_macroblock, not a coefficient code
    Load(w);
    Decode(Kind::kIntraMpeg1);
    EXPECT_EQ(Block(0)[0], -56);
    EXPECT_EQ(Bits(), 3 + 3);
    EXPECT_EQ(slice.fault_flag, 0);
    decoder.picture_coding_type = 1;
}

// --- Every code of every table, in every decoder that reads it ----------------

struct Context {
    const char* name;
    Kind kind;
    int intra_vlc_format;
    int alternate_scan;
    bool after_first;  // the code follows another coefficient (non-intra)
};

TEST_F(BlockDecoderTest, EveryCodeRoundTrips) {
    const Context contexts[] = {
        {"MPEG-2 intra, Table B-14", Kind::kIntraMpeg2, 0, 0, false},
        {"MPEG-2 intra, Table B-15, alternate scan", Kind::kIntraMpeg2, 1, 1, false},
        {"MPEG-2 non-intra, first coefficient", Kind::kNonIntraMpeg2, 0, 0, false},
        {"MPEG-2 non-intra, later coefficient", Kind::kNonIntraMpeg2, 0, 1, true},
        {"MPEG-1 intra", Kind::kIntraMpeg1, 0, 0, false},
        {"MPEG-1 non-intra, first coefficient", Kind::kNonIntraMpeg1, 0, 0, false},
        {"MPEG-1 non-intra, later coefficient", Kind::kNonIntraMpeg1, 0, 0, true},
    };
    // Weights that make each kind's inverse quantisation the identity for
    // MPEG-2 (W x q = 16) and leave only oddification for MPEG-1 (W x q = 8).
    for (const Context& ctx : contexts) {
        const bool mpeg2 = ctx.kind == Kind::kIntraMpeg2 || ctx.kind == Kind::kNonIntraMpeg2;
        const bool intra = ctx.kind == Kind::kIntraMpeg2 || ctx.kind == Kind::kIntraMpeg1;
        if (mpeg2)
            Mpeg2(ctx.intra_vlc_format, ctx.alternate_scan);
        else
            Mpeg1();
        Matrices(mpeg2 ? 16 : 8, 99);
        const std::vector<Code> table = ctx.intra_vlc_format ? TableB15() : TableB14();
        ASSERT_EQ(table.size(), 111u);
        const uint8_t* scan = ScanTables[ctx.alternate_scan];
        int n = 0;
        for (const Code& code : table) {
            const bool negative = (n++ % 2) == 1;
            BitWriter w;
            int start = intra ? 1 : 0;
            if (intra) PutDc(&w, true, 0);
            if (ctx.after_first) {  // run 0, level 1 at index 0 first
                PutCode(&w, "1");
                w.Put(0, 1);
                start = 1;
            }
            const bool first_code_of_block = !intra && !ctx.after_first;
            PutCode(&w, first_code_of_block && code.run == 0 && code.level == 1 ? "1" : code.bits);
            w.Put(negative, 1);
            const int eob_bits = ctx.intra_vlc_format ? 4 : 2;
            PutCode(&w, ctx.intra_vlc_format ? "0110" : "10");
            const int64_t total = [&] {
                int64_t bits = (intra ? 3 : 0) + (ctx.after_first ? 2 : 0) + 1 + eob_bits;
                bits += first_code_of_block && code.run == 0 && code.level == 1
                            ? 1
                            : int64_t(code.bits.size());
                return bits;
            }();
            Load(w);
            Decode(ctx.kind);
            int16_t want[64] = {};
            if (ctx.after_first) want[scan[0]] = 1;
            const int level = negative ? -code.level : code.level;
            want[scan[start + code.run]] =
                int16_t(mpeg2 ? level : Mpeg1Reconstruct(intra, level, 8, 1));
            if (mpeg2) {
                int sum = 0;
                for (int i = 0; i < 64; ++i) sum += want[i];
                if (sum % 2 == 0) want[63] ^= 1;
            }
            const std::string what = std::string(ctx.name) + ": run " + std::to_string(code.run) +
                                     " level " + std::to_string(level) + " code " + code.bits;
            ASSERT_EQ(slice.fault_flag, 0) << what;
            EXPECT_EQ(Bits(), total) << what;
            for (int i = 0; i < 64; ++i) ASSERT_EQ(Block(0)[i], want[i]) << what << " at " << i;
        }
    }
}

// A block of long codes one after the other: the coefficient loop reloads
// its window only every few codes, so codes of up to 17 bits (16 and the
// sign) must decode in every place between two reloads, and the block must
// end at the right bit. Each context fills its block to index 63 with the
// table's codes of run 0 and 1, longest first, cycling; the phases of the
// longest codes against the reloads differ from block to block by the
// offset of the first code.
TEST_F(BlockDecoderTest, LongCodesBackToBack) {
    const Context contexts[] = {
        {"MPEG-2 intra, Table B-14", Kind::kIntraMpeg2, 0, 0, false},
        {"MPEG-2 intra, Table B-15", Kind::kIntraMpeg2, 1, 0, false},
        {"MPEG-2 non-intra", Kind::kNonIntraMpeg2, 0, 1, false},
        {"MPEG-1 intra", Kind::kIntraMpeg1, 0, 0, false},
        {"MPEG-1 non-intra", Kind::kNonIntraMpeg1, 0, 0, false},
    };
    for (const Context& ctx : contexts) {
        const bool mpeg2 = ctx.kind == Kind::kIntraMpeg2 || ctx.kind == Kind::kNonIntraMpeg2;
        const bool intra = ctx.kind == Kind::kIntraMpeg2 || ctx.kind == Kind::kIntraMpeg1;
        if (mpeg2)
            Mpeg2(ctx.intra_vlc_format, ctx.alternate_scan);
        else
            Mpeg1();
        Matrices(mpeg2 ? 16 : 8, 99);
        // Without run 0 level 1, which the first code of a non-intra block
        // reads differently.
        std::vector<Code> codes;
        for (const Code& c : ctx.intra_vlc_format ? TableB15() : TableB14())
            if (c.run <= 1 && !(c.run == 0 && c.level == 1)) codes.push_back(c);
        std::stable_sort(codes.begin(), codes.end(), [](const Code& a, const Code& b) {
            return a.bits.size() > b.bits.size();
        });
        ASSERT_EQ(codes.front().bits.size(), 16u) << ctx.name;
        for (size_t offset = 0; offset < 3; ++offset) {
            BitWriter w;
            int64_t total = 0;
            if (intra) {
                PutDc(&w, true, 0);
                total += 3;
            }
            int16_t want[64] = {};
            int i = intra ? 1 : 0;
            for (size_t k = offset;; ++k) {
                const Code& code = codes[k % codes.size()];
                if (i + code.run > 63) break;
                i += code.run;
                const bool negative = (k % 3) == 1;
                PutCode(&w, code.bits);
                w.Put(negative, 1);
                total += int64_t(code.bits.size()) + 1;
                const int level = negative ? -code.level : code.level;
                want[ScanTables[ctx.alternate_scan][i]] =
                    int16_t(mpeg2 ? level : Mpeg1Reconstruct(intra, level, 8, 1));
                ++i;
            }
            PutCode(&w, ctx.intra_vlc_format ? "0110" : "10");
            total += ctx.intra_vlc_format ? 4 : 2;
            if (mpeg2) {
                int sum = 0;
                for (int j = 0; j < 64; ++j) sum += want[j];
                if (sum % 2 == 0) want[63] ^= 1;
            }
            Load(w);
            Decode(ctx.kind);
            const std::string what = std::string(ctx.name) + ", offset " + std::to_string(offset);
            ASSERT_EQ(slice.fault_flag, 0) << what;
            EXPECT_EQ(Bits(), total) << what;
            for (int j = 0; j < 64; ++j) ASSERT_EQ(Block(0)[j], want[j]) << what << " at " << j;
        }
    }
}

TEST_F(BlockDecoderTest, FirstCoefficientCodeOneIsNeverEndOfBlock) {
    // 1 0 | 1 1 | 1 0: run 0 level 1 (+), then run 0 level 1 (-), then end_of_block.
    Mpeg2();
    BitWriter w;
    // clang-format off
    PutCode(&w, "10" "111" "10");
    // clang-format on
    Load(w);
    Decode(Kind::kNonIntraMpeg2);
    EXPECT_EQ(slice.fault_flag, 0);
    EXPECT_EQ(Bits(), 7);
    EXPECT_EQ(Block(0)[0], 1);
    EXPECT_EQ(Block(0)[1], -1);
    EXPECT_EQ(Block(0)[63], 1);  // sum 0: even
}

// --- Escapes ---------------------------------------------------------------------

TEST_F(BlockDecoderTest, Mpeg2EscapeLevels) {
    struct Case {
        uint32_t field;
        int level;  // 0: forbidden
    } cases[] = {{1, 1}, {2047, 2047}, {2049, -2047}, {4095, -1}, {0, 0}, {2048, 0}};
    for (const Case& c : cases) {
        for (bool intra : {false, true}) {
            Mpeg2();
            BitWriter w;
            if (intra) PutDc(&w, true, 0);
            PutEscapeMpeg2(&w, 5, c.field);
            PutCode(&w, "10");
            Load(w);
            Decode(intra ? Kind::kIntraMpeg2 : Kind::kNonIntraMpeg2);
            const int pos = ScanTables[0][(intra ? 1 : 0) + 5];
            if (c.level == 0) {
                EXPECT_EQ(slice.fault_flag, 1) << c.field;
                // After a fault the intra decoder returns at once; the
                // non-intra one still runs mismatch control (sum 0 is even).
                EXPECT_EQ(Block(0)[63], intra ? 0 : 1) << c.field;
                continue;
            }
            EXPECT_EQ(slice.fault_flag, 0) << c.field;
            // Non-intra: (2L + 1) x 16 >> 5 = L; intra: 16 L >> 4 = L.
            EXPECT_EQ(Block(0)[pos], c.level) << c.field << (intra ? " intra" : " non-intra");
            EXPECT_EQ(Bits(), (intra ? 3 : 0) + 6 + 18 + 2);
        }
    }
}

TEST_F(BlockDecoderTest, Mpeg1EscapeLevels) {
    struct Case {
        int level;
        int bits;  // escape fields after the code
    } cases[] = {{200, 22}, {-200, 22}, {-127, 14}, {127, 14}, {-1, 14},
                 {1, 14},   {128, 22},  {-128, 22}, {255, 22}, {-256, 22}};
    Mpeg1();
    Matrices(16, 16);
    slice.quantiser_scale = 3;
    for (bool intra : {true, false}) {
        for (const Case& c : cases) {
            BitWriter w;
            if (intra) PutDc(&w, true, 0);
            PutEscapeMpeg1(&w, 2, c.level);
            PutCode(&w, "10");
            Load(w);
            Decode(intra ? Kind::kIntraMpeg1 : Kind::kNonIntraMpeg1);
            EXPECT_EQ(slice.fault_flag, 0);
            EXPECT_EQ(Bits(), (intra ? 3 : 0) + 6 + c.bits + 2) << c.level;
            EXPECT_EQ(Block(0)[ScanTables[0][(intra ? 1 : 0) + 2]],
                      Mpeg1Reconstruct(intra, c.level, 16, 3))
                << c.level << (intra ? " intra" : " non-intra");
        }
    }
}

TEST_F(BlockDecoderTest, Mpeg1ExtendedEscapeOfZeroIsZero) {
    Mpeg1();
    slice.quantiser_scale = 31;
    for (uint32_t prefix : {0x00u, 0x80u}) {
        for (bool intra : {true, false}) {
            BitWriter w;
            if (intra) PutDc(&w, true, 0);
            PutCode(&w, "000001");
            w.Put(0, 6);
            w.Put(prefix, 8);
            w.Put(0, 8);  // 0x00 0x00 is level 0; 0x80 0x00 is -256
            PutCode(&w, "10");
            Load(w);
            Decode(intra ? Kind::kIntraMpeg1 : Kind::kNonIntraMpeg1);
            EXPECT_EQ(slice.fault_flag, 0);
            const int want = prefix == 0 ? 0 : Mpeg1Reconstruct(intra, -256, 16, 31);
            EXPECT_EQ(Block(0)[intra ? 1 : 0], want) << prefix << (intra ? " intra" : "");
        }
    }
}

// --- Faults ------------------------------------------------------------------

TEST_F(BlockDecoderTest, RunsBeyondIndex63Fault) {
    Mpeg2();
    struct Case {
        int first_run, second_run;  // escapes at the start of a non-intra block
        bool fault;
    } cases[] = {{63, -1, false}, {62, 0, false}, {62, 1, true}, {63, 0, true}, {31, 33, true}};
    for (const Case& c : cases) {
        BitWriter w;
        PutEscapeMpeg2(&w, c.first_run, 1);
        if (c.second_run >= 0) PutEscapeMpeg2(&w, c.second_run, 1);
        PutCode(&w, "10");
        Load(w);
        Decode(Kind::kNonIntraMpeg2);
        EXPECT_EQ(slice.fault_flag, c.fault ? 1 : 0) << c.first_run << " " << c.second_run;
        // The escape fields of the faulting code were consumed.
        EXPECT_EQ(Bits(), c.second_run >= 0 ? (c.fault ? 48 : 50) : 26);
    }
    // Intra: index 1 + 63 is beyond the block.
    BitWriter w;
    PutDc(&w, true, 0);
    PutEscapeMpeg2(&w, 63, 1);
    PutCode(&w, "10");
    Load(w);
    Decode(Kind::kIntraMpeg2);
    EXPECT_EQ(slice.fault_flag, 1);
    EXPECT_EQ(Block(0)[63], 0);  // no mismatch control after a fault
}

TEST_F(BlockDecoderTest, TwelveZeroBitsAreNoCode) {
    for (Kind kind :
         {Kind::kIntraMpeg2, Kind::kNonIntraMpeg2, Kind::kIntraMpeg1, Kind::kNonIntraMpeg1}) {
        for (int vlc : {0, 1}) {
            const bool intra = kind == Kind::kIntraMpeg2 || kind == Kind::kIntraMpeg1;
            if (kind == Kind::kIntraMpeg1 || kind == Kind::kNonIntraMpeg1)
                Mpeg1();
            else
                Mpeg2(vlc);
            BitWriter w;
            if (intra) PutDc(&w, true, 3);
            PutCode(&w, "000000000000 1111");
            Load(w);
            Decode(kind);
            EXPECT_EQ(slice.fault_flag, 1) << int(kind);
            EXPECT_EQ(Bits(), intra ? 4 : 0) << int(kind);  // only the DC was consumed
        }
    }
}

// --- Inverse quantisation ------------------------------------------------------

TEST_F(BlockDecoderTest, InverseQuantisationAndSaturation) {
    struct Case {
        Kind kind;
        uint16_t w;
        int q;
        int level;
        int16_t want;
    } cases[] = {
        // MPEG-2 intra: W q L >> 4, saturated to -2048..2047.
        {Kind::kIntraMpeg2, 16, 2, 5, 10},
        {Kind::kIntraMpeg2, 16, 2, 1023, 2046},
        {Kind::kIntraMpeg2, 16, 2, 1024, 2047},
        {Kind::kIntraMpeg2, 16, 2, -1024, -2048},
        {Kind::kIntraMpeg2, 16, 2, -1023, -2046},
        {Kind::kIntraMpeg2, 255, 112, 2047, 2047},  // product far above 65535
        {Kind::kIntraMpeg2, 255, 112, -2047, -2048},
        {Kind::kIntraMpeg2, 32, 64, 32, 2047},  // product exactly 65536
        {Kind::kIntraMpeg2, 32, 64, -32, -2048},
        // MPEG-2 non-intra: (2L + 1) W q >> 5.
        {Kind::kNonIntraMpeg2, 16, 2, 1, 3},
        {Kind::kNonIntraMpeg2, 16, 2, -1, -3},
        {Kind::kNonIntraMpeg2, 8, 4, 1023, 2047},  // m = 2047 x 32 = 65504
        {Kind::kNonIntraMpeg2, 8, 4, -1023, -2047},
        {Kind::kNonIntraMpeg2, 16, 62, 33, 2047},  // m = 67 x 992 = 66464 (table bound)
        {Kind::kNonIntraMpeg2, 16, 62, -33, -2048},
        {Kind::kNonIntraMpeg2, 255, 112, -2047, -2048},
        // MPEG-1 intra: W q L >> 3, made odd towards zero, saturated.
        {Kind::kIntraMpeg1, 16, 3, 1, 5},  // m = 48: v 6 -> 5
        {Kind::kIntraMpeg1, 8, 7, 1, 7},   // m = 56: v 7
        {Kind::kIntraMpeg1, 8, 7, -1, -7},
        {Kind::kIntraMpeg1, 16, 3, -1, -5},
        {Kind::kIntraMpeg1, 255, 31, 255, 2047},
        {Kind::kIntraMpeg1, 255, 31, -255, -2048},
        {Kind::kIntraMpeg1, 89, 23, -8, -2047},   // v = 16376 >> 3 = 2047
        {Kind::kIntraMpeg1, 128, 2, -64, -2047},  // v = 2048 -> 2047 (made odd first)
        // MPEG-1 non-intra: (2L + 1) W q >> 4, made odd, saturated.
        {Kind::kNonIntraMpeg1, 16, 2, 1, 5},    // 3 x 32 >> 4 = 6 -> 5
        {Kind::kNonIntraMpeg1, 16, 2, -2, -9},  // 5 x 32 >> 4 = 10 -> 9
        {Kind::kNonIntraMpeg1, 255, 31, 255, 2047},
        {Kind::kNonIntraMpeg1, 255, 31, -255, -2048},
    };
    for (const Case& c : cases) {
        const bool mpeg2 = c.kind == Kind::kIntraMpeg2 || c.kind == Kind::kNonIntraMpeg2;
        const bool intra = c.kind == Kind::kIntraMpeg2 || c.kind == Kind::kIntraMpeg1;
        if (mpeg2)
            Mpeg2();
        else
            Mpeg1();
        Matrices(c.w, c.w);
        slice.quantiser_scale = c.q;
        BitWriter w;
        if (intra) PutDc(&w, true, 0);
        if (mpeg2)
            PutEscapeMpeg2(&w, 0, uint32_t(c.level) & 0xFFF);
        else
            PutEscapeMpeg1(&w, 0, c.level);
        PutCode(&w, "10");
        Load(w);
        Decode(c.kind);
        EXPECT_EQ(slice.fault_flag, 0);
        EXPECT_EQ(Block(0)[intra ? 1 : 0], c.want)
            << int(c.kind) << ": W " << c.w << " q " << c.q << " level " << c.level;
        if (!mpeg2) {
            EXPECT_EQ(c.want, Mpeg1Reconstruct(intra, c.level, c.w, c.q)) << "case itself";
        }
    }
}

TEST_F(BlockDecoderTest, ChromaMatricesOnlyBeyond420) {
    struct Case {
        int chroma_format;
        int block;
        bool chroma_matrix;
    } cases[] = {{1, 0, false}, {1, 4, false}, {1, 5, false}, {2, 3, false}, {2, 4, true},
                 {2, 7, true},  {3, 0, false}, {3, 4, true},  {3, 11, true}};
    Mpeg2();
    Matrices(16, 32);
    for (const Case& c : cases) {
        decoder.chroma_format = c.chroma_format;
        for (bool intra : {true, false}) {
            BitWriter w;
            if (intra) PutDc(&w, c.block < 4, 0);
            PutCode(&w, intra ? "11" : "1");  // run 0, level 1
            w.Put(0, 1);
            PutCode(&w, "10");
            Load(w);
            Decode(intra ? Kind::kIntraMpeg2 : Kind::kNonIntraMpeg2, c.block);
            // W 16: 1; W 32: 2 (intra 32 >> 4, non-intra 3 x 32 >> 5 = 3).
            const int want = intra ? (c.chroma_matrix ? 2 : 1) : (c.chroma_matrix ? 3 : 1);
            EXPECT_EQ(Block(c.block)[intra ? 1 : 0], want)
                << "chroma_format " << c.chroma_format << " block " << c.block
                << (intra ? " intra" : " non-intra");
        }
    }
    decoder.chroma_format = 1;
}

// --- Mismatch control --------------------------------------------

// Mismatch control of a non-intra MPEG-2 block: bit 0 of the last
// coefficient toggles when the sum of the reconstructed coefficients (after
// saturation) is even. Every position holds fill, position 63 last, each
// coded as an escape: with W q = 16 a level L reconstructs to L, and -2048
// comes from saturating level -1024 under W q = 32.
TEST_F(BlockDecoderTest, MismatchControlTogglesBitZeroOnEvenSums) {
    struct Case {
        int16_t fill;  // every position
        int16_t last;  // position 63
        int16_t want_last;
    } cases[] = {
        {1, -63, -64},  // sum 0 (a non-intra block has a coefficient; the empty
                        // intra block is EmptyIntraBlockGetsMismatchBit)
        {0, 5, 5},      // odd
        {0, 4, 5},      // even: bit 0 set
        {0, -2, -1},
        {1, 1, 0},           // 64 ones: even, bit 0 of the odd value cleared
        {2047, 2047, 2046},  // 64 x 2047 passes 16 bits; the parity still counts
        {-2048, 3, 3},
    };
    Mpeg2();
    for (const Case& c : cases) {
        BitWriter w;
        int run = 0;
        for (int i = 0; i < 64; ++i) {
            const int pos = ScanTables[0][i];
            const int value = pos == 63 ? c.last : c.fill;
            if (value == 0) {
                ++run;
                continue;
            }
            decoder.non_intra_matrix[pos] = value == -2048 ? 32 : 16;
            PutEscapeMpeg2(&w, run, uint32_t(value == -2048 ? -1024 : value) & 0xFFF);
            run = 0;
        }
        PutCode(&w, "10");
        Load(w);
        Decode(Kind::kNonIntraMpeg2);
        ASSERT_EQ(slice.fault_flag, 0) << c.fill << " " << c.last;
        EXPECT_EQ(Block(0)[63], c.want_last) << c.fill << " " << c.last;
        EXPECT_EQ(Block(0)[62], c.fill);
        Matrices(16, 16);
    }
}

}  // namespace

namespace {

// Random bits, picture parameters and block numbers: whatever the decoders
// make of them, they read only the given bytes (the buffer is exactly that
// long, so a sanitizer build catches any read beyond) and stop within a
// bounded number of bits.
TEST_F(BlockDecoderTest, RandomBitsStayWithinTheData) {
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int n = 0; n < 3000; ++n) {
        std::vector<uint8_t> bytes(next() % 48);
        for (uint8_t& b : bytes) b = uint8_t(next());
        if (n % 3 == 0)  // mostly short codes, so that blocks run long
            for (uint8_t& b : bytes) b |= uint8_t(next() | 0x88);
        decoder.intra_vlc_format = int(next() % 2);
        decoder.alternate_scan = int(next() % 2);
        decoder.intra_dc_precision = int(next() % 4);
        decoder.chroma_format = int(1 + next() % 3);
        decoder.picture_coding_type = int(1 + next() % 4);
        slice.quantiser_scale = int(next() % 113);
        Matrices(uint16_t(1 + next() % 255), uint16_t(1 + next() % 255));
        data = bytes;
        decoder.picture_data = data.data();
        decoder.picture_length = int32_t(data.size());
        slice.InitialFill(data.data());
        slice.fault_flag = 0;
        const int block = int(next() % 12);
        memset(Block(block), 0, 64 * sizeof(int16_t));
        Decode(Kind(next() % 4), block);
        // 64 escapes of 30 bits at most, plus the DC.
        EXPECT_LE(Bits(), 64 * 30 + 20) << n;
    }
}

}  // namespace

namespace {

// The window state the per-byte refill rule gives at bit position pos of
// data: bytes are loaded while 24 or fewer bits are valid, zeros (counted in
// bytes_past_end) beyond the data.
void ExpectByteRuleWindow(const CMPEGSliceDec& s, const std::vector<uint8_t>& data, int64_t pos,
                          const std::string& what) {
    const int64_t n = int64_t(data.size());
    const int64_t loaded = (pos + 32) / 8;
    EXPECT_EQ(s.next_byte - data.data(), std::min(loaded, n)) << what;
    EXPECT_EQ(s.bytes_past_end, std::max<int64_t>(0, loaded - n)) << what;
    EXPECT_EQ(s.bit_count, 8 * loaded - pos) << what;
    uint32_t window = 0;
    for (int64_t k = 0; k < 8 * loaded - pos; ++k) {
        const int64_t bit = pos + k;
        if (bit / 8 < n && (data[size_t(bit / 8)] >> (7 - bit % 8)) & 1) window |= 0x80000000u >> k;
    }
    EXPECT_EQ(s.bit_window, window) << what;
}

// The slice decoder's own reads refill with one four-byte load while four
// bytes remain, byte by byte after that: the same state either way.
TEST_F(BlockDecoderTest, SliceReadsFollowTheByteRuleNearTheEnd) {
    for (int widths : {1, 3, 7, 8, 13, 25}) {
        for (size_t n = 0; n <= 12; ++n) {
            data.clear();
            for (size_t i = 0; i < n; ++i) data.push_back(uint8_t(0x5B * (i + 1) + 0x11));
            decoder.picture_data = data.data();
            decoder.picture_length = int32_t(data.size());
            slice.InitialFill(data.data());
            int64_t pos = 0;
            const std::string what0 =
                "width " + std::to_string(widths) + " size " + std::to_string(n);
            ExpectByteRuleWindow(slice, data, 0, what0);
            while (pos < int64_t(8 * n + 40)) {
                const uint32_t want = slice.PeekBits(widths);
                EXPECT_EQ(slice.GetBits(widths), want);
                pos += widths;
                ExpectByteRuleWindow(slice, data, pos, what0 + " at " + std::to_string(pos));
            }
        }
    }
}

// The block decoders hold the window in wide locals and refill it with
// multi-byte loads while enough data remains, byte by byte near the end.
// Whatever the distance to the end of the data, each block must decode to
// the same coefficients, and leave the window exactly as the per-byte rule
// would: same position, same loaded bytes, same bits.
TEST_F(BlockDecoderTest, WindowStateNearTheEndOfTheData) {
    struct Context {
        const char* name;
        bool mpeg2;
        std::vector<std::pair<Kind, std::string>> blocks;
    };
    // Short, 12-bit and 16-bit codes, an escape and end_of_block, signs mixed.
    // clang-format off
    const std::string mpeg2_ac = "0100" "1" "000000011101" "0" "0000000000011111" "1"
                                 "000001" "000101" "111111111111" "011" "0" "10";
    const std::string mpeg1_ac = "0100" "1" "000000011101" "0" "0000000000011111" "1"
                                 "000001" "000101" "00000000" "11001000" "011" "0" "10";
    const Context contexts[] = {
        {"MPEG-2",
         true,
         {{Kind::kNonIntraMpeg2, "1" "0" + mpeg2_ac},
          {Kind::kIntraMpeg2, "01" "11" "11" "1" + mpeg2_ac},
          {Kind::kNonIntraMpeg2, "1" "1" "10"},
          {Kind::kNonIntraMpeg2, "1" "0" + mpeg2_ac}}},
        {"MPEG-1",
         false,
         {{Kind::kNonIntraMpeg1, "1" "0" + mpeg1_ac},
          {Kind::kIntraMpeg1, "01" "11" "11" "1" + mpeg1_ac},
          {Kind::kNonIntraMpeg1, "1" "1" "10"},
          {Kind::kNonIntraMpeg1, "1" "0" + mpeg1_ac}}},
    };
    // clang-format on
    for (const Context& ctx : contexts) {
        std::vector<std::vector<int16_t>> want;
        for (int lead = -1; lead < 72; ++lead) {
            // lead -1: the reference, with ample data after the blocks.
            if (ctx.mpeg2)
                Mpeg2();
            else
                Mpeg1();
            std::string bits(size_t(std::max(lead, 0)), '1');
            for (const auto& block : ctx.blocks) bits += block.second;
            if (lead < 0) bits += std::string(128, '0');
            BitWriter w;
            PutCode(&w, bits);
            Load(w);
            pred[0] = pred[1] = pred[2] = 0;
            for (int left = std::max(lead, 0); left > 0; left -= 20)
                slice.FlushBits(std::min(left, 20));
            int64_t pos = std::max(lead, 0);
            for (size_t b = 0; b < ctx.blocks.size(); ++b) {
                const std::string what = std::string(ctx.name) + " lead " + std::to_string(lead) +
                                         " block " + std::to_string(b);
                memset(Block(0), 0, 64 * sizeof(int16_t));
                Decode(ctx.blocks[b].first, 0);
                pos += int64_t(ctx.blocks[b].second.size());
                ASSERT_EQ(slice.fault_flag, 0) << what;
                ASSERT_EQ(Bits(), pos) << what;
                ExpectByteRuleWindow(slice, data, pos, what);
                const std::vector<int16_t> got(Block(0), Block(0) + 64);
                if (lead < 0)
                    want.push_back(got);
                else
                    EXPECT_EQ(got, want[b]) << what;
            }
        }
    }
}

}  // namespace

namespace {

// The macroblock layer decodes all coded blocks of a macroblock under one
// window (DecodeCodedBlocks), without the end-of-data test when the blocks
// cannot reach the end. Wherever the data ends, before, inside or after the
// blocks, or kilobytes later, that must give what the block decoders give one
// by one: the same coefficients, predictors, fault, marked blocks and window
// state.
TEST_F(BlockDecoderTest, OneWindowPerMacroblockMatchesBlockByBlock) {
    struct Context {
        const char* name;
        bool mpeg2;
        bool intra;
        uint32_t cbp;  // block i is bit 5 - i
        std::string bits;
    };
    // Short, 12-bit and 16-bit codes, an escape and end_of_block.
    // clang-format off
    const std::string mpeg2_ac = "0100" "1" "000000011101" "0" "0000000000011111" "1"
                                 "000001" "000101" "111111111111" "011" "0" "10";
    const std::string mpeg1_ac = "0100" "1" "000000011101" "0" "0000000000011111" "1"
                                 "000001" "000101" "00000000" "11001000" "011" "0" "10";
    // Luma DC size 2, differential 3, then run 0 level -1.
    const std::string luma_dc = "01" "11" "11" "1";
    const Context contexts[] = {
        {"MPEG-2 non-intra", true, false, 0x2D,
         "1" "0" + mpeg2_ac + "1" "1" "10" + "1" "0" + mpeg2_ac + "1" "0" "10"},
        {"MPEG-2 intra", true, true, 0x3F,
         luma_dc + mpeg2_ac + luma_dc + "10" + luma_dc + mpeg2_ac + luma_dc + "10" +
             "01" "1" "10" + "01" "0" + mpeg2_ac},
        {"MPEG-1 non-intra", false, false, 0x33,
         "1" "0" + mpeg1_ac + "1" "1" "10" + "1" "0" + mpeg1_ac + "1" "0" "10"},
        {"MPEG-1 intra", false, true, 0x3F,
         luma_dc + mpeg1_ac + luma_dc + "10" + luma_dc + mpeg1_ac + luma_dc + "10" +
             "01" "1" "10" + "01" "0" + mpeg1_ac},
    };
    // clang-format on
    // What a decoder leaves: every block, the predictors, the fault, the
    // marked blocks and the window.
    struct Result {
        std::vector<int16_t> coefficients;
        std::vector<int32_t> pred;
        int32_t fault;
        uint32_t dirty, coded;
        int64_t position;
        const uint8_t* next_byte;
        uint32_t bit_window;
        int32_t bit_count, bytes_past_end;
        bool operator==(const Result&) const = default;
    };
    auto run = [this](const Context& ctx, const BitWriter& w, int lead, bool one_window) {
        if (ctx.mpeg2)
            Mpeg2();
        else
            Mpeg1();
        Load(w);
        for (int left = lead; left > 0; left -= 20) slice.FlushBits(std::min(left, 20));
        pred[0] = 3, pred[1] = -2, pred[2] = 5;
        slice.dirty_blocks = slice.coded_blocks = 0;
        if (one_window) {
            slice.DecodeCodedBlocks(ctx.cbp, ctx.intra, pred);
        } else {
            const Kind kind = ctx.intra ? (ctx.mpeg2 ? Kind::kIntraMpeg2 : Kind::kIntraMpeg1)
                                        : (ctx.mpeg2 ? Kind::kNonIntraMpeg2 : Kind::kNonIntraMpeg1);
            for (int i = 0; i < 6 && !slice.fault_flag; ++i) {
                if (!((ctx.cbp >> (5 - i)) & 1)) continue;
                slice.dirty_blocks |= 1u << i;
                slice.coded_blocks |= 1u << i;
                Decode(kind, i);
            }
        }
        Result r{{},
                 {pred[0], pred[1], pred[2]},
                 slice.fault_flag,
                 slice.dirty_blocks,
                 slice.coded_blocks,
                 Bits(),
                 slice.next_byte,
                 slice.bit_window,
                 slice.bit_count,
                 slice.bytes_past_end};
        for (int b = 0; b < 6; ++b)
            r.coefficients.insert(r.coefficients.end(), Block(b), Block(b) + 64);
        return r;
    };
    decoder.block_count = 6;
    decoder.picture_coding_type = 1;
    for (const Context& ctx : contexts) {
        // lead: bits before the macroblock; cut: bits of the macroblock kept
        // (fewer than all, or all and zeros); pad: zeros after those.
        const int full = int(ctx.bits.size());
        for (int lead : {0, 3, 7, 29, 33, 61}) {
            for (int pad : {0, 8 * 4000}) {
                for (int cut = 0; cut <= full + 80; cut += (cut < full - 48 ? 11 : 1)) {
                    const std::string what = std::string(ctx.name) + " lead " +
                                             std::to_string(lead) + " cut " + std::to_string(cut) +
                                             " pad " + std::to_string(pad);
                    std::string bits = std::string(size_t(lead), '1');
                    bits += ctx.bits.substr(0, size_t(cut));
                    bits += std::string(size_t(std::max(cut - full, 0) + pad), '0');
                    BitWriter w;
                    PutCode(&w, bits);
                    const Result by_block = run(ctx, w, lead, false);
                    const Result one_window = run(ctx, w, lead, true);
                    EXPECT_TRUE(by_block == one_window) << what;
                    EXPECT_EQ(by_block.coefficients, one_window.coefficients) << what;
                    EXPECT_EQ(by_block.position, one_window.position) << what;
                    // With the whole macroblock present nothing faults.
                    if (cut >= full) {
                        EXPECT_EQ(one_window.fault, 0) << what;
                        EXPECT_EQ(one_window.position, lead + full) << what;
                    }
                }
            }
        }
    }
}

}  // namespace
