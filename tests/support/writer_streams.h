// SPDX-License-Identifier: BSD-2-Clause
// The catalog of streams made by the test-support bitstream writer: each with
// its bytes, the frames it is meant to decode to and what a comparison with a
// peer decoder has to take into account.
#ifndef ZR_TESTS_SUPPORT_WRITER_STREAMS_H
#define ZR_TESTS_SUPPORT_WRITER_STREAMS_H

#include <string>
#include <vector>

#include "support/bitstream_writer.h"

namespace zrtest {

struct WriterStream {
    std::string name;  // file name, e.g. "w-i444.m2v"
    std::vector<uint8_t> bytes;
    std::vector<Frame> intended;  // display order, full coded planes
    int horizontal_size = 0, vertical_size = 0, chroma_format = 1;
    // The intended frames are exact for every conforming inverse DCT (DC-only
    // blocks); otherwise they are within 1 of any IEEE 1180 transform.
    bool intended_exact = false;
    bool d_pictures = false;  // FFmpeg decodes none of it: compare with mpeg2dec
    // Dequantised coefficients beyond [-2048, 2047], which the decoder
    // saturates and FFmpeg does not: compare with the intended frames.
    bool saturates = false;
    bool open_gop = false;  // begins with B frames that lack their forward reference
    // When not empty, the peer decodes these bytes instead: the same pictures
    // written without the syntax whose effect the decoder must ignore.
    std::vector<uint8_t> peer_bytes;
    // Rows of macroblocks (frame rows of 16 lines) a peer may conceal
    // differently: they hold a deliberately damaged slice.
    std::vector<int> damaged_mb_rows;
};

std::vector<WriterStream> MakeWriterStreams();

// Writes every stream of the catalog into dir; returns the paths.
std::vector<std::string> WriteWriterStreams(const std::string& dir);

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_WRITER_STREAMS_H
