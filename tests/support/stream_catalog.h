// SPDX-License-Identifier: BSD-2-Clause
// Every stream the whole-stream tests run on: the committed fixtures of
// tests/streams/, the reference streams of ZR_STREAMS_DIR when that folder
// exists, and the bitstream writer's streams, written once per process into a
// temporary folder.
#ifndef ZR_TESTS_SUPPORT_STREAM_CATALOG_H
#define ZR_TESTS_SUPPORT_STREAM_CATALOG_H

#include <ostream>
#include <string>
#include <vector>

#include "support/writer_streams.h"

namespace zrtest {

struct CatalogStream {
    std::string ref;                       // "fixtures/NAME", "shared/NAME" or "writer/NAME"
    std::string path;                      // file to decode
    const WriterStream* writer = nullptr;  // writer streams: what the writer meant
    std::string peer_path;                 // writer streams with peer_bytes: what the peer decodes
};

const std::vector<CatalogStream>& AllTestStreams();

// Names the stream in gtest's messages instead of dumping its bytes.
inline void PrintTo(const CatalogStream& s, std::ostream* os) { *os << s.ref; }

// A gtest-safe name for a stream reference ("writer/w-x.m2v" -> "writer_w_x_m2v").
std::string TestNameOf(const std::string& ref);

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_STREAM_CATALOG_H
