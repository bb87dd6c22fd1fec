// SPDX-License-Identifier: BSD-2-Clause
// CMPEGSliceDec: decodes one slice at a time on a worker thread, from the
// slice start code to reconstructed samples in the output planes.
#ifndef ZR_SLICE_SLICE_DECODER_H
#define ZR_SLICE_SLICE_DECODER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cassert>

class MacroblockClaims;
struct PictureParameters;

// The last byte of a slice_start_code (00 00 01 xx) is slice_vertical_position,
// 0x01 to 0xAF (ISO/IEC 13818-2 6.2.4, Table 6-1).
constexpr bool IsSliceStartCode(uint32_t last_byte) {
    return last_byte >= 0x01 && last_byte <= 0xAF;
}

// macroblock_type as a bit set (ISO/IEC 13818-2 Tables B-2 to B-4, B-8).
enum MacroblockFlags : int32_t {
    kMacroblockIntra = 1,
    kMacroblockPattern = 2,
    kMacroblockMotionBackward = 4,
    kMacroblockMotionForward = 8,
    kMacroblockQuant = 16,
};

// The working variables of one slice.
struct SliceState {
    int32_t macroblock_address;  // row * mb_width + column
    // Macroblocks still to process up to and including the next coded one;
    // 0 means a new macroblock_address_increment must be read.
    int32_t address_increment;
    int32_t macroblock_type;  // MacroblockFlags
    int32_t motion_type;      // frame_motion_type / field_motion_type
    int32_t dct_type;
    int32_t PMV[8];                           // [r][s][t] at 4r + 2s + t
    int32_t motion_vertical_field_select[4];  // [r][s] at 2r + s
    int32_t dmvector[2];
    // Relative to the standard's reset value 2^(7 + intra_dc_precision).
    int32_t dc_dct_pred[3];
};

// Values DecodeMacroblockModes derives besides those kept in SliceState.
struct MacroblockModes {
    int32_t motion_vector_count;
    int32_t mv_format;  // 1 frame, 0 field
    int32_t dmv;
    int32_t field_in_frame;
};

class CMPEGSliceDec {
public:
    // claims: the picture's claim table (null: every macroblock is written,
    // as when a slice is decoded outside a picture's dispatch).
    explicit CMPEGSliceDec(const PictureParameters* picture,
                           const MacroblockClaims* claims = nullptr);
    virtual ~CMPEGSliceDec();
    CMPEGSliceDec(const CMPEGSliceDec&) = delete;
    CMPEGSliceDec& operator=(const CMPEGSliceDec&) = delete;

    // True when all twelve coefficient blocks were allocated.
    bool IsUsable() const { return blocks[11] != nullptr; }

    // Decodes the slice whose start code begins at start (inside the parent's
    // picture data). -1 when it is not a slice start code, otherwise 0.
    int32_t DecodeSlice(const uint8_t* start);

    // --- Slice bit window ---------------------------------------------------
    // n from 1 to 25.
    uint32_t PeekBits(int n) const {
        assert(n >= 1 && n <= bit_count);
        return bit_window >> (32 - n);
    }
    void FlushBits(int n) {
        assert(n >= 0 && n <= bit_count);
        bit_window <<= n;
        bit_count -= n;
        Refill();
    }
    uint32_t GetBits(int n) {
        const uint32_t value = PeekBits(n);
        FlushBits(n);
        return value;
    }

    // Four bytes as one big-endian value (p to p + 3 must be readable).
    static uint32_t LoadBigEndian32(const uint8_t* p) {
        uint32_t v;
        memcpy(&v, p, 4);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return __builtin_bswap32(v);
#elif defined(__GNUC__)
        return v;
#else
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
#endif
    }

    void NextStartCode();
    void SkipStartCode();
    // Loads the window from start, a position inside the parent's picture
    // data (DecodeSlice starts so; tests start anywhere).
    void InitialFill(const uint8_t* start);

    // Bits consumed since the slice's start code (a test aid: shows where a
    // slice's parsing ended).
    int64_t BitPosition() const;
    // Bytes of the picture left unread when the slice ended; negative when the
    // parse ran past the end of the data (the window reads zeros there).
    int64_t BytesLeft() const;

    // --- Slice start ---------------------------------------------------------
    int32_t start_of_slice(SliceState* state);
    int32_t ParseSliceHeader();
    void SkipExtraInformation();
    int32_t GetMacroblockAddressIncrement();
    // quantiser_scale from a quantiser_scale_code, by q_scale_type and syntax.
    int32_t QuantiserScale(uint32_t quantiser_scale_code) const;

    // --- Macroblock layer ----------------------------------------------------
    void DecodeMacroblocks(SliceState* state);
    int32_t DecodeMacroblock(SliceState* state);
    void DecodeSkippedMacroblock(SliceState* state);
    MacroblockModes DecodeMacroblockModes(SliceState* state);
    int32_t GetMacroblockType();
    int32_t GetCodedBlockPattern();

    // --- Motion vectors ------------------------------------------------------
    int32_t DecodeMotionCode();
    void DecodeMotionVector(int32_t* vector, int32_t* dmvector, int r_size_h, int r_size_v, int dmv,
                            int field_in_frame, int full_pel_vector);
    void DecodeMotionVectors(int s, int32_t* PMV, int32_t* dmvector,
                             int32_t* motion_vertical_field_select, int motion_vector_count,
                             int mv_format, int r_size_h, int r_size_v, int dmv,
                             int field_in_frame);
    void DeriveDualPrimeVectors(int32_t* dual_prime_vectors, int32_t mvx, int32_t mvy,
                                const int32_t* dmvector);

    // --- Blocks --------------------------------------------------------------
    // The blocks of a macroblock set in cbp (block i is bit block_count - 1 - i)
    // in increasing order, by the block decoder for intra and the picture's
    // syntax, under one window; marks them in dirty_blocks and coded_blocks and
    // stops at a fault (fault_flag set).
    void DecodeCodedBlocks(uint32_t cbp, int32_t intra, int32_t* dc_dct_pred);
    // The same from a bit position of the window (slice/wide_bits.h): returns
    // the position after the blocks and leaves the members' window alone.
    uint64_t DecodeCodedBlocks(uint64_t position, uint32_t cbp, int32_t intra,
                               int32_t* dc_dct_pred);

    // --- Reconstruction and prediction ---------------------------------------
    void ReconstructMacroblock(int32_t macroblock_address, int32_t macroblock_type,
                               int32_t motion_type, const int32_t* PMV,
                               const int32_t* motion_vertical_field_select, const int32_t* dmvector,
                               int32_t dct_type);
    // The samples of a macroblock at (x, y) that this slice has claimed.
    void WriteMacroblock(int32_t x, int32_t y, int32_t macroblock_type, int32_t motion_type,
                         const int32_t* PMV, const int32_t* motion_vertical_field_select,
                         const int32_t* dmvector, int32_t dct_type);
    // Gives the samples of the macroblock at (x, y) a value of their own: the
    // co-located samples of the forward reference.
    void ConcealUnpredicted(int32_t x, int32_t y);
    int32_t IsMacroblockInPicture(int32_t x, int32_t y) const;
    // What every prediction area of the picture shares, derived once before
    // a slice's macroblocks (or a test's calls) from the picture parameters.
    // Zero sizes (before the first call) leave every area out.
    struct PredictionSetup {
        int64_t luma_size = 0, chroma_size = 0;  // bytes of one plane
        // The chroma byte range of an area needs its own test: not 4:2:0 of
        // the picture level's geometry (see PlanArea).
        bool chroma_tested = true;
        // Forward, backward reference: all planes there and none of them the
        // output, so the two field areas of frame prediction can be one.
        bool joinable[2] = {};
    };
    void BeginPrediction();
    // Where the blocks of a macroblock go, from its first sample in their
    // plane, and their line steps: the same for every macroblock of the
    // picture with one dct_type.
    struct BlockLayout {
        ptrdiff_t offset[12];
        ptrdiff_t step[12];
    };
    // The picture's facts for writing macroblocks, prediction included:
    // before a slice's macroblocks (or a test's calls).
    void BeginReconstruction();
    // False when an area that stores its prediction could not be formed
    // (damaged vectors or motion types, a missing reference), so that some
    // samples keep what the output held.
    bool PredictMacroblock(int32_t x, int32_t y, int32_t macroblock_type, int32_t motion_type,
                           const int32_t* PMV, const int32_t* motion_vertical_field_select,
                           const int32_t* dmvector);

    // --- Members -------------------------------------------------------------
    const PictureParameters* parent;  // the picture being decoded
    const MacroblockClaims* claims;
    PredictionSetup prediction;
    BlockLayout block_layout[2] = {};  // frame DCT, field DCT
    bool writes_macroblocks = false;   // planes, blocks and geometry to write to
    int32_t inside_columns = 0;        // macroblock columns inside the planes
    int32_t inside_rows = 0;           // and rows (of the field in field pictures)
    // The address after the last one ReconstructMacroblock placed, and its
    // column and row: the next macroblock of a slice is found without a
    // division. INT64_MIN, which no address equals, before the slice's first.
    int64_t next_address = INT64_MIN;
    int32_t next_column = 0, next_row = 0;
    const uint8_t* next_byte = nullptr;  // next byte to load into the window
    uint32_t bit_window = 0;             // bit 31 is the next bit
    int32_t bit_count = 0;               // valid bits at the top of bit_window, 25..32
    int32_t fault_flag = 0;
    // The slice's place among the picture's slices, in stream order: where
    // two slices reach one macroblock, the earlier one's samples stay.
    uint32_t slice_ordinal = 0;
    int16_t* blocks[12] = {};  // 64 coefficients each, 64-byte aligned
    // Bit i set: block i may hold coefficients. Blocks outside dirty_blocks
    // are all zero and are not cleared again; reconstruction adds only the
    // coded_blocks of a non-intra macroblock (adding a zero block changes no
    // sample).
    uint32_t dirty_blocks = 0xFFF;
    uint32_t coded_blocks = 0xFFF;
    int32_t quantiser_scale = 0;

    // The window never loads bytes at or beyond data_end: it reads zeros
    // there instead and counts them, so a damaged slice ends within bounded
    // data as if a start code followed.
    const uint8_t* slice_start = nullptr;
    const uint8_t* data_end = nullptr;
    int32_t bytes_past_end = 0;

private:
    // While 24 or fewer bits are valid, whole bytes are appended. With four
    // bytes left before data_end this is one big-endian load, shifted and
    // masked to the bytes the per-byte rule would append (one to four);
    // nearer the end the bytes are taken one at a time.
    void Refill() {
        assert(next_byte >= slice_start && next_byte <= data_end);
        if (bit_count > 24) return;
        if (data_end - next_byte >= 4) {
            const int32_t bytes = (32 - bit_count) >> 3;
            const int32_t count = bit_count + 8 * bytes;  // 25 to 32
            bit_window |= (LoadBigEndian32(next_byte) >> bit_count) & (~0u << (32 - count));
            next_byte += bytes;
            bit_count = count;
            return;
        }
        RefillNearEnd();
    }
    void RefillNearEnd() {
        while (bit_count <= 24) {
            uint32_t byte = 0;
            if (next_byte < data_end)
                byte = *next_byte++;
            else if (bytes_past_end < (1 << 30))
                ++bytes_past_end;
            bit_window |= byte << (24 - bit_count);
            bit_count += 8;
        }
    }
};

#endif  // ZR_SLICE_SLICE_DECODER_H
