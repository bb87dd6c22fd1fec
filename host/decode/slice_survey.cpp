// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/slice_survey.h"

#include <algorithm>

#include "common/mpeg_codes.h"
#include "host/input/es_reader.h"
#include "host/input/header_bits.h"

namespace zrdec {

PictureShape ShapeOf(const SequenceHeader& seq, const PictureHeader& pic) {
    PictureShape shape;
    shape.height = (seq.info.vertical_size_value & 0xFFF) |
                   (seq.has_extension ? seq.ext.vertical_size_extension << 12 : 0);
    shape.mpeg2 = seq.has_extension;
    shape.progressive_sequence = !shape.mpeg2 || seq.ext.progressive_sequence;
    shape.picture_structure = pic.picture_structure;
    shape.slices_cover = !shape.mpeg2 || SlicesCoverPicture(seq.ext.profile_and_level_indication);
    return shape;
}

namespace {

constexpr uint8_t kFirstSliceCode = 0x01, kLastSliceCode = 0xAF;

// Reads a slice header after its start code (`code`, the
// slice_vertical_position): sets `row` to its macroblock row and returns
// null when it can be right, else what is wrong with it.
const char* ReadSliceHeader(const uint8_t* p, size_t n, uint8_t code, const PictureShape& shape,
                            int& row) {
    HeaderBits bits(p, n);
    row = code - 1;
    // Pictures over 2800 lines number their rows past the 175 the start
    // codes can carry: mb_row = (slice_vertical_position_extension << 7) +
    // slice_vertical_position - 1.
    if (shape.mpeg2 && shape.height > 2800)
        row += static_cast<int>(bits.Get(3)) << 7;
    if (bits.Get(5) == 0)
        return "quantiser_scale_code 0, which is forbidden";
    // MPEG-2: intra_slice_flag, then intra_slice and 7 reserved bits when
    // set; both: extra_bit_slice with 8 bits of extra information while it
    // is 1.
    bool more = bits.Get(1) != 0;
    if (shape.mpeg2 && more) {
        bits.Get(8);
        more = bits.Get(1) != 0;
    }
    while (more && !bits.overrun) {
        bits.Get(8);
        more = bits.Get(1) != 0;
    }
    // The first macroblock_address_increment: no code of it (escape and
    // MPEG-1 stuffing included) begins with eight zeros.
    if (!bits.overrun && bits.Get(8) == 0)
        return "no macroblock follows its header";
    if (bits.overrun)
        return "the slice ends inside its header";
    return nullptr;
}

}  // namespace

bool SlicesCoverPicture(uint8_t profile_and_level_indication) {
    // clang-format off
    constexpr uint8_t kEscape = 0x80;
    constexpr uint8_t kHighProfile = 1;                  // profile bits 6..4
    constexpr uint8_t k422High = 0x82, k422Main = 0x85;  // escaped codes
    // clang-format on
    if (profile_and_level_indication & kEscape)
        return profile_and_level_indication != k422High && profile_and_level_indication != k422Main;
    return ((profile_and_level_indication >> 4) & 7) != kHighProfile;
}

int MacroblockRows(int height, bool mpeg2, bool progressive_sequence, int picture_structure) {
    if (height <= 0)
        return 0;
    if (mpeg2 && picture_structure != kFramePicture)
        return (height + 31) / 32;
    if (mpeg2 && !progressive_sequence)
        return 2 * ((height + 31) / 32);
    return (height + 15) / 16;
}

std::string SliceSurvey::Describe(size_t base) const {
    std::string text;
    if (missing_rows > 0) {
        text = "no slice starts in " +
               (missing_rows == 1 ? "macroblock row " + std::to_string(first_missing)
                                  : std::to_string(missing_rows) + " macroblock rows (the first " +
                                        std::to_string(first_missing) + ")") +
               " of " + std::to_string(rows);
    }
    if (bad_slices > 0) {
        if (!text.empty())
            text += "; ";
        text += (bad_slices == 1 ? std::string("a slice")
                                 : std::to_string(bad_slices) + " slices, the first") +
                " at byte " + std::to_string(base + first_bad) + ": " + first_bad_what;
    }
    return text;
}

const SliceSurvey& SliceSurveyor::Survey(const uint8_t* data, size_t n, const PictureShape& shape) {
    survey_ = SliceSurvey{};
    survey_.rows = MacroblockRows(shape.height, shape.mpeg2, shape.progressive_sequence,
                                  shape.picture_structure);
    row_seen_.assign(static_cast<size_t>(survey_.rows), 0);
    for (size_t at = FindStartCode(data, n, 0); at < n;) {
        const size_t end = FindStartCode(data, n, at + 4);
        const uint8_t code = data[at + 3];
        if (code >= kFirstSliceCode && code <= kLastSliceCode) {
            ++survey_.slices;
            int row = 0;
            const char* wrong = ReadSliceHeader(data + at + 4, end - at - 4, code, shape, row);
            if (row >= survey_.rows)
                wrong = "its macroblock row is below the picture";
            else
                row_seen_[static_cast<size_t>(row)] = 1;  // a slice starts there, whole or not
            if (wrong && survey_.bad_slices++ == 0) {
                survey_.first_bad = at;
                survey_.first_bad_what = wrong;
            }
        }
        at = end;
    }
    // An MPEG-2 slice lies within one macroblock row, so every row needs a
    // slice of its own (in the restricted slice structure). An MPEG-1 slice runs on until its
    // macroblocks end, over rows; only the rows above the first slice are sure to be missing.
    int rows_to_check = survey_.rows;
    if (!shape.mpeg2) {
        rows_to_check =
            static_cast<int>(std::find(row_seen_.begin(), row_seen_.end(), 1) - row_seen_.begin());
    }
    // Where the profile lets slices leave rows out, such rows are coded so.
    const bool gaps_allowed = shape.mpeg2 && !shape.slices_cover;
    for (int row = 0; row < rows_to_check; ++row) {
        if (row_seen_[static_cast<size_t>(row)])
            continue;
        if (gaps_allowed)
            ++survey_.uncoded_rows;
        else if (survey_.missing_rows++ == 0)
            survey_.first_missing = row;
    }
    return survey_;
}

}  // namespace zrdec
