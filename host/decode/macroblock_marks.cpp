// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/macroblock_marks.h"

#include <string.h>

namespace zrdec {

namespace {

// Chroma lines of one macroblock row: 8 where chroma has half the luma
// lines (4:2:0), 16 where it has as many; 0 for any other layout.
int ChromaLinesPerRow(int coded_height, int chroma_height) {
    if (2 * chroma_height == coded_height)
        return 8;
    return chroma_height == coded_height ? 16 : 0;
}

}  // namespace

MacroblockMarks::MacroblockMarks(int coded_width, int coded_height, int chroma_width,
                                 int chroma_height)
    : coded_width_(coded_width),
      coded_height_(coded_height),
      chroma_width_(chroma_width),
      chroma_height_(chroma_height) {
    // A fixed pseudo-random sequence (splitmix64): nothing a picture is
    // likely to decode to, and the same on every run, so that a decode does
    // the same work each time.
    mark_.resize(coded_width > 0 ? static_cast<size_t>(coded_width) : 0);
    uint64_t state = 0x5A52444543u;
    for (size_t i = 0; i < mark_.size(); i += 8) {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        for (size_t k = 0; k < 8 && i + k < mark_.size(); ++k)
            mark_[i + k] = static_cast<uint8_t>(z >> (8 * k));
    }
}

bool MacroblockMarks::Fits(int rows) const {
    return rows > 0 && coded_width_ > 0 && coded_width_ % 16 == 0 &&
           static_cast<int64_t>(rows) * 16 <= coded_height_ && chroma_width_ > 0 &&
           ChromaLinesPerRow(coded_height_, chroma_height_) > 0;
}

void MacroblockMarks::Prepare(const FramePlanes& store, const FramePlanes& source, int rows) const {
    const size_t pitch = static_cast<size_t>(coded_width_);
    for (int row = 0; row < rows; ++row)
        memcpy(store.y + static_cast<size_t>(row) * 16 * pitch, mark_.data(), pitch);
    const size_t luma_from = static_cast<size_t>(rows) * 16 * pitch;
    const size_t luma_size = static_cast<size_t>(coded_height_) * pitch;
    memcpy(store.y + luma_from, source.y + luma_from, luma_size - luma_from);
    const size_t chroma_pitch = static_cast<size_t>(chroma_width_);
    const size_t chroma_from =
        static_cast<size_t>(rows) *
        static_cast<size_t>(ChromaLinesPerRow(coded_height_, chroma_height_)) * chroma_pitch;
    const size_t chroma_size = static_cast<size_t>(chroma_height_) * chroma_pitch;
    memcpy(store.cb + chroma_from, source.cb + chroma_from, chroma_size - chroma_from);
    memcpy(store.cr + chroma_from, source.cr + chroma_from, chroma_size - chroma_from);
}

bool MacroblockMarks::AllWritten(const FramePlanes& store, int rows) const {
    const size_t pitch = static_cast<size_t>(coded_width_);
    for (int row = 0; row < rows; ++row) {
        const uint8_t* line = store.y + static_cast<size_t>(row) * 16 * pitch;
        for (size_t x = 0; x < pitch; x += kMarkBytes) {
            uint64_t a[2], b[2];
            memcpy(a, line + x, kMarkBytes);
            memcpy(b, mark_.data() + x, kMarkBytes);
            if (((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0)
                return false;
        }
    }
    return true;
}

}  // namespace zrdec
