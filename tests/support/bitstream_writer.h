// SPDX-License-Identifier: BSD-2-Clause
// Test-support MPEG-1 / MPEG-2 video bitstream writer. It emits exactly the
// syntax a test asks for (headers, slices, macroblocks, blocks), including
// what no encoder available here produces: 4:4:4, D pictures, concealment
// vectors, every intra_dc_precision, both intra VLC tables, alternate scan,
// escapes of both kinds, late quantiser matrix extensions, q_scale_type 1,
// slice_vertical_position_extension, macroblock escapes and stuffing, skipped
// macroblocks and deliberately damaged slices.
//
// Its code tables are its own (written from the tables of Annex B of
// ISO/IEC 13818-2), never the decoder's, so that a shared mistake cannot hide.
//
// Besides the bytes the writer keeps the pictures the stream is meant to
// decode to (its "intended" reconstruction): inverse quantisation as in
// ISO/IEC 13818-2 7.4 / ISO/IEC 11172-2 2.4.4, a double-precision inverse DCT,
// and zero-vector prediction for skipped and non-motion-compensated P
// macroblocks. Blocks made only of a DC coefficient reconstruct exactly under
// any conforming inverse DCT, so such streams have one right answer.
#ifndef ZR_TESTS_SUPPORT_BITSTREAM_WRITER_H
#define ZR_TESTS_SUPPORT_BITSTREAM_WRITER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zrtest {

// Appends bits MSB first.
class BitWriter {
public:
    void Put(uint32_t value, int bits);
    // A code written as a string of '0' and '1' (spaces ignored).
    void PutCode(const char* code);
    void AlignZero();
    void StartCode(uint8_t code);  // aligns, then 00 00 01 code
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }
    size_t BitCount() const { return bytes_.size() * 8 - (bit_ ? 8 - bit_ : 0); }

private:
    std::vector<uint8_t> bytes_;
    int bit_ = 0;  // bits used in the last byte (0: last byte full or none)
};

using Matrix = std::array<uint8_t, 64>;  // in zigzag order, as transmitted

struct SequenceSpec {
    bool mpeg1 = false;
    int horizontal_size = 176;
    int vertical_size = 144;
    int chroma_format = 1;  // 1 4:2:0, 2 4:2:2, 3 4:4:4 (MPEG-2)
    bool progressive_sequence = true;
    int frame_rate_code = 3;
    int profile_and_level = 0x48;  // Main profile, Main level
    std::optional<Matrix> intra_quantiser_matrix;
    std::optional<Matrix> non_intra_quantiser_matrix;
};

struct QuantMatrixExtension {
    std::optional<Matrix> intra, non_intra, chroma_intra, chroma_non_intra;
};

enum PictureCodingType { kIPicture = 1, kPPicture = 2, kBPicture = 3, kDPicture = 4 };

struct PictureSpec {
    int picture_coding_type = kIPicture;
    int temporal_reference = 0;
    // [s][t]; 15 = unused. MPEG-1: forward_f_code and backward_f_code are
    // f_code[0][0] and f_code[1][0].
    int f_code[2][2] = {{15, 15}, {15, 15}};
    int intra_dc_precision = 0;
    int picture_structure = 3;
    bool top_field_first = false;
    bool frame_pred_frame_dct = true;
    bool concealment_motion_vectors = false;
    bool q_scale_type = false;
    bool intra_vlc_format = false;
    bool alternate_scan = false;
    bool progressive_frame = true;
    std::optional<QuantMatrixExtension> quant_matrix_extension;
    // User data written between the coding extension and the quantiser
    // matrix extension; the decoder must then not apply the matrices.
    bool user_data_before_quant_matrix = false;
};

struct Coefficient {
    int run;
    int level;  // signed, never 0
};

struct BlockSpec {
    // Intra: the quantised DC level (QFS[0], before DC prediction).
    int dc = 0;
    // Intra: the AC coefficients; non-intra: every coefficient from index 0.
    std::vector<Coefficient> coefficients;
    bool force_escape = false;  // write every coefficient with the escape code
};

struct MotionVectorSpec {
    int delta[2] = {0, 0};  // horizontal, vertical differential (coded value)
    int field_select = 0;   // field pictures: motion_vertical_field_select
};

enum class MacroblockKind {
    kIntra,
    kNoMotionCoded,  // P picture: coded residual, zero vector (macroblock_pattern only)
    kMotion,         // P or B picture: motion vectors (MotionSpec), residual if coded_block_pattern
};

// The motion of a kMotion macroblock. Vectors are the decoded values (in half
// samples; vertical in field lines for field vectors); the writer codes them
// as differences from its own motion vector predictors (ISO/IEC 13818-2 7.6.3).
struct MotionSpec {
    bool forward = false, backward = false;
    // frame_motion_type (frame pictures with frame_pred_frame_dct 0) or
    // field_motion_type (field pictures): 1 field, 2 frame (frame pictures)
    // or 16x8 (field pictures), 3 dual prime.
    int motion_type = 2;
    // clang-format off
    int vector[2][2][2] = {};        // [r][s][t]: r first/second vector, s forward/backward, t horizontal/vertical
    int field_select[2][2] = {};     // motion_vertical_field_select[r][s]
    int dmvector[2] = {};            // dual prime: -1, 0 or 1
    // clang-format on
};

struct MacroblockSpec {
    MacroblockKind kind = MacroblockKind::kIntra;
    int address_increment = 1;           // > 1 skips macroblocks (P/B pictures)
    int stuffing = 0;                    // MPEG-1 macroblock_stuffing codes first
    int quantiser_scale_code = -1;       // >= 0: macroblock_quant with this code
    bool dct_type = false;               // field DCT (frame pictures with frame_pred_frame_dct 0)
    std::vector<BlockSpec> blocks;       // intra: block_count; non-intra: coded blocks in order
    uint32_t coded_block_pattern = 0;    // non-intra: bit (block_count-1-i) set = block i coded
    MotionVectorSpec concealment;        // intra macroblocks with concealment_motion_vectors
    MotionSpec motion;                   // kMotion macroblocks
    bool damage_after_first_dc = false;  // write an invalid coefficient code there
};

// One decoded frame: full coded planes (multiples of 16), Y, Cb, Cr.
struct Frame {
    int width = 0, height = 0, chroma_width = 0, chroma_height = 0;
    std::vector<uint8_t> plane[3];
};

class MpegWriter {
public:
    explicit MpegWriter(const SequenceSpec& sequence);

    void SequenceHeader();  // with the sequence extension in MPEG-2
    void GroupOfPictures(bool closed_gop, bool broken_link = false);
    void UserData(const std::string& text);
    void Picture(const PictureSpec& picture);
    // Starts a slice at macroblock row mb_row, before macroblock column
    // mb_column (the first macroblock's increment is relative to it).
    void Slice(int mb_row, int quantiser_scale_code, int mb_column = 0);
    void Macroblock(const MacroblockSpec& mb);
    // Writes the rest of a picture: one slice per row of macroblocks, each
    // macroblock an intra macroblock whose blocks come from make_block.
    template <class F>
    void IntraPicture(int quantiser_scale_code, F make_block);
    void EndPicture();  // finishes the intended reconstruction of the picture
    void SequenceEnd();

    const std::vector<uint8_t>& Bytes() const { return bits_.Bytes(); }
    // Intended frames in display order (after SequenceEnd).
    // Empty when the stream has motion-compensated macroblocks, which the
    // intended reconstruction does not model.
    const std::vector<Frame>& Frames() const { return model_valid_ ? display_ : no_frames_; }
    // Stops modelling the intended frames (Frames() is then empty): the
    // double-precision inverse DCT is far too slow for benchmark-sized streams.
    void StopModel() { model_valid_ = false; }
    int BlockCount() const { return block_count_; }
    int MbWidth() const { return mb_width_; }
    int MbHeight() const { return mb_height_; }

private:
    void PutDcDifferential(int diff, bool chroma);
    void PutCoefficient(int run, int level, bool first_non_intra, bool table_one, bool escape);
    void PutMotionDelta(int delta, int f_code);
    void PutMotionVectors(const MotionSpec& m, int s);
    void ResetMotionPredictors();
    void PutBlock(int b, const BlockSpec& block, bool intra, int mb_x, int mb_y, bool dct_type,
                  bool damage);
    void ReconstructBlock(int b, const int16_t qfs[64], bool intra, int mb_x, int mb_y,
                          bool dct_type);
    void CopyReferenceMacroblock(int mb_x, int mb_y);
    void ResetDcPredictors();

    SequenceSpec seq_;
    PictureSpec pic_;
    BitWriter bits_;
    int mb_width_, mb_height_, block_count_;
    int mb_address_ = -1;  // address of the last macroblock written in the slice
    bool slice_first_ = false;
    int slice_start_column_ = 0;
    int quantiser_scale_code_ = 1;
    int dc_pred_[3] = {0, 0, 0};
    bool in_picture_ = false;
    Matrix intra_w_, non_intra_w_, chroma_intra_w_, chroma_non_intra_w_;  // raster order
    Frame current_, reference_, held_;
    bool have_held_ = false;
    bool first_field_done_ = false;  // a field picture waits for its second field
    int pmv_[2][2][2] = {};          // PMV[r][s][t]
    bool model_valid_ = true;
    std::vector<Frame> no_frames_;
    std::vector<Frame> display_;
};

// The (run, level) pairs that have their own code in Table B-14 (table_one
// false) or Table B-15 (true); every other pair needs the escape code.
std::vector<std::pair<int, int>> CodedRunLevelPairs(bool table_one);

// A DC-only intra block that reconstructs to the flat sample value `value`
// (MPEG-2 or MPEG-1, at the given intra_dc_precision).
BlockSpec FlatIntraBlock(int value, int intra_dc_precision);

template <class F>
void MpegWriter::IntraPicture(int quantiser_scale_code, F make_block) {
    for (int y = 0; y < mb_height_; ++y) {
        Slice(y, quantiser_scale_code);
        for (int x = 0; x < mb_width_; ++x) {
            MacroblockSpec mb;
            for (int b = 0; b < block_count_; ++b) mb.blocks.push_back(make_block(x, y, b));
            Macroblock(mb);
        }
    }
}

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_BITSTREAM_WRITER_H
