// SPDX-License-Identifier: BSD-2-Clause
// One pass of the decoding loop over a stream: every unit the reader gives
// goes to the loop, until the stream ends, the loop stops, or a signal or
// the damage report cuts the pass short.
#ifndef ZRDEC_STREAM_PASS_H
#define ZRDEC_STREAM_PASS_H

#include <stdint.h>

#include <functional>
#include <string>

#include "host/decode/damage.h"
#include "host/decode/decode_loop.h"
#include "host/input/es_reader.h"
#include "host/status.h"
#include "zrzizare/kernel_codec.h"

namespace zrdec {

struct StreamPass {
    // Whether the decoder runs for the picture numbered n (in decoding
    // order); the others are only parsed.
    std::function<bool(uint32_t)> decode_picture;
    // Pictures that load quantiser matrices are decoded whatever
    // decode_picture says: the pictures after them, up to the next
    // sequence header, are decoded with those matrices (a start part-way).
    bool decode_matrix_pictures = false;
    // Sees each unit before the loop does; may be empty.
    std::function<void(const EsUnit&)> observe;
    // Says when the sink may stop the loop at one of the frames still
    // decoding on frame threads: those leave before the next unit is read,
    // so that nothing is read (and no damage told) past the frame the sink
    // stops at. May be empty.
    std::function<bool()> near_stop;
    // Told the field order the decoder gives after the first picture.
    int* first_field_order = nullptr;
    // Told the headers the reader skipped; stops the pass when it says so.
    DamageReport* damage = nullptr;
    // Told the bytes skipped before the first sequence header and each
    // frame_rate_code that has no rate of its own (once per code).
    std::function<void(const std::string&)> warn;
};

// Feeds every unit of the stream to the loop (the reader makes sure a
// sequence header comes first). Stops early, between pictures, on SIGINT or
// SIGTERM and when the damage report says so; the loop's held frames are
// then not flushed. A failure (a first sequence the loop refuses, a frame
// store it cannot allocate, the reader's error) is at its byte of the
// stream: its message takes the reader's name as the file.
Status FeedStream(EsReader& reader, DecodeLoop& loop, IZrMpegKernelDecoder* decoder,
                  const StreamPass& pass);

}  // namespace zrdec

#endif  // ZRDEC_STREAM_PASS_H
