// Coefficient decoding and inverse quantisation of one 8x8 block
// (ISO/IEC 13818-2 7.2 to 7.4; the block layer of ISO/IEC 11172-2 and its
// reconstruction).
//
// Every code is looked up with one 16-bit peek of the slice bit window, a
// cascade of unsigned comparisons that finds the code's window, and one load
// per field (slice/coef_tables.h). During the coefficient loop the window is
// held in locals (BlockBits) and consumed with the inline refill; the DC
// size codes and differentials use the slice decoder's own reads.
//
// Intra DC values are written 1024 below the standard's F''[0][0], because the
// predictors are held relative to their reset value; the reconstruction adds
// 128 to every intra sample to make up for it.
#include "picture/mpeg_decoder.h"
#include "slice/clip_tables.h"
#include "slice/coding_tables.h"
#include "slice/coef_tables.h"
#include "slice/dsp.h"
#include "slice/idct.h"
#include "slice/slice_decoder.h"

#if defined(__GNUC__)
#define ZR_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ZR_ALWAYS_INLINE inline
#endif

namespace {

// One looked-up code: run (or kCoefEndOfBlock, kCoefEscape, kCoefInvalid),
// level and the number of bits of the code without its sign bit.
struct CoefCode {
    uint32_t run;
    uint32_t level;
    uint32_t length;
};

// A peek below 0x0010: twelve leading zeros, no code of either table.
constexpr uint32_t kCoefInvalid = 66;

// --- Lookup, byte form (MPEG-2) -------------------------------------------

enum class ByteTable { kB14FirstCoefficient, kB14, kB15 };

// Codes of 12 to 16 bits, the same in Tables B-14 and B-15.
ZR_ALWAYS_INLINE CoefCode LookupLongCodes(uint32_t p) {
    const CoefByteTableSet& t = CoefByteTables;
    if (p >= 0x0100) return {t.long_12_run[p >> 4], t.long_12_level[p >> 4], 12};
    if (p >= 0x0080) return {t.long_13_run[p >> 3], t.long_13_level[p >> 3], 13};
    if (p >= 0x0040) return {0, t.long_14_level[p >> 2], 14};
    if (p >= 0x0020) return {t.long_15_run[p >> 1], t.long_15_level[p >> 1], 15};
    if (p >= 0x0010) return {t.long_16_run[p], t.long_16_level[p], 16};
    return {kCoefInvalid, 0, 0};
}

template <ByteTable kTable>
ZR_ALWAYS_INLINE CoefCode LookupBytes(uint32_t p) {
    const CoefByteTableSet& t = CoefByteTables;
    if constexpr (kTable == ByteTable::kB15) {
        if (p >= 0x0400) {
            const uint32_t i = p >> 8;
            return {t.b15_2_to_8_run[i], t.b15_2_to_8_level[i], t.b15_2_to_8_length[i]};
        }
        if (p >= 0x0200) {
            const uint32_t i = p >> 6;
            return {t.b15_9_to_10_run[i], t.b15_9_to_10_level[i], t.b15_9_to_10_length[i]};
        }
    } else {
        if (p >= 0x4000) {
            const uint32_t i = p >> 12;
            if constexpr (kTable == ByteTable::kB14FirstCoefficient)
                return {t.b14_first_run[i - 4], t.b14_first_level[i - 4], t.b14_first_length[i - 4]};
            else
                return {t.b14_1_to_4_run[i], t.b14_1_to_4_level[i], t.b14_1_to_4_length[i]};
        }
        if (p >= 0x0400) {
            const uint32_t i = p >> 8;
            return {t.b14_5_to_8_run[i], t.b14_5_to_8_level[i], t.b14_5_to_8_length[i]};
        }
        if (p >= 0x0200) return {t.b14_10_run[p >> 6], t.b14_10_level[p >> 6], 10};
    }
    return LookupLongCodes(p);
}

// --- Lookup, record form (MPEG-1; Table B-14 only) --------------------------

template <bool kFirstCoefficient>
ZR_ALWAYS_INLINE CoefCode LookupRecords(uint32_t p) {
    const CoefRecordTableSet& t = CoefRecordTables;
    const CoefRecord* r;
    if (p >= 0x4000)
        r = kFirstCoefficient ? &t.first_coefficient[p >> 12] : &t.codes_1_to_4[p >> 12];
    else if (p >= 0x0400)
        r = &t.codes_5_to_8[p >> 8];
    else if (p >= 0x0200)
        r = &t.codes_10[p >> 6];
    else if (p >= 0x0100)
        r = &t.codes_12[p >> 4];
    else if (p >= 0x0080)
        r = &t.codes_13[p >> 3];
    else if (p >= 0x0040)
        r = &t.codes_14[p >> 2];
    else if (p >= 0x0020)
        r = &t.codes_15[p >> 1];
    else if (p >= 0x0010)
        r = &t.codes_16[p];
    else
        return {kCoefInvalid, 0, 0};
    return {r->run, r->level, static_cast<uint32_t>(r->length)};
}

// --- The bit window during a block ------------------------------------------

// The slice window copied into locals for the length of one coefficient loop,
// so that it stays in registers instead of being stored and reloaded around
// every code. Consumption follows the window's one refill rule
// (CMPEGSliceDec::FlushBits): whole bytes while 24 or fewer bits are valid,
// zeros counted in bytes_past_end once the data is exhausted. Written back
// when the loop ends.
class BlockBits {
public:
    explicit BlockBits(CMPEGSliceDec* d)
        : d_(d), window_(d->bit_window), count_(d->bit_count), next_(d->next_byte),
          end_(d->data_end) {}
    ~BlockBits() {
        d_->bit_window = window_;
        d_->bit_count = count_;
        d_->next_byte = next_;
    }
    BlockBits(const BlockBits&) = delete;
    BlockBits& operator=(const BlockBits&) = delete;

    uint32_t window() const { return window_; }
    uint32_t Peek16() const { return window_ >> 16; }
    // n from 1 to 25.
    ZR_ALWAYS_INLINE void Flush(int n) {
        window_ <<= n;
        count_ -= n;
        while (count_ <= 24) {
            uint32_t byte = 0;
            if (next_ < end_)
                byte = *next_++;
            else if (d_->bytes_past_end < (1 << 30))
                ++d_->bytes_past_end;
            window_ |= byte << (24 - count_);
            count_ += 8;
        }
    }
    ZR_ALWAYS_INLINE uint32_t Get(int n) {
        const uint32_t value = window_ >> (32 - n);
        Flush(n);
        return value;
    }

private:
    CMPEGSliceDec* d_;
    uint32_t window_;
    int32_t count_;
    const uint8_t* next_;
    const uint8_t* end_;
};

// --- Bits after the code -----------------------------------------------------

// Consumes a run/level code of length bits and the sign bit after it (at most
// 17 bits, within the 25 the window guarantees); 1 means negative.
ZR_ALWAYS_INLINE uint32_t ConsumeCodeAndSign(BlockBits& bits, uint32_t length) {
    const uint32_t sign = (bits.window() << length) >> 31;
    bits.Flush(static_cast<int>(length) + 1);
    return sign;
}

struct EscapedCoefficient {
    uint32_t run;
    uint32_t sign;
    uint32_t magnitude;
};

// MPEG-2: 6-bit run and 12-bit signed level; the level fields 0 and 2048 are
// forbidden (false).
ZR_ALWAYS_INLINE bool ReadEscapeMpeg2(BlockBits& bits, uint32_t escape_length,
                                      EscapedCoefficient* out) {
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
ZR_ALWAYS_INLINE EscapedCoefficient ReadEscapeMpeg1(BlockBits& bits, uint32_t escape_length) {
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

// MPEG-2 intra, m = W * q * L. The table's last entry already holds the
// saturated values (2047, -2048), so larger products use it.
ZR_ALWAYS_INLINE int16_t QuantiseIntraMpeg2(uint32_t m, uint32_t sign) {
    const uint32_t index = m < 65535 ? m : 65535;
    return ClipTables[kClipIntra + sign * 65536 + index];
}

// MPEG-2 non-intra, m = (2L + 1) * W * q; from 65536 on, m >> 5 exceeds 2047.
ZR_ALWAYS_INLINE int16_t QuantiseNonIntraMpeg2(uint32_t m, uint32_t sign) {
    if (m < 65536) return ClipTables[kClipNonIntra + sign * 65536 + m];
    return sign ? -2048 : 2047;
}

// MPEG-1: v made odd towards zero, then saturated.
ZR_ALWAYS_INLINE int16_t OddifyMpeg1(uint32_t v, uint32_t sign) {
    const uint32_t odd = v ? ((v - 1) | 1) : 0;
    if (sign) return odd > 2048 ? int16_t(-2048) : static_cast<int16_t>(-static_cast<int32_t>(odd));
    return odd > 2047 ? int16_t(2047) : static_cast<int16_t>(odd);
}

// --- Coefficient loops ---------------------------------------------------------

// Decodes run/level codes from index i on until end_of_block. False after a
// fault (fault_flag set). For intra blocks *sum carries the mismatch-control
// running sum, started with the DC value as computed.
template <ByteTable kFirst, ByteTable kRest, bool kIntra>
ZR_ALWAYS_INLINE bool CoefficientsMpeg2(CMPEGSliceDec* d, int16_t* block, int i,
                                        const uint16_t* matrix, const uint8_t* scan,
                                        uint32_t* sum) {
    const uint32_t q = static_cast<uint32_t>(d->quantiser_scale);
    BlockBits bits(d);
    CoefCode code = LookupBytes<kFirst>(bits.Peek16());
    for (;;) {
        uint32_t run, sign, magnitude;
        if (code.run < 64) {
            run = code.run;
            magnitude = code.level;
            sign = ConsumeCodeAndSign(bits, code.length);
        } else if (code.run == kCoefEndOfBlock) {
            bits.Flush(static_cast<int>(code.length));
            return true;
        } else if (code.run == kCoefEscape) {
            EscapedCoefficient e;
            if (!ReadEscapeMpeg2(bits, code.length, &e)) {
                d->fault_flag = 1;
                return false;
            }
            run = e.run;
            sign = e.sign;
            magnitude = e.magnitude;
        } else {
            d->fault_flag = 1;  // no bits consumed
            return false;
        }
        i += static_cast<int>(run);
        if (i > 63) {
            d->fault_flag = 1;
            return false;
        }
        const uint32_t pos = scan[i];
        int16_t value;
        if constexpr (kIntra) {
            value = QuantiseIntraMpeg2(matrix[pos] * q * magnitude, sign);
            *sum += static_cast<uint32_t>(static_cast<int32_t>(value));
        } else {
            value = QuantiseNonIntraMpeg2((2 * magnitude + 1) * matrix[pos] * q, sign);
        }
        block[pos] = value;
        ++i;
        code = LookupBytes<kRest>(bits.Peek16());
    }
}

template <bool kIntra>
ZR_ALWAYS_INLINE bool CoefficientsMpeg1(CMPEGSliceDec* d, int16_t* block, int i,
                                        const uint16_t* matrix) {
    const uint8_t* scan = ScanTables[0];
    const uint32_t q = static_cast<uint32_t>(d->quantiser_scale);
    BlockBits bits(d);
    CoefCode code = LookupRecords<!kIntra>(bits.Peek16());
    for (;;) {
        uint32_t run, sign, magnitude;
        if (code.run < 64) {
            run = code.run;
            magnitude = code.level;
            sign = ConsumeCodeAndSign(bits, code.length);
        } else if (code.run == kCoefEndOfBlock) {
            bits.Flush(static_cast<int>(code.length));
            return true;
        } else if (code.run == kCoefEscape) {
            const EscapedCoefficient e = ReadEscapeMpeg1(bits, code.length);
            run = e.run;
            sign = e.sign;
            magnitude = e.magnitude;
        } else {
            d->fault_flag = 1;
            return false;
        }
        i += static_cast<int>(run);
        if (i > 63) {
            d->fault_flag = 1;
            return false;
        }
        const uint32_t pos = scan[i];
        if constexpr (kIntra) {
            block[pos] = OddifyMpeg1((matrix[pos] * q * magnitude) >> 3, sign);
        } else {
            // (2L + Sign(L)): an escaped level of 0 reconstructs to 0.
            const uint32_t twice = 2 * magnitude + (magnitude != 0);
            block[pos] = OddifyMpeg1((twice * matrix[pos] * q) >> 4, sign);
        }
        ++i;
        code = LookupRecords<false>(bits.Peek16());
    }
}

// dct_dc_differential of size bits (0 to 11).
ZR_ALWAYS_INLINE int32_t DcDifferential(CMPEGSliceDec* d, int32_t size) {
    if (size == 0) return 0;
    const int32_t v = static_cast<int32_t>(d->GetBits(size));
    if (v >> (size - 1)) return v;
    return v - (1 << size) + 1;
}

// Predictor update in wrap-around arithmetic: a damaged slice can add
// differentials without bound, which must not become signed overflow.
ZR_ALWAYS_INLINE uint32_t UpdatePredictor(int32_t* predictor, int32_t difference) {
    const uint32_t value = static_cast<uint32_t>(*predictor) + static_cast<uint32_t>(difference);
    *predictor = static_cast<int32_t>(value);
    return value;
}

}  // namespace

int32_t CMPEGSliceDec::DecodeLumaDCDiff() {
    const uint32_t s = PeekBits(5);
    const DcSizeEntry& e = s < 31 ? DcSizeLumaTables.short_codes[s]
                                  : DcSizeLumaTables.long_codes[(bit_window >> 23) & 15];
    FlushBits(e.length);  // dct_dc_size_luminance
    return DcDifferential(this, e.size);
}

int32_t CMPEGSliceDec::DecodeChromaDCDiff() {
    const uint32_t s = PeekBits(5);
    const DcSizeEntry& e = s < 31 ? DcSizeChromaTables.short_codes[s]
                                  : DcSizeChromaTables.long_codes[(bit_window >> 22) & 31];
    FlushBits(e.length);  // dct_dc_size_chrominance
    return DcDifferential(this, e.size);
}

void CMPEGSliceDec::DecodeIntraBlockMpeg2(int block, int32_t* dc_dct_pred) {
    const CMPEGDecoder& pic = *parent;
    int16_t* coefficients = blocks[block];
    const int32_t cc = BlockComponent[block];
    const int32_t difference = cc == 0 ? DecodeLumaDCDiff() : DecodeChromaDCDiff();
    const uint32_t dc = UpdatePredictor(&dc_dct_pred[cc], difference)
                        << (3 - (pic.intra_dc_precision & 3));
    coefficients[0] = static_cast<int16_t>(dc);

    const uint16_t* matrix =
        block >= 4 && pic.chroma_format != 1 ? pic.chroma_intra_matrix : pic.intra_matrix;
    const uint8_t* scan = ScanTables[pic.alternate_scan & 1];
    uint32_t sum = dc;
    const bool complete =
        pic.intra_vlc_format
            ? CoefficientsMpeg2<ByteTable::kB15, ByteTable::kB15, true>(this, coefficients, 1,
                                                                        matrix, scan, &sum)
            : CoefficientsMpeg2<ByteTable::kB14, ByteTable::kB14, true>(this, coefficients, 1,
                                                                        matrix, scan, &sum);
    if (complete && (sum & 1) == 0) coefficients[63] ^= 1;  // mismatch control
}

void CMPEGSliceDec::DecodeIntraBlockMpeg1(int block, int32_t* dc_dct_pred) {
    const CMPEGDecoder& pic = *parent;
    int16_t* coefficients = blocks[block];
    const int32_t cc = block < 4 ? 0 : (block == 4 ? 1 : 2);
    const int32_t difference = cc == 0 ? DecodeLumaDCDiff() : DecodeChromaDCDiff();
    coefficients[0] = static_cast<int16_t>(UpdatePredictor(&dc_dct_pred[cc], difference) * 8);
    if (pic.picture_coding_type == 4) return;  // D picture: DC only, no end_of_block
    CoefficientsMpeg1<true>(this, coefficients, 1, pic.intra_matrix);
}

void CMPEGSliceDec::DecodeNonIntraBlockMpeg2(int block) {
    const CMPEGDecoder& pic = *parent;
    int16_t* coefficients = blocks[block];
    const uint16_t* matrix =
        block >= 4 && pic.chroma_format != 1 ? pic.chroma_non_intra_matrix : pic.non_intra_matrix;
    CoefficientsMpeg2<ByteTable::kB14FirstCoefficient, ByteTable::kB14, false>(
        this, coefficients, 0, matrix, ScanTables[pic.alternate_scan & 1], nullptr);
    // Also after a fault: the slice is abandoned, the block is never used.
    MismatchControl(coefficients);
    InverseDct8x8(coefficients);
}

void CMPEGSliceDec::DecodeNonIntraBlockMpeg1(int block) {
    int16_t* coefficients = blocks[block];
    CoefficientsMpeg1<false>(this, coefficients, 0, parent->non_intra_matrix);
    InverseDct8x8(coefficients);
}

void CMPEGSliceDec::MismatchControl(int16_t* block) {
    if ((g_block_dsp->mismatch_sum(block) & 1) == 0) block[63] ^= 1;
}
