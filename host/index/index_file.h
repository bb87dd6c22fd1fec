// SPDX-License-Identifier: BSD-2-Clause
// The frame index in a file (.zri, doc/index-format.md): little-endian
// records after a header that ties the index to its input by size,
// modification time and a hash of the input's first and last MiB. A file
// that does not match its input, or is damaged in any way, is refused: its
// contents are never used unchecked.
#ifndef ZRDEC_INDEX_FILE_H
#define ZRDEC_INDEX_FILE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/index/frame_index.h"
#include "host/input/input.h"
#include "host/status.h"

namespace zrdec {

// What ties an index to its input file, and which of its streams it is of.
struct InputIdentity {
    uint64_t size = 0;
    int64_t modified_ns = 0;  // modification time, nanoseconds since 1970
    uint64_t hash = 0;        // of its first and last MiB (kHashedBytes each)
    int32_t stream = -1;      // the container's stream that was read; -1 an elementary stream
};

constexpr uint64_t kHashedBytes = uint64_t{1} << 20;

// The identity of the file at `path`; fails for what is not a regular file.
Status IdentifyInput(const std::string& path, int32_t stream, InputIdentity& identity);

// 64-bit FNV-1a of `n` bytes, continuing from `hash`.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t hash = kFnvOffset);

// The whole file in memory.
std::vector<uint8_t> EncodeIndex(const FrameIndex& index, const InputIdentity& identity);
// The index of the file, when it is whole, well formed and of `identity`;
// else what is wrong with it.
Status DecodeIndex(const uint8_t* p, size_t n, const InputIdentity& identity, FrameIndex& index);

// Written through a temporary file beside `path` and renamed, so that a
// reader never sees half a file.
Status WriteIndexFile(const std::string& path, const FrameIndex& index,
                      const InputIdentity& identity);
Status ReadIndexFile(const std::string& path, const InputIdentity& identity, FrameIndex& index);

// The index of `input` (opened with `choice`): read from `index_path` when
// that file matches the input and was made with the same `keep_broken_b`
// (which decides the frames), else made by a pass over the input (and
// written to `index_path` unless it is empty). The outcome's `refused` says
// why a file that was there could not be used (empty when none was, or it
// was used);
// `loaded` whether it was.
struct IndexOutcome {
    bool loaded = false;
    std::string refused;
    bool stopped = false;       // the progress callback stopped the pass
    bool write_failed = false;  // the index was made but could not be written
};
struct IndexRequest {
    std::string input;
    StreamChoice choice;
    std::string index_path;
    bool keep_broken_b = false;
    IndexProgress progress;
};
Status OpenFrameIndex(const IndexRequest& request, IZrMpegKernelDecoder* decoder, FrameIndex& index,
                      IndexOutcome& outcome);

}  // namespace zrdec

#endif  // ZRDEC_INDEX_FILE_H
