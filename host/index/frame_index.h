// SPDX-License-Identifier: BSD-2-Clause
// The frame index: what one pass over a stream, parsing its headers and
// decoding nothing, tells of every coded picture and of every frame that a
// whole decode shows, in display order and as coded. A host that holds it
// can find the pictures a frame needs, and where decoding may start afresh,
// without reading the stream from its start again. index_file.h keeps it
// in a file; frame_server.h decodes frame N with it.
#ifndef ZRDEC_FRAME_INDEX_H
#define ZRDEC_FRAME_INDEX_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "host/decode/pulldown.h"
#include "host/input/es_reader.h"
#include "host/status.h"
#include "zrzizare/kernel_codec.h"

namespace zrdec {

struct IndexSequence {
    uint64_t offset = 0;         // the sequence header's start code in the elementary stream
    uint32_t first_picture = 0;  // the first picture after it, in decoding order
    // clang-format off
    uint16_t width = 0;          // visible size and chroma format code, as the decoder gives them
    uint16_t height = 0;
    uint8_t chroma_format = 3;   // 0 4:4:4, 1 4:2:2, 2 MPEG-1 4:2:0, 3 4:2:0
    uint8_t mpeg2 = 0;           // a sequence extension came with it
    uint8_t progressive_sequence = 1;
    uint32_t rate_num = 0, rate_den = 0;
    // clang-format on
    // Bytes of the sequence header with its extensions and user data, up to
    // the group or picture after it.
    uint32_t header_bytes = 0;
};

// A coded picture, in decoding order.
struct IndexPicture {
    enum Flags : uint16_t {
        kTopFieldFirst = 1 << 0,
        kRepeatFirstField = 1 << 1,
        kProgressiveFrame = 1 << 2,
        kGroup = 1 << 3,    // a group of pictures header came before it
        kDamaged = 1 << 4,  // its slices miss macroblock rows or have a header that cannot be right
        kTime = 1 << 5,     // the container gave it a presentation time
        // Decoding may start afresh here: an I picture right after its
        // sequence header, or right after a group header when no picture
        // since the sequence header loaded quantiser matrices (the decode
        // then reads that sequence header and goes on from the group). It
        // shows, from this picture's first frame on, the frames of the whole
        // decode unless the field and reference bookkeeping before it says
        // otherwise, which the decode checks against the frames here.
        kRestart = 1 << 6,
        // In display order, no field of an earlier frame waited to be woven
        // with this picture's first field (so a restart here matches the
        // display frames too).
        kStartsDisplayFrame = 1 << 7,
        kDropFrame = 1 << 8,  // time_code's drop_frame_flag
        // The picture a group's time_code is the time of: the first one
        // after the group header with temporal_reference 0, the first shown
        // of the group. Its time code fields hold that group's.
        kTimeCodeOf = 1 << 9,
        kLoadsMatrices = 1 << 10,  // it holds a quant matrix extension
        kPacket = 1 << 11,         // `packet` is the container's packet where its headers begin
    };
    uint64_t offset = 0;      // the picture start code in the elementary stream
    uint64_t unit_begin = 0;  // where the headers before it begin (sequence or group header)
    double seconds = 0;       // presentation time, with kTime
    uint64_t packet = 0;      // file position of the packet holding unit_begin, with kPacket
    uint32_t sequence = 0;    // index in FrameIndex::sequences
    uint16_t temporal_reference = 0;
    uint8_t picture_coding_type = 0;  // 1 I, 2 P, 3 B, 4 D
    uint8_t picture_structure = 3;    // 1 top field, 2 bottom field, 3 frame
    uint16_t flags = 0;
    // time_code, with kGroup (of the group before it) or kTimeCodeOf (of the
    // group it opens in display order); with both, the same group's.
    uint8_t hours = 0, minutes = 0, seconds_tc = 0, pictures = 0;
};

// A frame as the whole decode writes it.
struct IndexFrame {
    uint32_t picture = 0;  // the coded frame (first field) it shows first
    // The coded frame whose field it is woven with, else `picture`.
    uint32_t second_picture = 0;
    uint32_t needs_from = 0;  // the first picture that decoding it needs
    uint8_t first_field = 0;  // 1 top, 2 bottom shown first; 0 a progressive frame
    // It begins with the first field (or showing) of `picture`.
    uint8_t starts_coded_frame = 1;
};

struct FrameIndex {
    std::vector<IndexSequence> sequences;
    std::vector<IndexPicture> pictures;
    std::vector<IndexFrame> display;  // --pulldown display
    std::vector<IndexFrame> coded;    // --pulldown none and film: the coded frames once each
    // The film rate when the stream is soft-telecined throughout, else 0/0.
    uint32_t film_num = 0, film_den = 0;
    bool keep_broken_b = false;  // built with B pictures lacking their reference kept

    const std::vector<IndexFrame>& Frames(Pulldown mode) const {
        return mode == Pulldown::kDisplay ? display : coded;
    }
    // Where a decode from restart point `picture` reads: the sequence
    // header's bytes, then the stream from `resume` on (`resume` is the end
    // of those bytes when the picture follows its sequence header).
    void RestartBytes(uint32_t picture, uint64_t& header, uint64_t& header_bytes,
                      uint64_t& resume) const;
    // Whether every reference is in range: pictures of their sequences,
    // frames of pictures, needs_from not after the picture. A table read
    // from a file is used only when this holds.
    Status Check() const;
};

// Called now and then with the input's bytes consumed and its size (0
// unknown); false stops the pass.
using IndexProgress = std::function<bool(uint64_t done, uint64_t total)>;

// One pass over the reader from its current position to the end, decoding
// nothing. `decoder` takes the sequences (their geometry is the decoder's).
Status BuildFrameIndex(EsReader& reader, IZrMpegKernelDecoder* decoder, bool keep_broken_b,
                       const IndexProgress& progress, FrameIndex& index);

// The restart point for a frame that needs pictures from `needs_from` on:
// the latest picture at or before it that has kRestart (and, with
// `display_frames`, kStartsDisplayFrame); false when there is none.
bool RestartBefore(const FrameIndex& index, uint32_t needs_from, bool display_frames,
                   uint32_t& picture);

}  // namespace zrdec

#endif  // ZRDEC_FRAME_INDEX_H
