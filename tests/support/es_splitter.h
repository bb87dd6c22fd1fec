// SPDX-License-Identifier: BSD-2-Clause
// Test support: splits an MPEG-1/MPEG-2 video elementary stream into sequence
// headers (as the host's records) and pictures (start of the picture start
// code to the next picture, GOP, sequence header or sequence end), and finds
// the slices of a picture.
#ifndef ZR_TESTS_SUPPORT_ES_SPLITTER_H
#define ZR_TESTS_SUPPORT_ES_SPLITTER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zrzizare/kernel_codec.h"

namespace zrtest {

struct EsItem {
    bool is_sequence = false;
    // Sequence header (with extension when has_extension).
    MpegSequenceInfo sequence = {};
    MpegSequenceExtInfo extension = {};
    bool has_extension = false;
    // Picture: byte range in the stream.
    size_t offset = 0;
    size_t length = 0;
};

// Items in stream order. Bytes before the first sequence header are ignored.
std::vector<EsItem> SplitElementaryStream(const uint8_t* data, size_t size);

// Offsets (from data) of every slice start code inside [data, data + size).
std::vector<size_t> FindSliceStarts(const uint8_t* data, size_t size);

// Offset of the next start code prefix at or after from, or size.
size_t NextStartCodeOffset(const uint8_t* data, size_t size, size_t from);

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// Video elementary stream files (.m1v, .m2v, .mpv, .mpg holding a bare video
// elementary stream) in a directory, sorted by name; empty when it is absent.
std::vector<std::string> ListStreamFiles(const std::string& directory);

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_ES_SPLITTER_H
