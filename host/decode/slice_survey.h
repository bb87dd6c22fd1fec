// SPDX-License-Identifier: BSD-2-Clause
// What the host can tell of a coded picture from its slice headers alone,
// before the decoder sees it: which macroblock rows its slices start in, and
// slices whose header cannot be right (ISO/IEC 13818-2 6.2.4, ISO/IEC
// 11172-2 2.4.2.6).
#ifndef ZRDEC_SLICE_SURVEY_H
#define ZRDEC_SLICE_SURVEY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/input/es_headers.h"

namespace zrdec {

// Macroblock rows of a picture of `height` lines: a frame of a progressive
// sequence (and every MPEG-1 picture) has ceil(height / 16); a frame of an
// interlaced sequence an even number, 2 * ceil(height / 32); a field
// picture ceil(height / 32).
int MacroblockRows(int height, bool mpeg2, bool progressive_sequence, int picture_structure);

// Whether the slices of an MPEG-2 picture must cover it, every macroblock
// row starting a slice, by its sequence's profile_and_level_indication
// (ISO/IEC 13818-2 6.1.2.2 and 8): the High and 4:2:2 profiles have the
// general slice structure, where rows may be left without a slice, and what
// a decoder shows there is its own choice; the other profiles (and codes
// this program does not know) ask for the restricted one.
bool SlicesCoverPicture(uint8_t profile_and_level_indication);

// The picture's shape as the sequence and picture headers give it.
struct PictureShape {
    // clang-format off
    int height = 0;                    // vertical_size, extension included
    bool mpeg2 = false;                // a sequence extension came with the sequence
    bool progressive_sequence = true;
    int picture_structure = 3;         // 1 top field, 2 bottom field, 3 frame
    bool slices_cover = true;          // MPEG-2: SlicesCoverPicture of the sequence
    // clang-format on
};

// The shape of `pic` in the sequence `seq`.
PictureShape ShapeOf(const SequenceHeader& seq, const PictureHeader& pic);

struct SliceSurvey {
    // clang-format off
    int rows = 0;           // macroblock rows of the picture
    int missing_rows = 0;   // rows in which no slice starts (MPEG-1: above the first slice)
    int first_missing = -1; // the first of them, from 0; -1 none
    int uncoded_rows = 0;   // rows left without a slice where the profile allows it
    int slices = 0;
    int bad_slices = 0;     // slices whose header cannot be right
    size_t first_bad = 0;   // byte of the first one's start code in the picture data
    std::string first_bad_what;
    // clang-format on

    bool damaged() const { return missing_rows > 0 || bad_slices > 0; }
    // "no slice starts in macroblock rows 4 to 9 of 18" or "a slice at byte
    // N: ..." (N counted from `base`); empty when nothing is wrong.
    std::string Describe(size_t base) const;
};

// Surveys the slices of one coded picture: `data` from its picture start
// code through the byte before the next picture, group or sequence start
// code. Keeps a row map between calls.
class SliceSurveyor {
public:
    const SliceSurvey& Survey(const uint8_t* data, size_t n, const PictureShape& shape);

private:
    std::vector<uint8_t> row_seen_;
    SliceSurvey survey_;
};

}  // namespace zrdec

#endif  // ZRDEC_SLICE_SURVEY_H
