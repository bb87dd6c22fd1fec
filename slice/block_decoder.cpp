// SPDX-License-Identifier: BSD-2-Clause
// Coefficient decoding and inverse quantisation of one 8x8 block
// (ISO/IEC 13818-2 7.2 to 7.4; the block layer of ISO/IEC 11172-2 and its
// reconstruction).
//
// Every code is looked up with one load from the packed tables
// (slice/coef_tables.h), which decide the code and its sign bit from the
// first 9 bits of the window, or from bits 6 to 16 when those begin with six
// zeros; only end_of_block, escape and invalid codes leave the straight path.
// A macroblock's coded blocks are decoded (DecodeCodedBlocks) in the window
// held in wide locals (slice/wide_bits.h), from a bit position and to the
// position after the last block.
//
// Intra DC values are written 1024 below the standard's F''[0][0], because the
// predictors are held relative to their reset value; the reconstruction adds
// 128 to every intra sample to make up for it.
#include <stddef.h>
#include <string.h>

#include <cassert>

#include "common/mpeg_codes.h"
#include "slice/clip_tables.h"
#include "slice/coding_tables.h"
#include "slice/coef_tables.h"
#include "slice/dsp.h"
#include "slice/opaque.h"
#include "slice/picture_parameters.h"
#include "slice/slice_decoder.h"
#include "slice/wide_bits.h"

#if defined(__GNUC__)
#define ZR_ALWAYS_INLINE inline __attribute__((always_inline))
#define ZR_LIKELY(x) __builtin_expect(!!(x), 1)
#define ZR_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define ZR_NOINLINE __attribute__((noinline))
#else
#define ZR_NOINLINE
#define ZR_ALWAYS_INLINE inline
#define ZR_LIKELY(x) (x)
#define ZR_UNLIKELY(x) (x)
#endif

namespace {

// The most bits one block can consume: the DC (a 10-bit size code and 11
// bits), then at most 65 codes (every coefficient advances the index at
// least one place, and the code that passes index 63 faults) of at most 28
// bits (an MPEG-1 escape with the extended level; MPEG-2 escapes take 24, the
// other codes at most 17).
constexpr int64_t kMaxBlockBits = 21 + 65 * 28;

// --- Bits after the code -----------------------------------------------------

struct EscapedCoefficient {
    uint32_t run;
    uint32_t sign;
    uint32_t magnitude;
};

// MPEG-2: 6-bit run and 12-bit signed level; the level fields 0 and 2048 are
// forbidden (false).
template <class Bits>
ZR_ALWAYS_INLINE bool ReadEscapeMpeg2(Bits& bits, uint32_t escape_length, EscapedCoefficient* out) {
    bits.Flush(static_cast<int>(escape_length));
    const uint32_t fields = bits.Get(18);
    const uint32_t level = fields & 0xFFF;
    if ((level & 0x7FF) == 0) return false;
    out->run = fields >> 12;
    out->sign = level >> 11;
    out->magnitude = out->sign ? 4096 - level : level;
    return true;
}

// MPEG-1: 6-bit run, then an 8-bit level, or 0x00 / 0x80 followed by an 8-bit
// extension for the magnitudes 128 to 255 (-256 to -1 after 0x80).
template <class Bits>
ZR_ALWAYS_INLINE EscapedCoefficient ReadEscapeMpeg1(Bits& bits, uint32_t escape_length) {
    bits.Flush(static_cast<int>(escape_length));
    const uint32_t run = bits.Get(6);
    const int32_t first = static_cast<int32_t>(bits.Get(8));
    int32_t level;
    if (first == 0)
        level = static_cast<int32_t>(bits.Get(8));
    else if (first == 128)
        level = static_cast<int32_t>(bits.Get(8)) - 256;
    else
        level = first < 128 ? first : first - 256;
    return {run, level < 0 ? 1u : 0u, static_cast<uint32_t>(level < 0 ? -level : level)};
}

// --- Inverse quantisation -----------------------------------------------------

// MPEG-2 intra, m = W * q * L; negative is 0 or 65536. The table's last entry
// already holds the saturated values (2047, -2048), so larger products use it.
// A branch rather than a select: products that large are rare and the
// select costs a register and a constant in the loop.
ZR_ALWAYS_INLINE int16_t QuantiseIntraMpeg2(uint32_t m, uint32_t negative) {
    if (ZR_UNLIKELY(m > 65535)) m = 65535;
    return ClipTables[size_t(kClipIntra) + negative + size_t(m)];
}

// MPEG-2 non-intra, m = (2L + 1) * W * q; negative is 0 or 65536. From 65536
// on, m >> 5 exceeds 2047.
ZR_ALWAYS_INLINE int16_t QuantiseNonIntraMpeg2(uint32_t m, uint32_t negative) {
    if (ZR_LIKELY(m < 65536)) return ClipTables[size_t(kClipNonIntra) + negative + size_t(m)];
    return negative ? -2048 : 2047;
}

// MPEG-1: v made odd towards zero, saturated and given its sign; negative is
// 0 or 65536. Selects and a mask rather than branches: the sign is a coin
// toss, and a branch on it missed every other coefficient. (v - 1) | 1 is v
// made odd towards zero but for v = 0, where it wraps above v.
ZR_ALWAYS_INLINE int16_t OddifyMpeg1(uint32_t v, size_t negative) {
    const uint32_t minus = static_cast<uint32_t>(negative >> 16);  // 0 or 1
    const uint32_t odd_or_wrapped = (v - 1) | 1;
    uint32_t odd = odd_or_wrapped < v ? odd_or_wrapped : v;
    const uint32_t limit = 2047 + minus;  // 2047 or -2048
    odd = odd < limit ? odd : limit;
    return static_cast<int16_t>((odd ^ (0u - minus)) + minus);
}

// --- Coefficient loops ---------------------------------------------------------

// One coefficient as read: run + 1 (the places the index advances), sign and
// magnitude. The sign is kept as 65536 for a negative coefficient (the packed
// entries' sign bit in place), the offset of ClipTables' negative half. Held
// in 64 bits, so that adding them to indexes needs no extension.
struct Coefficient {
    size_t advance;
    size_t negative;  // 0 or 65536
    uint32_t magnitude;
};

// The entry of the code at the top of window (at least 17 valid bits), from
// table (a general table, its long table kPackedLongOffset further on): by
// the first 9 bits, or by bits 6 to 16 when those begin with six zeros. One
// load from either index (a conditional move, not a branch: which table a
// code comes from is as unpredictable as the code itself).
ZR_ALWAYS_INLINE uint32_t LookupPacked(uint64_t window, const uint32_t* table) {
    const uint32_t short_index = uint32_t(window >> 55);
    // Bits 6 to 16; beyond 2047 only when the short table is used.
    const uint32_t long_index = uint32_t(window >> 47) + kPackedLongOffset;
    return table[short_index < 8 ? long_index : short_index];
}

// The first code of a non-intra block: its short table, the long one of
// Table B-14 with doubled levels.
ZR_ALWAYS_INLINE uint32_t LookupFirstPacked(uint64_t window) {
    const uint32_t short_index = uint32_t(window >> 55) + kPackedB14First;
    const uint32_t long_index = uint32_t(window >> 47) + kPackedB14NonIntraLong;
    return CoefPackedTables.entries[uint32_t(window >> 55) < 8 ? long_index : short_index];
}

// The entries without a coefficient: end_of_block (result 0), escape
// (result 1, *c filled) and no code at all (result -1, fault_flag set, no
// bits consumed). kDoubled: the magnitude is given as the non-intra tables
// hold it, 2 * level + 1 (0 for an MPEG-1 escaped level of 0, which
// reconstructs to 0).
template <bool kMpeg2, bool kDoubled, class Bits>
ZR_ALWAYS_INLINE int SpecialCode(CMPEGSliceDec* d, Bits& bits, uint32_t entry, Coefficient* c) {
    const uint32_t kind = CoefPackedKind(entry);
    if (kind == kCoefEndOfBlock) {
        bits.Flush(static_cast<int>(CoefPackedLevel(entry)));
        return 0;
    }
    if (kind != kCoefEscape) {
        d->fault_flag = 1;
        return -1;
    }
    EscapedCoefficient e;
    if constexpr (kMpeg2) {
        if (!ReadEscapeMpeg2(bits, CoefPackedLevel(entry), &e)) {
            d->fault_flag = 1;
            return -1;
        }
    } else {
        e = ReadEscapeMpeg1(bits, CoefPackedLevel(entry));
    }
    const uint32_t magnitude = kDoubled ? 2 * e.magnitude + (e.magnitude != 0) : e.magnitude;
    *c = {size_t(e.run) + 1, size_t(e.sign) << 16, magnitude};
    return 1;
}

enum class Quantiser { kIntraMpeg2, kNonIntraMpeg2, kIntraMpeg1, kNonIntraMpeg1 };

// One run/level code of Coefficients: entry is the code's (looked up at the
// window), *next is set to the following code's. 1 after a coefficient, 0 at
// end_of_block, -1 after a fault (fault_flag set).
//
// kRefill false consumes the code without reloading the window, and the
// next code's entry is looked up in the current 64 bits shifted by the
// code's length: a reload leaves at least 57 valid bits and a code that is
// not special takes at most 17, so two codes can follow one reload and still
// leave the 17 bits that the next lookup needs. kRefill true reloads and
// looks the next code up in the new bits. Special codes (escape,
// end_of_block) reload by themselves before they read on.
template <Quantiser kQuant, bool kRefill, class Bits>
ZR_ALWAYS_INLINE int Coefficient1(CMPEGSliceDec* d, Bits& bits, int16_t* block, size_t* i,
                                  uint32_t entry, uint32_t* next, const uint32_t* table,
                                  const uint16_t* matrix, const uint8_t* scan, uint32_t q,
                                  uint32_t* mismatch) {
    constexpr bool kMpeg2 = kQuant == Quantiser::kIntraMpeg2 || kQuant == Quantiser::kNonIntraMpeg2;
    constexpr bool kNonIntra =
        kQuant == Quantiser::kNonIntraMpeg2 || kQuant == Quantiser::kNonIntraMpeg1;
    Coefficient c;  // non-intra: magnitude 2 * level + 1 (see SpecialCode)
    if (ZR_LIKELY(CoefPackedLength(entry) != 0)) {
        c.advance = CoefPackedAdvance(entry);
        c.negative = entry & 0x10000;
        c.magnitude = CoefPackedLevel(entry);
        // A code takes at most 17 bits, so its length is also the entry's
        // low six bits, the count a 64-bit shift takes by itself: the
        // window's shift for the next lookup starts from the loaded entry,
        // not after a mask of it.
        const int length = static_cast<int>(entry & 63);
        if constexpr (kRefill) {
            bits.Flush(length);
            *next = LookupPacked(bits.Cache(), table);
        } else {
            *next = LookupPacked(bits.Cache() << length, table);  // at most 17 bits consumed
            bits.Skip(length);
        }
    } else {
        const int r = SpecialCode<kMpeg2, kNonIntra>(d, bits, entry, &c);
        if (r <= 0) return r;
        *next = LookupPacked(bits.Cache(), table);
    }
    // *i is the index after this coefficient's.
    *i += c.advance;
    if (ZR_UNLIKELY(*i > 64)) {
        d->fault_flag = 1;
        return -1;
    }
    const uint32_t pos = scan[*i - 1];
    assert(pos < 64);
    const uint32_t w = matrix[pos];
    int16_t value;
    if constexpr (kQuant == Quantiser::kIntraMpeg2) {
        value = QuantiseIntraMpeg2(w * q * c.magnitude, c.negative);
    } else if constexpr (kQuant == Quantiser::kNonIntraMpeg2) {
        value = QuantiseNonIntraMpeg2(c.magnitude * w * q, c.negative);
    } else if constexpr (kQuant == Quantiser::kIntraMpeg1) {
        value = OddifyMpeg1((w * q * c.magnitude) >> 3, c.negative);
    } else {
        // The magnitude is (2L + Sign(L)).
        value = OddifyMpeg1((c.magnitude * w * q) >> 4, c.negative);
    }
    if constexpr (kMpeg2) *mismatch += static_cast<uint32_t>(static_cast<int32_t>(value));
    block[pos] = value;
    return 1;
}

// Decodes run/level codes from index i on until end_of_block; entry is the
// first code's (looked up at the window by the caller), the others come from
// table. False after a fault (fault_flag set). *sum carries the
// mismatch-control sum for MPEG-2 (its bit 0 is all that is used). The
// window is reloaded after every third code (see Coefficient1); it enters
// and leaves reloaded.
template <Quantiser kQuant, class Bits>
ZR_ALWAYS_INLINE bool Coefficients(CMPEGSliceDec* d, Bits& bits, int16_t* block, size_t i,
                                   uint32_t entry, const uint32_t* table, const uint16_t* matrix,
                                   const uint8_t* scan, uint32_t q, uint32_t* sum) {
    uint32_t mismatch = *sum;
    int r;
    for (;;) {
        uint32_t next;
        r = Coefficient1<kQuant, false>(d, bits, block, &i, entry, &next, table, matrix, scan, q,
                                        &mismatch);
        if (r <= 0) break;
        r = Coefficient1<kQuant, false>(d, bits, block, &i, next, &entry, table, matrix, scan, q,
                                        &mismatch);
        if (r <= 0) break;
        r = Coefficient1<kQuant, true>(d, bits, block, &i, entry, &next, table, matrix, scan, q,
                                       &mismatch);
        if (r <= 0) break;
        entry = next;
    }
    // A fault can stop between reloads; the window is left reloaded, as
    // every other exit leaves it.
    if (r < 0) bits.Refill();
    *sum = mismatch;
    return r == 0;
}

// dct_dc_size and dct_dc_differential: at most 10 + 11 bits, within the 25
// valid ones, so the window is refilled once after both.
template <bool kLuma, class Bits>
ZR_ALWAYS_INLINE int32_t DcDifference(Bits& bits) {
    const uint32_t s = bits.Peek(5);
    DcSizeEntry e;
    if constexpr (kLuma)
        e = s < 31 ? DcSizeLumaTables.short_codes[s]
                   : DcSizeLumaTables.long_codes[bits.Peek(9) & 15];
    else
        e = s < 31 ? DcSizeChromaTables.short_codes[s]
                   : DcSizeChromaTables.long_codes[bits.Peek(10) & 31];
    bits.Skip(e.length);
    const int32_t size = e.size;
    const int32_t v = static_cast<int32_t>(bits.PeekUpTo31(size));
    bits.Skip(size);
    bits.Refill();
    // Below half the range the difference is negative; size 0 gives 0.
    const int32_t half = (1 << size) >> 1;
    return v >= half ? v : v - (1 << size) + 1;
}

template <class Bits>
ZR_ALWAYS_INLINE int32_t DcDifference(Bits& bits, bool luma) {
    return luma ? DcDifference<true>(bits) : DcDifference<false>(bits);
}

// The chroma matrix when use_chroma, else the luma one; use_chroma is formed
// without a short-circuit so that this is a select, not a branch: the block
// numbers of coded blocks follow no pattern.
ZR_ALWAYS_INLINE const uint16_t* SelectMatrix(bool use_chroma, const uint16_t* chroma,
                                              const uint16_t* luma) {
    return use_chroma ? chroma : luma;
}

// Predictor update in wrap-around arithmetic: a damaged slice can add
// differentials without bound, which must not become signed overflow.
ZR_ALWAYS_INLINE uint32_t UpdatePredictor(int32_t* predictor, int32_t difference) {
    const uint32_t value = static_cast<uint32_t>(*predictor) + static_cast<uint32_t>(difference);
    *predictor = static_cast<int32_t>(value);
    return value;
}

// --- One block in a held window -------------------------------------------------
//
// What a block needs besides its number, fixed for a macroblock (and for the
// picture, but for quantiser_scale), so that a macroblock's blocks are decoded
// under one window with these held in registers.
struct BlockParameters {
    const uint16_t* luma_matrix;
    const uint16_t* chroma_matrix;  // the luma one unless 4:2:2 or 4:4:4
    const uint8_t* scan;
    const uint32_t* table;  // intra: Table B-14 or B-15; non-intra: Table B-14 doubled
    uint32_t q;
    uint32_t dc_shift;  // intra: 3 - intra_dc_precision
};

ZR_ALWAYS_INLINE BlockParameters IntraParameters(const PictureParameters& pic, uint32_t q) {
    const bool mpeg2 = pic.is_mpeg2 != 0;
    const bool separate_chroma = mpeg2 & (pic.chroma_format != kChroma420);
    return {pic.intra_matrix,
            separate_chroma ? pic.chroma_intra_matrix : pic.intra_matrix,
            ScanTables[mpeg2 ? pic.alternate_scan & 1 : 0],
            CoefPackedTables.entries +
                ((mpeg2 & (pic.intra_vlc_format != 0)) ? kPackedB15 : kPackedB14),
            q,
            mpeg2 ? 3u - (uint32_t(pic.intra_dc_precision) & 3) : 3u};
}

ZR_ALWAYS_INLINE BlockParameters NonIntraParameters(const PictureParameters& pic, uint32_t q) {
    const bool mpeg2 = pic.is_mpeg2 != 0;
    const bool separate_chroma = mpeg2 & (pic.chroma_format != kChroma420);
    return {pic.non_intra_matrix,
            separate_chroma ? pic.chroma_non_intra_matrix : pic.non_intra_matrix,
            ScanTables[mpeg2 ? pic.alternate_scan & 1 : 0],
            CoefPackedTables.entries + kPackedB14NonIntra,
            q,
            0};
}

// The block decoders below each return false after a fault (fault_flag set).
template <class Bits>
ZR_ALWAYS_INLINE bool IntraBlockMpeg2(CMPEGSliceDec* d, Bits& bits, int block,
                                      const BlockParameters& p, int32_t* dc_dct_pred) {
    int16_t* coefficients = d->blocks[block];
    const int32_t cc = BlockComponent[block];
    // A select, not a branch: the block numbers of coded blocks follow no pattern.
    const uint16_t* matrix = SelectMatrix(block >= 4, p.chroma_matrix, p.luma_matrix);
    const int32_t difference = DcDifference(bits, cc == 0);
    const uint32_t dc = UpdatePredictor(&dc_dct_pred[cc], difference) << p.dc_shift;
    coefficients[0] = static_cast<int16_t>(dc);
    uint32_t sum = dc;
    const bool complete = Coefficients<Quantiser::kIntraMpeg2>(d, bits, coefficients, 1,
                                                               LookupPacked(bits.Cache(), p.table),
                                                               p.table, matrix, p.scan, p.q, &sum);
    // Mismatch control: bit 0 of the last coefficient toggles when the sum is
    // even (written without a branch: the parity is a coin toss).
    coefficients[63] ^= static_cast<int16_t>(complete & ~sum & 1);
    return complete;
}

template <class Bits>
ZR_ALWAYS_INLINE bool IntraBlockMpeg1(CMPEGSliceDec* d, Bits& bits, int block,
                                      const BlockParameters& p, int32_t* dc_dct_pred) {
    int16_t* coefficients = d->blocks[block];
    const int32_t cc = block < 4 ? 0 : (block == 4 ? 1 : 2);
    const int32_t difference = DcDifference(bits, cc == 0);
    coefficients[0] = static_cast<int16_t>(UpdatePredictor(&dc_dct_pred[cc], difference) * 8);
    if (d->parent->picture_coding_type == kPictureD) return true;  // DC only, no end_of_block
    uint32_t unused = 0;
    return Coefficients<Quantiser::kIntraMpeg1>(d, bits, coefficients, 1,
                                                LookupPacked(bits.Cache(), p.table), p.table,
                                                p.luma_matrix, p.scan, p.q, &unused);
}

template <class Bits>
ZR_ALWAYS_INLINE bool NonIntraBlockMpeg2(CMPEGSliceDec* d, Bits& bits, int block,
                                         const BlockParameters& p) {
    int16_t* coefficients = d->blocks[block];
    const uint16_t* matrix = SelectMatrix(block >= 4, p.chroma_matrix, p.luma_matrix);
    // The block starts all zero, so the running sum of the values written is
    // the sum of the whole block that mismatch control needs.
    uint32_t sum = 0;
    const bool complete = Coefficients<Quantiser::kNonIntraMpeg2>(
        d, bits, coefficients, 0, LookupFirstPacked(bits.Cache()), p.table, matrix, p.scan, p.q,
        &sum);
    // Also after a fault: the slice is abandoned, the block is never used.
    coefficients[63] ^= static_cast<int16_t>(~sum & 1);  // mismatch control, as above
    return complete;
}

template <class Bits>
ZR_ALWAYS_INLINE bool NonIntraBlockMpeg1(CMPEGSliceDec* d, Bits& bits, int block,
                                         const BlockParameters& p) {
    int16_t* coefficients = d->blocks[block];
    uint32_t unused = 0;
    return Coefficients<Quantiser::kNonIntraMpeg1>(d, bits, coefficients, 0,
                                                   LookupFirstPacked(bits.Cache()), p.table,
                                                   p.luma_matrix, p.scan, p.q, &unused);
}

enum class BlockKind { kIntraMpeg2, kIntraMpeg1, kNonIntraMpeg2, kNonIntraMpeg1 };

// The coded blocks of one macroblock (coded: bit i for block i) under one
// window, built here and written back once when the last block ends or a
// fault stops the macroblock. Non-intra blocks keep their coefficients:
// reconstruction transforms them and adds the samples to the prediction in
// one kernel. Returns the blocks begun.
//
// Kept out of line: on its own the loop holds its values in registers, where
// inlined into the macroblock layer it spilled the table, scan, matrix and
// quantiser to the stack.
template <BlockKind kKind, class Bits>
ZR_ALWAYS_INLINE uint32_t BlocksInWindow(CMPEGSliceDec* d, Bits& bits, uint32_t coded,
                                         const BlockParameters& p, int32_t* dc_dct_pred) {
    uint32_t left = coded;
    while (left) {
        const int i = __builtin_ctz(left);
        left &= left - 1;
        bool complete;
        if constexpr (kKind == BlockKind::kIntraMpeg2)
            complete = IntraBlockMpeg2(d, bits, i, p, dc_dct_pred);
        else if constexpr (kKind == BlockKind::kIntraMpeg1)
            complete = IntraBlockMpeg1(d, bits, i, p, dc_dct_pred);
        else if constexpr (kKind == BlockKind::kNonIntraMpeg2)
            complete = NonIntraBlockMpeg2(d, bits, i, p);
        else
            complete = NonIntraBlockMpeg1(d, bits, i, p);
        if (!complete) break;  // fault_flag is set
    }
    return coded & ~left;
}

template <BlockKind kKind>
ZR_NOINLINE uint64_t CodedBlocks(CMPEGSliceDec* d, uint64_t position, uint32_t coded,
                                 int32_t block_count, int32_t* dc_dct_pred) {
    constexpr bool kIntra = kKind == BlockKind::kIntraMpeg2 || kKind == BlockKind::kIntraMpeg1;
    const uint32_t q = static_cast<uint32_t>(d->quantiser_scale);
    BlockParameters p = kIntra ? IntraParameters(*d->parent, q) : NonIntraParameters(*d->parent, q);
    // The non-intra table is a constant address, which the compiler would
    // form again at every lookup and pay for with a spill; held opaque, it
    // stays in a register.
    p.table = OpaqueAddress(p.table);
    uint32_t decoded = 0;
    // Far enough from the end of the data, no wide read of the macroblock's
    // blocks can reach data_end, and the window runs without the test. The
    // bound counts every block of the chroma format rather than those
    // coded: a population count without -mpopcnt is a libgcc call, and
    // the bound only decides which of two identical readers runs for the
    // last kilobytes of a picture.
    const int64_t reach = (int64_t(block_count) * kMaxBlockBits + 7) / 8 + 8;
    const int64_t left = int64_t(d->data_end - d->slice_start) - int64_t(position >> 3);
    if (left >= reach) {
        WideBitsT<false> bits(d, position);
        decoded = BlocksInWindow<kKind>(d, bits, coded, p, dc_dct_pred);
        position = bits.Position();
    } else {
        WideBits bits(d, position);  // near the end of the data
        decoded = BlocksInWindow<kKind>(d, bits, coded, p, dc_dct_pred);
        position = bits.Position();
    }
    // A fault can leave the last block partly written.
    d->dirty_blocks |= decoded;
    d->coded_blocks |= decoded;
    return position;
}

// The blocks set in a coded_block_pattern (block i at bit block_count - 1 - i)
// as bit i for block i, so that the block loop takes them in increasing
// order by counting trailing zeros. 4:2:0, the common format, by a table.
struct BlockOrder420Table {
    uint8_t order[64];
};
constexpr BlockOrder420Table MakeBlockOrder420() {
    BlockOrder420Table t = {};
    for (uint32_t cbp = 0; cbp < 64; ++cbp)
        for (uint32_t i = 0; i < 6; ++i)
            if (cbp & (32u >> i)) t.order[cbp] = static_cast<uint8_t>(t.order[cbp] | 1u << i);
    return t;
}
constexpr BlockOrder420Table kBlockOrder420 = MakeBlockOrder420();

uint32_t BlocksInOrder(uint32_t cbp, int32_t block_count) {
    if (block_count == 6) return kBlockOrder420.order[cbp & 63];
    uint32_t coded = 0;
    for (int32_t i = 0; i < block_count; ++i)
        if ((cbp >> (block_count - 1 - i)) & 1) coded |= 1u << i;
    return coded;
}

}  // namespace

uint64_t CMPEGSliceDec::DecodeCodedBlocks(uint64_t position, uint32_t cbp, int32_t intra,
                                          int32_t* dc_dct_pred) {
    const int32_t block_count = parent->block_count;
    const uint32_t coded = BlocksInOrder(cbp, block_count);
    if (!coded) return position;
    if (parent->is_mpeg2) {
        if (intra)
            return CodedBlocks<BlockKind::kIntraMpeg2>(this, position, coded, block_count,
                                                       dc_dct_pred);
        return CodedBlocks<BlockKind::kNonIntraMpeg2>(this, position, coded, block_count,
                                                      dc_dct_pred);
    }
    if (intra)
        return CodedBlocks<BlockKind::kIntraMpeg1>(this, position, coded, block_count, dc_dct_pred);
    return CodedBlocks<BlockKind::kNonIntraMpeg1>(this, position, coded, block_count, dc_dct_pred);
}

void CMPEGSliceDec::DecodeCodedBlocks(uint32_t cbp, int32_t intra, int32_t* dc_dct_pred) {
    StoreWindow(this, DecodeCodedBlocks(WindowPosition(this), cbp, intra, dc_dct_pred));
}
