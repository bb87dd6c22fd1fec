// SPDX-License-Identifier: BSD-2-Clause
// Test-support MPEG bitstream writer: code tables, syntax writers and the
// intended reconstruction.
#include "support/bitstream_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

namespace zrtest {

// ---- bits -------------------------------------------------------------------

void BitWriter::Put(uint32_t value, int bits) {
    // Bits go out from the highest of the `bits` wanted down to bit 0. bit_ counts the bits
    // already used in the last byte, and 0 means the next bit opens a new byte. New bytes start as
    // zero, so only 1 bits need to be stored. With bits == 0 nothing is written, which the callers
    // with variable-length fields rely on.
    for (int i = bits - 1; i >= 0; --i) {
        if (bit_ == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> bit_);
        bit_ = (bit_ + 1) & 7;
    }
}

// Characters other than 0 and 1 are skipped, so the spaces that group the digits in the tables
// below cost nothing in the stream.
void BitWriter::PutCode(const char* code) {
    for (; *code; ++code) {
        if (*code == '0' || *code == '1') Put(uint32_t(*code - '0'), 1);
    }
}

// Forgetting the bit position is enough to pad: the unused low bits of the last byte are already
// zero, and the next Put opens a fresh byte. On a byte boundary this changes nothing.
void BitWriter::AlignZero() { bit_ = 0; }

// Start codes must begin on a byte boundary, so the previous unit is padded with zero bits first.
// After "101" the last byte is 0xA0 and the prefix 00 00 01 starts in the next one.
void BitWriter::StartCode(uint8_t code) {
    AlignZero();
    Put(0x000001, 24);
    Put(code, 8);
}

// ---- code tables (Annex B of ISO/IEC 13818-2) ---------------------------------

namespace {

// Table B-1, macroblock_address_increment 1..33.
// clang-format off
const char* const kAddressIncrement[34] = {
    nullptr,        "1",            "011",          "010",          "0011",
    "0010",         "0001 1",       "0001 0",       "0000 111",     "0000 110",
    "0000 1011",    "0000 1010",    "0000 1001",    "0000 1000",    "0000 0111",
    "0000 0110",    "0000 0101 11", "0000 0101 10", "0000 0101 01", "0000 0101 00",
    "0000 0100 11", "0000 0100 10", "0000 0100 011", "0000 0100 010", "0000 0100 001",
    "0000 0100 000", "0000 0011 111", "0000 0011 110", "0000 0011 101", "0000 0011 100",
    "0000 0011 011", "0000 0011 010", "0000 0011 001", "0000 0011 000"};
// clang-format on
const char* const kAddressEscape = "0000 0001 000";
// Defined by MPEG-1 but not by MPEG-2. A decoder discards it, so it may be repeated before the
// address increment without moving the macroblock.
const char* const kMacroblockStuffing = "0000 0001 111";

// Table B-9, coded_block_pattern 0..63 (0 is MPEG-2 only).
const char* const kCodedBlockPattern[64] = {
    "0000 0000 1", "0101 1",      "0100 1",    "0011 01",     "1101",      "0010 111",
    "0010 011",    "0001 1111",   "1100",      "0010 110",    "0010 010",  "0001 1110",
    "1001 1",      "0001 1011",   "0001 0111", "0001 0011",   "1011",      "0010 101",
    "0010 001",    "0001 1101",   "1000 1",    "0001 1001",   "0001 0101", "0001 0001",
    "0011 11",     "0000 1111",   "0000 1101", "0000 0001 1", "0111 1",    "0000 1011",
    "0000 0111",   "0000 0011 1", "1010",      "0010 100",    "0010 000",  "0001 1100",
    "0011 10",     "0000 1110",   "0000 1100", "0000 0001 0", "1000 0",    "0001 1000",
    "0001 0100",   "0001 0000",   "0111 0",    "0000 1010",   "0000 0110", "0000 0011 0",
    "1001 0",      "0001 1010",   "0001 0110", "0001 0010",   "0110 1",    "0000 1001",
    "0000 0101",   "0000 0010 1", "0110 0",    "0000 1000",   "0000 0100", "0000 0010 0",
    "111",         "0101 0",      "0100 0",    "0011 00"};

// Table B-10, motion_code magnitudes 0..16 (a sign bit follows non-zero codes).
// clang-format off
const char* const kMotionCode[17] = {
    "1",           "01",          "001",          "0001",         "0000 11",
    "0000 101",    "0000 100",    "0000 011",     "0000 0101 1",  "0000 0101 0",
    "0000 0100 1", "0000 0100 01", "0000 0100 00", "0000 0011 11", "0000 0011 10",
    "0000 0011 01", "0000 0011 00"};
// clang-format on

// Tables B-12 and B-13, dct_dc_size 0..11.
const char* const kDcSizeLuma[12] = {"100",     "00",       "01",        "101",
                                     "110",     "1110",     "11110",     "111110",
                                     "1111110", "11111110", "111111110", "111111111"};
// Both tables are indexed by the number of magnitude bits of the DC difference, so a difference
// may need at most 11 bits.
const char* const kDcSizeChroma[12] = {"00",       "01",        "10",         "110",
                                       "1110",     "11110",     "111110",     "1111110",
                                       "11111110", "111111110", "1111111110", "1111111111"};

// One row of a coefficient table: `run` zero coefficients followed by one of magnitude `level`.
// The sign is written apart, which is why negative levels have no rows.
struct RunLevelCode {
    int run, level;
    const char* code;  // without the sign bit
};

// Table B-14 (DCT coefficients table zero); (0,1) is "11" except as the first
// coefficient of a non-intra block, where it is "1".
// clang-format off
const RunLevelCode kTableZero[] = {
    {0, 1, "11"}, {1, 1, "011"}, {0, 2, "0100"}, {2, 1, "0101"}, {0, 3, "0010 1"},
    {3, 1, "0011 1"}, {4, 1, "0011 0"}, {1, 2, "0001 10"}, {5, 1, "0001 11"},
    {6, 1, "0001 01"}, {7, 1, "0001 00"}, {0, 4, "0000 110"}, {2, 2, "0000 100"},
    {8, 1, "0000 111"}, {9, 1, "0000 101"}, {0, 5, "0010 0110"}, {0, 6, "0010 0001"},
    {1, 3, "0010 0101"}, {3, 2, "0010 0100"}, {10, 1, "0010 0111"}, {11, 1, "0010 0011"},
    {12, 1, "0010 0010"}, {13, 1, "0010 0000"}, {0, 7, "0000 0010 10"},
    {1, 4, "0000 0011 00"}, {2, 3, "0000 0010 11"}, {4, 2, "0000 0011 11"},
    {5, 2, "0000 0010 01"}, {14, 1, "0000 0011 10"}, {15, 1, "0000 0011 01"},
    {16, 1, "0000 0010 00"}, {0, 8, "0000 0001 1101"}, {0, 9, "0000 0001 1000"},
    {0, 10, "0000 0001 0011"}, {0, 11, "0000 0001 0000"}, {1, 5, "0000 0001 1011"},
    {2, 4, "0000 0001 0100"}, {3, 3, "0000 0001 1100"}, {4, 3, "0000 0001 0010"},
    {6, 2, "0000 0001 1110"}, {7, 2, "0000 0001 0101"}, {8, 2, "0000 0001 0001"},
    {17, 1, "0000 0001 1111"}, {18, 1, "0000 0001 1010"}, {19, 1, "0000 0001 1001"},
    {20, 1, "0000 0001 0111"}, {21, 1, "0000 0001 0110"}, {0, 12, "0000 0000 1101 0"},
    {0, 13, "0000 0000 1100 1"}, {0, 14, "0000 0000 1100 0"}, {0, 15, "0000 0000 1011 1"},
    {1, 6, "0000 0000 1011 0"}, {1, 7, "0000 0000 1010 1"}, {2, 5, "0000 0000 1010 0"},
    {3, 4, "0000 0000 1001 1"}, {5, 3, "0000 0000 1001 0"}, {9, 2, "0000 0000 1000 1"},
    {10, 2, "0000 0000 1000 0"}, {22, 1, "0000 0000 1111 1"}, {23, 1, "0000 0000 1111 0"},
    {24, 1, "0000 0000 1110 1"}, {25, 1, "0000 0000 1110 0"}, {26, 1, "0000 0000 1101 1"},
    {0, 16, "0000 0000 0111 11"}, {0, 17, "0000 0000 0111 10"},
    {0, 18, "0000 0000 0111 01"}, {0, 19, "0000 0000 0111 00"},
    {0, 20, "0000 0000 0110 11"}, {0, 21, "0000 0000 0110 10"},
    {0, 22, "0000 0000 0110 01"}, {0, 23, "0000 0000 0110 00"},
    {0, 24, "0000 0000 0101 11"}, {0, 25, "0000 0000 0101 10"},
    {0, 26, "0000 0000 0101 01"}, {0, 27, "0000 0000 0101 00"},
    {0, 28, "0000 0000 0100 11"}, {0, 29, "0000 0000 0100 10"},
    {0, 30, "0000 0000 0100 01"}, {0, 31, "0000 0000 0100 00"},
    {0, 32, "0000 0000 0011 000"}, {0, 33, "0000 0000 0010 111"},
    {0, 34, "0000 0000 0010 110"}, {0, 35, "0000 0000 0010 101"},
    {0, 36, "0000 0000 0010 100"}, {0, 37, "0000 0000 0010 011"},
    {0, 38, "0000 0000 0010 010"}, {0, 39, "0000 0000 0010 001"},
    {0, 40, "0000 0000 0010 000"}, {1, 8, "0000 0000 0011 111"},
    {1, 9, "0000 0000 0011 110"}, {1, 10, "0000 0000 0011 101"},
    {1, 11, "0000 0000 0011 100"}, {1, 12, "0000 0000 0011 011"},
    {1, 13, "0000 0000 0011 010"}, {1, 14, "0000 0000 0011 001"},
    {1, 15, "0000 0000 0001 0011"}, {1, 16, "0000 0000 0001 0010"},
    {1, 17, "0000 0000 0001 0001"}, {1, 18, "0000 0000 0001 0000"},
    {6, 3, "0000 0000 0001 0100"}, {11, 2, "0000 0000 0001 1010"},
    {12, 2, "0000 0000 0001 1001"}, {13, 2, "0000 0000 0001 1000"},
    {14, 2, "0000 0000 0001 0111"}, {15, 2, "0000 0000 0001 0110"},
    {16, 2, "0000 0000 0001 0101"}, {27, 1, "0000 0000 0001 1111"},
    {28, 1, "0000 0000 0001 1110"}, {29, 1, "0000 0000 0001 1101"},
    {30, 1, "0000 0000 0001 1100"}, {31, 1, "0000 0000 0001 1011"}};
// clang-format on

// Table B-15 (DCT coefficients table one), codes shorter than 12 bits; the
// longer ones are those of Table B-14 except for the pairs listed here.
const RunLevelCode kTableOneShort[] = {
    {0, 1, "10"},           {1, 1, "010"},          {0, 2, "110"},           {2, 1, "0010 1"},
    {0, 3, "0111"},         {3, 1, "0011 1"},       {4, 1, "0001 10"},       {1, 2, "0011 0"},
    {5, 1, "0001 11"},      {6, 1, "0000 110"},     {7, 1, "0000 100"},      {0, 4, "1110 0"},
    {2, 2, "0000 111"},     {8, 1, "0000 101"},     {9, 1, "1111 000"},      {0, 5, "1110 1"},
    {0, 6, "0001 01"},      {1, 3, "1111 001"},     {3, 2, "0010 0110"},     {10, 1, "1111 010"},
    {11, 1, "0010 0001"},   {12, 1, "0010 0101"},   {13, 1, "0010 0100"},    {0, 7, "0001 00"},
    {1, 4, "0010 0111"},    {2, 3, "1111 1100"},    {4, 2, "1111 1101"},     {5, 2, "0000 0010 0"},
    {14, 1, "0000 0010 1"}, {15, 1, "0000 0011 1"}, {16, 1, "0000 0011 01"}, {0, 8, "1111 011"},
    {0, 9, "1111 100"},     {0, 10, "0010 0011"},   {0, 11, "0010 0010"},    {1, 5, "0010 0000"},
    {2, 4, "0000 0011 00"}, {0, 12, "1111 1010"},   {0, 13, "1111 1011"},    {0, 14, "1111 1110"},
    {0, 15, "1111 1111"}};

using CodeMap = std::map<std::pair<int, int>, const char*>;

// Built on first use and shared afterwards. The key is (run, magnitude), so callers look up the
// absolute level.
const CodeMap& TableZero() {
    static const CodeMap map = [] {
        CodeMap m;
        for (const RunLevelCode& c : kTableZero) m[{c.run, c.level}] = c.code;
        return m;
    }();
    return map;
}

// The order of the two loops matters. The long codes of table zero go in first, then the short
// list overwrites the pairs that have another code here: (0,12) first gets its 13-bit code and
// then "1111 1010".
const CodeMap& TableOne() {
    static const CodeMap map = [] {
        CodeMap m;
        for (const RunLevelCode& c : kTableZero) {
            // The length is that of the text with its spaces: 12 digits in groups of four make 14
            // characters, while a 10-bit code makes 12 and is left out. Regrouping the digits in
            // kTableZero would break this test.
            if (std::string(c.code).size() >= 14) m[{c.run, c.level}] = c.code;  // 12+ bits
        }
        for (const RunLevelCode& c : kTableOneShort) m[{c.run, c.level}] = c.code;
        return m;
    }();
    return map;
}

// Prefix for a pair written with an explicit run and level. PutCoefficient uses it when the table
// has no code for the pair or when the caller asks for it.
const char* const kEscape = "0000 01";

// Zigzag (Figure 7-2) and alternate (Figure 7-3) scans: raster index by scan position.
const std::array<uint8_t, 64>& Zigzag() {
    // Walks the 15 anti-diagonals u + v = d and drops positions outside the 8x8 block, which the
    // diagonals from d = 8 on would otherwise include. The scan starts 0, 1, 8, 16, 9, 2: d = 1
    // goes down-left, d = 2 up-right.
    static const std::array<uint8_t, 64> scan = [] {
        std::array<uint8_t, 64> s{};
        int i = 0;
        for (int d = 0; d < 15; ++d) {
            for (int k = 0; k <= d; ++k) {
                int v = (d & 1) ? k : d - k;  // odd diagonals run down-left
                int u = d - v;
                if (u < 8 && v < 8) s[i++] = uint8_t(8 * v + u);
            }
        }
        return s;
    }();
    return scan;
}

// Like Zigzag(), this maps scan position to raster index (8 * row + column). It applies to
// coefficients only; quantiser matrices keep the zigzag order whatever the picture's scan.
const uint8_t kAlternate[64] = {0,  8,  16, 24, 1, 9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                41, 33, 26, 18, 3, 11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                51, 59, 20, 28, 5, 13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

// Default intra matrix in raster order (ISO/IEC 13818-2 6.3.11).
const uint8_t kDefaultIntra[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                   19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                   22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                   26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Indexed by the 5-bit quantiser_scale_code when q_scale_type is set. Code 10 gives 12 here,
// against 20 on the linear scale.
const uint8_t kNonLinearScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10, 12,
                                     14, 16, 18, 20, 22, 24, 28, 32, 36,  40, 44,
                                     48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// Matrices are specified and transmitted in zigzag order, but the reconstruction looks weights up
// by raster index, so the stored copies are converted here.
Matrix ToRaster(const Matrix& zigzag) {
    Matrix m{};
    for (int i = 0; i < 64; ++i) m[Zigzag()[i]] = zigzag[i];
    return m;
}

// Takes the matrix in zigzag order, as the stream carries it. Passing one that went through
// ToRaster would scramble the weights a decoder reads.
void PutMatrix(BitWriter& bits, const Matrix& zigzag) {
    for (uint8_t v : zigzag) bits.Put(v, 8);
}

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// ---- syntax -----------------------------------------------------------------

MpegWriter::MpegWriter(const SequenceSpec& sequence) : seq_(sequence) {
    mb_width_ = (seq_.horizontal_size + 15) / 16;
    // An interlaced MPEG-2 sequence needs an even number of macroblock rows so that each field has
    // whole ones, so the height is rounded up to 32 lines. A height of 240 gives 15 rows when
    // progressive, but (240 + 31) / 32 * 2 = 16 rows when interlaced.
    int rows = seq_.progressive_sequence || seq_.mpeg1 ? 16 : 32;
    mb_height_ = (seq_.vertical_size + rows - 1) / rows * (rows / 16);
    // Four luma blocks plus 2, 4 or 8 chroma blocks for 4:2:0, 4:2:2 and 4:4:4. MPEG-1 has 4:2:0
    // only.
    block_count_ = seq_.chroma_format == 1 || seq_.mpeg1 ? 6 : seq_.chroma_format == 2 ? 8 : 12;
    Frame f;
    f.width = mb_width_ * 16;
    f.height = mb_height_ * 16;
    f.chroma_width = seq_.chroma_format == 3 ? f.width : f.width / 2;
    f.chroma_height = seq_.chroma_format == 1 || seq_.mpeg1 ? f.height / 2 : f.height;
    // Both frames start black (luma 0, chroma 128), so macroblocks copied before any picture was
    // completed have defined samples. The planes cover whole macroblocks and can be larger than
    // the visible picture.
    f.plane[0].assign(size_t(f.width) * f.height, 0);
    f.plane[1].assign(size_t(f.chroma_width) * f.chroma_height, 128);
    f.plane[2] = f.plane[1];
    current_ = reference_ = f;
}

void MpegWriter::SequenceHeader() {
    bits_.StartCode(0xB3);
    // Only the low 12 bits of each size fit here. For MPEG-2 the two bits above them follow in the
    // sequence extension below.
    bits_.Put(seq_.horizontal_size & 0xFFF, 12);
    bits_.Put(seq_.vertical_size & 0xFFF, 12);
    bits_.Put(1, 4);  // aspect_ratio_information: square samples
    bits_.Put(seq_.frame_rate_code, 4);
    bits_.Put(0x3FFFF, 18);                // bit_rate_value (variable)
    bits_.Put(1, 1);                       // marker_bit
    bits_.Put(seq_.mpeg1 ? 20 : 112, 10);  // vbv_buffer_size_value
    bits_.Put(0, 1);                       // constrained_parameters_flag
    // The model's weights change together with what is written. A sequence header without matrices
    // puts the defaults back, so a repeated header also undoes matrices loaded by an earlier quant
    // matrix extension.
    intra_w_ = seq_.intra_quantiser_matrix ? ToRaster(*seq_.intra_quantiser_matrix) : [] {
        Matrix m;
        std::copy(kDefaultIntra, kDefaultIntra + 64, m.begin());
        return m;
    }();
    non_intra_w_.fill(16);
    if (seq_.non_intra_quantiser_matrix) non_intra_w_ = ToRaster(*seq_.non_intra_quantiser_matrix);
    // Matrices from the sequence header serve luma and chroma alike. The two can differ only after
    // a quant matrix extension in a 4:2:2 or 4:4:4 sequence.
    chroma_intra_w_ = intra_w_;
    chroma_non_intra_w_ = non_intra_w_;
    bits_.Put(seq_.intra_quantiser_matrix.has_value(), 1);
    if (seq_.intra_quantiser_matrix) PutMatrix(bits_, *seq_.intra_quantiser_matrix);
    bits_.Put(seq_.non_intra_quantiser_matrix.has_value(), 1);
    if (seq_.non_intra_quantiser_matrix) PutMatrix(bits_, *seq_.non_intra_quantiser_matrix);
    // Without a sequence extension a decoder takes the stream for MPEG-1, so the header has to end
    // here.
    if (seq_.mpeg1) return;
    bits_.StartCode(0xB5);
    bits_.Put(1, 4);  // sequence extension
    bits_.Put(seq_.profile_and_level, 8);
    bits_.Put(seq_.progressive_sequence, 1);
    bits_.Put(seq_.chroma_format, 2);
    bits_.Put(seq_.horizontal_size >> 12, 2);
    bits_.Put(seq_.vertical_size >> 12, 2);
    bits_.Put(0, 12);  // bit_rate_extension
    bits_.Put(1, 1);   // marker_bit
    bits_.Put(0, 8);   // vbv_buffer_size_extension
    bits_.Put(0, 1);   // low_delay
    bits_.Put(0, 2);   // frame_rate_extension_n
    bits_.Put(0, 5);   // frame_rate_extension_d
}

void MpegWriter::GroupOfPictures(bool closed_gop, bool broken_link) {
    bits_.StartCode(0xB8);
    bits_.Put(0, 1);  // drop_frame_flag
    bits_.Put(0, 5);  // hours
    bits_.Put(0, 6);  // minutes
    bits_.Put(1, 1);  // marker_bit
    bits_.Put(0, 6);  // seconds
    bits_.Put(0, 6);  // pictures
    bits_.Put(closed_gop, 1);
    bits_.Put(broken_link, 1);
}

void MpegWriter::UserData(const std::string& text) {
    bits_.StartCode(0xB2);
    for (char c : text) bits_.Put(uint8_t(c), 8);
}

void MpegWriter::Picture(const PictureSpec& picture) {
    // Completing the previous picture writes no bits; it only files the modelled frame. It must
    // happen before pic_ is replaced, because EndPicture reads the old picture's type and
    // structure.
    if (in_picture_) EndPicture();
    pic_ = picture;
    in_picture_ = true;
    bits_.StartCode(0x00);
    bits_.Put(pic_.temporal_reference & 0x3FF, 10);
    bits_.Put(pic_.picture_coding_type, 3);
    bits_.Put(0xFFFF, 16);  // vbv_delay
    if (pic_.picture_coding_type == kPPicture || pic_.picture_coding_type == kBPicture) {
        bits_.Put(0, 1);                                   // full_pel_forward_vector
        // MPEG-2 carries the real f_codes in the picture coding extension, and this older field
        // must then hold 7 (all ones).
        bits_.Put(seq_.mpeg1 ? pic_.f_code[0][0] : 7, 3);  // forward_f_code
    }
    if (pic_.picture_coding_type == kBPicture) {
        bits_.Put(0, 1);                                   // full_pel_backward_vector
        bits_.Put(seq_.mpeg1 ? pic_.f_code[1][0] : 7, 3);  // backward_f_code
    }
    bits_.Put(0, 1);  // extra_bit_picture
    if (!seq_.mpeg1) {
        bits_.StartCode(0xB5);
        bits_.Put(8, 4);  // picture coding extension
        // Order in the stream: forward horizontal, forward vertical, backward horizontal, backward
        // vertical, 4 bits each.
        for (auto& s : pic_.f_code)
            for (int t : s) bits_.Put(t, 4);
        bits_.Put(pic_.intra_dc_precision, 2);
        bits_.Put(pic_.picture_structure, 2);
        bits_.Put(pic_.top_field_first, 1);
        bits_.Put(pic_.frame_pred_frame_dct, 1);
        bits_.Put(pic_.concealment_motion_vectors, 1);
        bits_.Put(pic_.q_scale_type, 1);
        bits_.Put(pic_.intra_vlc_format, 1);
        bits_.Put(pic_.alternate_scan, 1);
        bits_.Put(0, 1);                                                     // repeat_first_field
        // In 4:2:0 this flag must equal progressive_frame; in the other chroma formats it must be
        // 0.
        bits_.Put(seq_.chroma_format == 1 ? pic_.progressive_frame : 0, 1);  // chroma_420_type
        bits_.Put(pic_.progressive_frame, 1);
        bits_.Put(0, 1);  // composite_display_flag
        if (pic_.user_data_before_quant_matrix) UserData("matrices follow");
        if (const auto& q = pic_.quant_matrix_extension) {
            bits_.StartCode(0xB5);
            bits_.Put(3, 4);  // quant matrix extension
            // Each matrix has its own load flag, and the order of the four is fixed by the syntax.
            for (const std::optional<Matrix>* m :
                 {&q->intra, &q->non_intra, &q->chroma_intra, &q->chroma_non_intra}) {
                bits_.Put(m->has_value(), 1);
                if (*m) PutMatrix(bits_, **m);
            }
            // When user data came first, the extension is still written but the model keeps its
            // old weights: the intended pictures are those of a decoder that ignores matrices in
            // that place.
            if (!pic_.user_data_before_quant_matrix) {
                // A luma matrix also replaces the chroma one, so an explicit chroma matrix has to
                // be applied afterwards. In 4:2:0 the chroma matrices are written but have no
                // effect on the model.
                if (q->intra) intra_w_ = chroma_intra_w_ = ToRaster(*q->intra);
                if (q->non_intra) non_intra_w_ = chroma_non_intra_w_ = ToRaster(*q->non_intra);
                if (seq_.chroma_format != 1 && q->chroma_intra)
                    chroma_intra_w_ = ToRaster(*q->chroma_intra);
                if (seq_.chroma_format != 1 && q->chroma_non_intra)
                    chroma_non_intra_w_ = ToRaster(*q->chroma_non_intra);
            }
        }
    }
}

void MpegWriter::ResetDcPredictors() {
    // The reset value stands for mid-grey at the current DC precision: 128 at precision 0, 512 at
    // precision 2, 1024 at precision 3.
    int reset = seq_.mpeg1 ? 128 : 1 << (7 + pic_.intra_dc_precision);
    dc_pred_[0] = dc_pred_[1] = dc_pred_[2] = reset;
}

void MpegWriter::Slice(int mb_row, int quantiser_scale_code, int mb_column) {
    // Slice start codes cannot number all rows of taller pictures, so the row is split: row 130 is
    // written as start code value 3 (130 & 127 = 2, plus 1) with extension 1.
    if (seq_.vertical_size > 2800) {
        bits_.StartCode(uint8_t((mb_row & 127) + 1));
        bits_.Put(mb_row >> 7, 3);  // slice_vertical_position_extension
    } else {
        bits_.StartCode(uint8_t(mb_row + 1));
    }
    bits_.Put(quantiser_scale_code, 5);
    bits_.Put(0, 1);  // extra_bit_slice
    quantiser_scale_code_ = quantiser_scale_code;
    // Points one macroblock before the slice's first, so that a first macroblock with
    // address_increment 1 lands on mb_column. slice_start_column_ is kept because the coded
    // increment counts from the left edge of the row.
    mb_address_ = mb_row * mb_width_ + mb_column - 1;
    slice_first_ = true;
    slice_start_column_ = mb_column;
    // Nothing is predicted across slices: DC and motion predictors restart, so that each slice can
    // be decoded without the one before it.
    ResetDcPredictors();
    ResetMotionPredictors();
}

void MpegWriter::ResetMotionPredictors() {
    for (auto& r : pmv_)
        for (auto& st : r) st[0] = st[1] = 0;
}

// motion_vectors(s): the vectors of one direction, each coded as its
// difference from the predictor, reduced into the range of f_code.
void MpegWriter::PutMotionVectors(const MotionSpec& m, int s) {
    // The meaning of motion_type depends on the structure. In a frame picture 1 is two field
    // vectors, 2 one frame vector, 3 dual prime; in a field picture 1 is one field vector, 2 two
    // 16x8 vectors, 3 dual prime.
    const bool frame_picture = pic_.picture_structure == 3;
    int count = 1;
    bool field_format = !frame_picture;
    if (frame_picture && m.motion_type == 1) count = 2;
    if (!frame_picture && m.motion_type == 2) count = 2;
    if (frame_picture && m.motion_type != 2) field_format = true;
    const bool dmv = m.motion_type == 3;
    // Here the stream has no motion_type field, so the decoder assumes a single frame vector. The
    // spec's motion_type must not influence the syntax.
    if (seq_.mpeg1 || (frame_picture && pic_.frame_pred_frame_dct)) {
        count = 1;
        field_format = false;
    }
    // In frame pictures the vertical predictor of field vectors is kept in
    // frame units: halved to predict, doubled when stored.
    const bool halve = frame_picture && field_format;
    for (int r = 0; r < count; ++r) {
        if (field_format && !dmv) bits_.Put(m.field_select[r][s], 1);
        for (int t = 0; t < 2; ++t) {
            const int f_code = seq_.mpeg1 ? pic_.f_code[s][0] : pic_.f_code[s][t];
            // Vectors lie in -16f to 16f - 1, and the decoder wraps its sum by 32f. With f = 1,
            // predictor 15 and vector -10, the difference -25 is sent as 7; the decoder gets 22
            // and wraps it back to -10.
            const int f = 1 << (f_code - 1);
            int pred = pmv_[r][s][t];
            if (t == 1 && halve) pred >>= 1;
            int delta = m.vector[r][s][t] - pred;
            if (delta < -16 * f) delta += 32 * f;
            if (delta > 16 * f - 1) delta -= 32 * f;
            PutMotionDelta(delta, f_code);
            if (dmv) bits_.PutCode(m.dmvector[t] == 0 ? "0" : m.dmvector[t] > 0 ? "10" : "11");
            // Stores the vector itself, not the difference, since that is what the decoder
            // predicts the next one from. A vertical field vector of 5 is kept as 10 in frame
            // units.
            pmv_[r][s][t] = (t == 1 && halve) ? m.vector[r][s][t] * 2 : m.vector[r][s][t];
        }
    }
    // With a single vector, both predictor slots take its value, so that a later macroblock with
    // two vectors predicts its second one as the decoder does.
    if (count == 1) {
        pmv_[1][s][0] = pmv_[0][s][0];
        pmv_[1][s][1] = pmv_[0][s][1];
    }
}

// `delta` must already lie in -16f to 16f - 1, otherwise the code index leaves the table. Example
// with f_code 2 and delta -7: magnitude 6, code (6 >> 1) + 1 = 4, sign bit 1, then the low bit 0
// of the magnitude.
void MpegWriter::PutMotionDelta(int delta, int f_code) {
    int r_size = f_code - 1;
    if (delta == 0) {
        bits_.PutCode(kMotionCode[0]);
        return;
    }
    int magnitude = std::abs(delta) - 1;
    int code = (magnitude >> r_size) + 1;
    bits_.PutCode(kMotionCode[code]);
    bits_.Put(delta < 0, 1);
    if (r_size > 0) bits_.Put(uint32_t(magnitude & ((1 << r_size) - 1)), r_size);
}

void MpegWriter::Macroblock(const MacroblockSpec& mb) {
    const bool intra = mb.kind == MacroblockKind::kIntra;
    const bool motion = mb.kind == MacroblockKind::kMotion;
    const bool frame_picture = pic_.picture_structure == 3;
    // The writer does not form motion-compensated predictions, so from the first such macroblock
    // on it stops modelling pictures. The stream itself is still written in full.
    if (motion) model_valid_ = false;
    for (int i = 0; i < mb.stuffing; ++i) bits_.PutCode(kMacroblockStuffing);
    // The first increment of a slice counts from the row's left edge, so the start column is added
    // to what is coded. mb_address_ already includes that column and advances by the bare
    // increment.
    int increment = mb.address_increment + (slice_first_ ? slice_start_column_ : 0);
    int skipped_from = mb_address_ + 1;
    mb_address_ += mb.address_increment;
    int written = increment;
    // The table ends at 33, and each escape adds 33: an increment of 70 is two escapes and then
    // the code for 4.
    while (written > 33) {
        bits_.PutCode(kAddressEscape);
        written -= 33;
    }
    bits_.PutCode(kAddressIncrement[written]);
    // Macroblocks before the first one of a slice are not skipped, just not part of it, so they
    // are neither copied nor a reason to reset predictors.
    if (!slice_first_) {
        for (int a = skipped_from; a < mb_address_; ++a) {
            CopyReferenceMacroblock(a % mb_width_, a / mb_width_);  // skipped (P pictures)
        }
        // Skipped macroblocks reset the DC predictors. They reset the motion predictors in P
        // pictures only; in B pictures the decoder keeps using the previous vectors.
        if (mb_address_ > skipped_from) {
            ResetDcPredictors();
            if (pic_.picture_coding_type == kPPicture) ResetMotionPredictors();
        }
    }
    slice_first_ = false;
    // A negative quantiser_scale_code means the macroblock keeps the scale in force, set by the
    // slice header or an earlier macroblock.
    const bool quant = mb.quantiser_scale_code >= 0;
    // macroblock_type (Tables B-2, B-3, B-4)
    switch (pic_.picture_coding_type) {
    case kIPicture: bits_.PutCode(quant ? "01" : "1"); break;
    case kDPicture: bits_.PutCode("1"); break;
    case kPPicture:
        // clang-format off
        if (intra) bits_.PutCode(quant ? "0000 01" : "0001 1");
        else if (!motion) bits_.PutCode(quant ? "0000 1" : "01");
        else if (mb.coded_block_pattern) bits_.PutCode(quant ? "0001 0" : "1");
        else if (!quant) bits_.PutCode("001");
        else throw std::logic_error("P: macroblock_quant needs a coded block pattern");
        // clang-format on
        break;
    default: {  // B picture
        const bool f = mb.motion.forward, b = mb.motion.backward,
                   coded = mb.coded_block_pattern != 0;
        // clang-format off
        if (intra) bits_.PutCode(quant ? "0000 01" : "0001 1");
        else if (!motion || (!f && !b)) throw std::logic_error("B: a macroblock needs a direction");
        else if (quant && !coded) throw std::logic_error("B: macroblock_quant needs a coded block pattern");
        else if (f && b) bits_.PutCode(quant ? "0001 0" : coded ? "11" : "10");
        else if (f) bits_.PutCode(quant ? "0000 11" : coded ? "0011" : "0010");
        else bits_.PutCode(quant ? "0000 10" : coded ? "011" : "010");
        // clang-format on
        break;
    }
    }
    if (motion && !seq_.mpeg1 && (!frame_picture || !pic_.frame_pred_frame_dct))
        bits_.Put(mb.motion.motion_type, 2);  // frame_motion_type / field_motion_type
    // A P macroblock without motion is coded with a type that promises a pattern, so the pattern
    // is written even if it is 0. With motion, a zero pattern selects a type that has none.
    const bool pattern = !intra && (!motion || mb.coded_block_pattern != 0);
    if (!seq_.mpeg1 && frame_picture && !pic_.frame_pred_frame_dct && (intra || pattern))
        bits_.Put(mb.dct_type, 1);
    if (quant) {
        // The new scale must be stored before the blocks are written, because the reconstruction
        // reads it. It stays in force for the macroblocks that follow.
        bits_.Put(mb.quantiser_scale_code, 5);
        quantiser_scale_code_ = mb.quantiser_scale_code;
    }
    if (intra && pic_.concealment_motion_vectors && !seq_.mpeg1) {
        if (!frame_picture) bits_.Put(mb.concealment.field_select, 1);
        for (int t = 0; t < 2; ++t) {
            PutMotionDelta(mb.concealment.delta[t], pic_.f_code[0][t]);
            // The spec gives the difference rather than the vector, so the predictor is found as a
            // decoder would: add, then wrap into the range of f_code. The second slot follows the
            // first.
            const int f = 1 << (pic_.f_code[0][t] - 1);
            int v = pmv_[0][0][t] + mb.concealment.delta[t];
            if (v < -16 * f) v += 32 * f;
            if (v > 16 * f - 1) v -= 32 * f;
            pmv_[0][0][t] = pmv_[1][0][t] = v;
        }
        bits_.Put(1, 1);  // marker_bit
    } else if (intra) {
        // Intra macroblocks without concealment vectors break the chain of motion prediction.
        ResetMotionPredictors();
    }
    if (motion && mb.motion.forward) PutMotionVectors(mb.motion, 0);
    if (motion && mb.motion.backward) PutMotionVectors(mb.motion, 1);
    if (!intra && !motion && pic_.picture_coding_type == kPPicture) ResetMotionPredictors();
    // The DC predictors carry over only between intra macroblocks, so a non-intra one restarts
    // them.
    if (!intra) ResetDcPredictors();
    int mb_x = mb_address_ % mb_width_, mb_y = mb_address_ / mb_width_;
    if (pattern) {
        // The table covers the first six blocks; those beyond follow as plain bits, 2 in 4:2:2 and
        // 6 in 4:4:4. In 4:2:2 the pattern 0x05 is therefore written as the code for 1 (5 >> 2)
        // and then the bits 01.
        int extra = block_count_ - 6;
        bits_.PutCode(kCodedBlockPattern[mb.coded_block_pattern >> extra]);
        if (extra) bits_.Put(mb.coded_block_pattern & ((1u << extra) - 1), extra);
        // The prediction must be in place before the loop below, because PutBlock adds the
        // residual to the samples already there.
        if (!motion) CopyReferenceMacroblock(mb_x, mb_y);
    }
    size_t next = 0;
    for (int b = 0; b < block_count_; ++b) {
        // The highest pattern bit belongs to block 0. Intra macroblocks code all their blocks and
        // have no pattern here.
        bool coded = intra || (pattern && ((mb.coded_block_pattern >> (block_count_ - 1 - b)) & 1));
        if (!coded) continue;
        // mb.blocks lists the coded blocks only, in block order, not one entry per block position.
        // Too few entries make at() throw.
        const BlockSpec& block = mb.blocks.at(next++);
        PutBlock(b, block, intra, mb_x, mb_y, mb.dct_type, mb.damage_after_first_dc && b == 0);
        // The invalid code ends the useful part of this macroblock, so its remaining blocks are
        // left out.
        if (mb.damage_after_first_dc && b == 0) return;
    }
    if (pic_.picture_coding_type == kDPicture) bits_.Put(1, 1);  // end_of_macroblock
}

void MpegWriter::PutDcDifferential(int diff, bool chroma) {
    int size = 0;
    // Counts the bits of the magnitude. A negative difference is sent offset by 2^size - 1: -5 has
    // size 3 and is sent as -5 + 7 = 2, or 010, while +5 is 101. The leading bit thus tells the
    // sign.
    for (int m = std::abs(diff); m; m >>= 1) ++size;
    bits_.PutCode(chroma ? kDcSizeChroma[size] : kDcSizeLuma[size]);
    if (size) bits_.Put(uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
}

void MpegWriter::PutCoefficient(int run, int level, bool first_non_intra, bool table_one,
                                bool escape) {
    if (!escape) {
        // A non-intra block cannot start with end_of_block, so the decoder accepts the shorter "1"
        // for this pair. Later in the block "10" means end_of_block and the pair needs "11".
        if (first_non_intra && run == 0 && std::abs(level) == 1) {
            bits_.PutCode("1");
            bits_.Put(level < 0, 1);
            return;
        }
        const CodeMap& map = table_one ? TableOne() : TableZero();
        auto it = map.find({run, std::abs(level)});
        if (it != map.end()) {
            bits_.PutCode(it->second);
            bits_.Put(level < 0, 1);
            return;
        }
    }
    // Escape form: 6 bits of run, then the level in two's complement, so no sign bit follows.
    // MPEG-2 uses 12 bits for the level.
    bits_.PutCode(kEscape);
    bits_.Put(run, 6);
    if (!seq_.mpeg1) {
        bits_.Put(uint32_t(level) & 0xFFF, 12);
    } else if (level >= -127 && level <= 127) {
        bits_.Put(uint32_t(level) & 0xFF, 8);
    } else if (level > 0) {
        // In MPEG-1 an 8-bit level of 0x00 or 0x80 announces a second byte for magnitudes up to
        // 255. Level 200 is 00 C8; level -200 is 80 38 (-200 + 256 = 56).
        bits_.Put(0x00, 8);
        bits_.Put(uint32_t(level), 8);
    } else {
        bits_.Put(0x80, 8);
        bits_.Put(uint32_t(level + 256), 8);
    }
}

void MpegWriter::PutBlock(int b, const BlockSpec& block, bool intra, int mb_x, int mb_y,
                          bool dct_type, bool damage) {
    // Coefficients by scan position, as a decoder would collect them; n is the next position to
    // fill.
    int16_t qfs[64] = {};
    int n = 0;
    // Component: blocks 0 to 3 are luma, then even numbers are Cb and odd ones Cr, in all chroma
    // formats.
    const int cc = b < 4 ? 0 : 1 + (b & 1);
    const bool table_one = intra && pic_.intra_vlc_format && !seq_.mpeg1;
    if (intra) {
        PutDcDifferential(block.dc - dc_pred_[cc], cc != 0);
        // The predictor is the DC value itself, kept per component, so the three chains do not
        // mix.
        dc_pred_[cc] = block.dc;
        qfs[0] = int16_t(block.dc);
        n = 1;
        if (damage) {
            // Fourteen zeros in a row start no code in either table, so a decoder must notice the
            // error here. The DC predictor has moved on, but the block is not reconstructed.
            bits_.PutCode("0000 0000 0000 0010 1010 0101");  // no such coefficient code
            return;
        }
    }
    if (pic_.picture_coding_type != kDPicture) {
        for (const Coefficient& c : block.coefficients) {
            PutCoefficient(c.run, c.level, !intra && n == 0, table_one, block.force_escape);
            n += c.run;
            // Runs that lead past the end of the block are still written to the stream, but the
            // model drops those coefficients instead of writing outside qfs.
            if (n < 64) qfs[n] = int16_t(c.level);
            ++n;
        }
        bits_.PutCode(table_one ? "0110" : "10");  // end_of_block
    }
    if (model_valid_) ReconstructBlock(b, qfs, intra, mb_x, mb_y, dct_type);
}

// ---- intended reconstruction ---------------------------------------------------

void MpegWriter::ReconstructBlock(int b, const int16_t qfs[64], bool intra, int mb_x, int mb_y,
                                  bool dct_type) {
    const int cc = b < 4 ? 0 : 1 + (b & 1);
    const uint8_t* scan = (!seq_.mpeg1 && pic_.alternate_scan) ? kAlternate : Zigzag().data();
    const Matrix& w = cc == 0 ? (intra ? intra_w_ : non_intra_w_)
                              : (intra ? chroma_intra_w_ : chroma_non_intra_w_);
    // MPEG-1 uses the code as it is. MPEG-2 doubles it or looks it up, and its formulas below
    // divide by 32 instead of 16 to match.
    int qs = seq_.mpeg1          ? quantiser_scale_code_
             : pic_.q_scale_type ? kNonLinearScale[quantiser_scale_code_]
                                 : 2 * quantiser_scale_code_;
    int f[64] = {};
    int sum = 0;
    for (int i = 0; i < 64; ++i) {
        int q = qfs[i];
        int v;
        if (intra && i == 0) {
            // The intra DC skips the weights and the quantiser scale. The multiplier undoes the
            // precision: 8 at precision 0, 1 at precision 3.
            v = seq_.mpeg1 ? 8 * q : q * (8 >> pic_.intra_dc_precision);
        } else if (q == 0) {
            v = 0;
        } else if (seq_.mpeg1) {
            // Non-intra levels are moved half a step away from zero by Sign(q). The integer
            // division truncates towards zero, as the standard requires, so rewriting it as a
            // shift would alter negative values.
            v = intra ? (2 * q * qs * w[scan[i]]) / 16 : ((2 * q + Sign(q)) * qs * w[scan[i]]) / 16;
            // MPEG-1 makes each non-zero even value odd by moving it one towards zero: 12 becomes
            // 11 and -12 becomes -11.
            if ((v & 1) == 0) v -= Sign(v);  // oddification
        } else {
            v = intra ? (q * w[scan[i]] * qs * 2) / 32 : ((2 * q + Sign(q)) * w[scan[i]] * qs) / 32;
        }
        // Clamping comes before the sum, since mismatch control depends on the parity of the
        // saturated values.
        v = std::clamp(v, -2048, 2047);
        f[scan[i]] = v;
        sum += v;
    }
    // MPEG-2 makes the sum of the block odd by flipping the lowest bit of the last coefficient. A
    // block with no coefficients also gets f[63] = 1, too little to change a sample after
    // rounding.
    if (!seq_.mpeg1 && (sum & 1) == 0) f[63] += (f[63] & 1) ? -1 : 1;  // mismatch control

    Frame& fr = current_;
    const bool field_picture = pic_.picture_structure != 3;
    int x0, y0, step = 1;
    uint8_t* plane;
    int stride;
    if (cc == 0) {
        plane = fr.plane[0].data();
        stride = fr.width;
        x0 = mb_x * 16 + (b & 1) * 8;
        // clang-format off
        if (dct_type) { y0 = mb_y * 16 + (b >> 1); step = 2; }
        else y0 = mb_y * 16 + (b >> 1) * 8;
        // clang-format on
    } else {
        plane = fr.plane[cc].data();
        stride = fr.chroma_width;
        // Chroma blocks fill a component from top to bottom, then the right column: k = 0 and 1
        // are the left pair, and 2 and 3 the right pair, which exists only in 4:4:4.
        int k = (b - 4) >> 1;  // index among the blocks of this component
        int mbw = fr.chroma_width / mb_width_, mbh = seq_.chroma_format == 1 || seq_.mpeg1 ? 8 : 16;
        x0 = mb_x * mbw + (k >> 1) * 8;
        // clang-format off
        if (mbh == 16 && dct_type) { y0 = mb_y * 16 + (k & 1); step = 2; }
        else y0 = mb_y * mbh + (k & 1) * 8;
        // clang-format on
    }
    if (field_picture) {  // field lines of the frame
        y0 = 2 * y0 + (pic_.picture_structure == 2);
        step *= 2;
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) {
                double cv = (v ? 1.0 : std::sqrt(0.5)) * std::cos((2 * y + 1) * v * M_PI / 16);
                for (int u = 0; u < 8; ++u) {
                    // Most coefficients are zero in typical blocks; skipping them saves the
                    // cosines without changing the sum.
                    if (!f[8 * v + u]) continue;
                    double cu = (u ? 1.0 : std::sqrt(0.5)) * std::cos((2 * x + 1) * u * M_PI / 16);
                    s += cu * cv * f[8 * v + u];
                }
            }
            // The range of the transform's output is limited before the prediction is added. The
            // division by 4 is the transform's scale: a lone DC of 1024 gives 1024 * 0.5 / 4 =
            // 128.
            int r = std::clamp(int(std::lround(s / 4)), -256, 255);
            uint8_t& d = plane[size_t(y0 + y * step) * stride + x0 + x];
            // Intra blocks replace the samples; others add to the prediction that
            // CopyReferenceMacroblock put there.
            d = uint8_t(std::clamp(intra ? r : d + r, 0, 255));
        }
    }
}

// Zero-vector prediction, for skipped macroblocks and those coded without motion in P pictures. In
// a field picture it takes the lines of the same parity from the last completed reference frame.
void MpegWriter::CopyReferenceMacroblock(int mb_x, int mb_y) {
    if (!model_valid_) return;
    const bool field_picture = pic_.picture_structure != 3;
    for (int cc = 0; cc < 3; ++cc) {
        int w = cc ? current_.chroma_width / mb_width_ : 16;
        // Chroma lines per macroblock, derived from the plane sizes: 8 in 4:2:0, otherwise 16.
        int h = cc ? current_.chroma_height / (current_.height / 16) : 16;
        int stride = cc ? current_.chroma_width : current_.width;
        for (int y = 0; y < h; ++y) {
            int row = mb_y * h + y;
            if (field_picture) row = 2 * row + (pic_.picture_structure == 2);
            for (int x = 0; x < w; ++x) {
                size_t i = size_t(row) * stride + mb_x * w + x;
                current_.plane[cc][i] = reference_.plane[cc][i];
            }
        }
    }
}

void MpegWriter::EndPicture() {
    // Makes a second call harmless, so a caller may end a picture itself and still go on to
    // Picture or SequenceEnd.
    if (!in_picture_) return;
    in_picture_ = false;
    if (pic_.picture_structure != 3) {
        // Fields come in pairs that share current_. Nothing is shown or made a reference until
        // both are in.
        first_field_done_ = !first_field_done_;
        if (first_field_done_) return;  // the second field completes the frame
    }
    if (!model_valid_) {
        // Once the model has stopped, a held frame is dropped as well, so that SequenceEnd does
        // not append it.
        have_held_ = false;
        return;
    }
    if (pic_.picture_coding_type == kBPicture) {
        display_.push_back(current_);
        return;
    }
    if (have_held_) display_.push_back(held_);
    held_ = current_;
    have_held_ = true;
    reference_ = current_;
}

void MpegWriter::SequenceEnd() {
    EndPicture();
    bits_.StartCode(0xB7);
    // The last held picture has no successor to release it. EndPicture must have run first, or the
    // final picture would not be held yet.
    if (have_held_) display_.push_back(held_);
    have_held_ = false;
}

std::vector<std::pair<int, int>> CodedRunLevelPairs(bool table_one) {
    std::vector<std::pair<int, int>> pairs;
    // Pairs come out in map order, by run and then level, with each pair once.
    for (const auto& entry : table_one ? TableOne() : TableZero()) pairs.push_back(entry.first);
    return pairs;
}

BlockSpec FlatIntraBlock(int value, int intra_dc_precision) {
    BlockSpec b;
    // The shift matches the precision's multiplier, so the samples equal `value` at each
    // precision. For 128, precision 0 gives 128 * 8 and precision 2 gives 512 * 2, both 1024,
    // which transforms to 128. The same precision must be set in the picture.
    b.dc = value << intra_dc_precision;
    return b;
}

}  // namespace zrtest
