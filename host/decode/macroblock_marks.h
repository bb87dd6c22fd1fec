// SPDX-License-Identifier: BSD-2-Clause
// The proof that lets a P or B frame picture skip its concealment copy.
//
// Concealment starts such a frame store as a copy of a reference, so that
// the macroblocks a damaged picture leaves unwritten show that reference.
// When the decode writes every macroblock, the copy changed nothing: each
// written macroblock holds what the decoder made of it, whatever the store
// held before. Nothing the host can read before the decode tells that (a
// slice can stop early at a damaged code, mid-row), and the decoder does
// not say which macroblocks it wrote. The store does, after the decode, when
// it was marked first: the first luma line of every macroblock gets 16 bytes
// of a pseudo-random pattern (the mark). The decoder writes a macroblock
// whole or not at all (it parses the whole macroblock before it writes any
// sample, and a prediction it cannot form is filled from the forward
// reference first), so a macroblock whose first 16 bytes differ from the
// mark was written, every sample of it. When none of them still holds the
// mark, the store holds exactly what it would after the copy.
//
// The lines below the picture's macroblock rows (the planes are taller than
// the picture: 1136 lines for 1080, say) are written by no undamaged slice;
// they get the copy before the decode, as they would have it without the
// marks.
//
// A macroblock that still shows its mark was probably left unwritten, and
// may have been written with exactly the mark's bytes: either way the
// picture is decoded again the usual way, from a whole copy. What the
// decoder writes does not depend on what the output held before, so the
// second decode writes what a decode after the copy writes.
#ifndef ZRDEC_MACROBLOCK_MARKS_H
#define ZRDEC_MACROBLOCK_MARKS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "zrzizare/kernel_codec.h"

namespace zrdec {

class MacroblockMarks {
public:
    static constexpr int kMarkBytes = 16;

    // The planes of a frame store: luma lines of `coded_width` bytes,
    // `coded_height` of them, and chroma planes of `chroma_width` by
    // `chroma_height`.
    MacroblockMarks(int coded_width, int coded_height, int chroma_width, int chroma_height);

    // Whether a frame picture of `rows` macroblock rows can be checked: rows
    // that lie inside the planes, and a luma width of whole macroblocks.
    bool Fits(int rows) const;

    // Before the decode of a frame picture of `rows` macroblock rows into
    // `store`: marks the first luma line of each of those rows, and copies
    // every line below them, in each plane, from `source`.
    void Prepare(const FramePlanes& store, const FramePlanes& source, int rows) const;

    // After it: true when the decode wrote every macroblock of the rows (no
    // macroblock's first 16 luma bytes still equal the mark).
    bool AllWritten(const FramePlanes& store, int rows) const;

    // Decodes a frame picture of `rows` rows into `store` with marks:
    // Prepare, `decode`, and where a macroblock may be unwritten (a mark
    // left, or `decode` returning 0) `copy_whole` and `decode` again, which
    // leaves the store as the copy before the decode would have. Returns the
    // last decode's result; `decoded_again` tells whether there were two.
    template <class DecodeFn, class CopyFn>
    int32_t DecodeMarked(const FramePlanes& store, const FramePlanes& source, int rows,
                         DecodeFn decode, CopyFn copy_whole, bool* decoded_again) const {
        Prepare(store, source, rows);
        int32_t result = decode();
        *decoded_again = result == 0 || !AllWritten(store, rows);
        if (*decoded_again) {
            copy_whole();
            result = decode();
        }
        return result;
    }

private:
    int coded_width_, coded_height_, chroma_width_, chroma_height_;
    std::vector<uint8_t> mark_;  // one luma line's worth
};

}  // namespace zrdec

#endif  // ZRDEC_MACROBLOCK_MARKS_H
