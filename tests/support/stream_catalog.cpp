// SPDX-License-Identifier: BSD-2-Clause
// The list of streams for the whole-stream tests.
#include "support/stream_catalog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "support/es_splitter.h"
#include "support/peer_decoders.h"

namespace zrtest {
namespace {

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string StreamsDir() {
    const char* env = std::getenv("ZR_STREAMS_DIR");
    if (env && *env) return env;
#ifdef ZR_STREAMS_DIR_DEFAULT
    return ZR_STREAMS_DIR_DEFAULT;
#else
    return "";
#endif
}

CatalogStream Make(const std::string& ref, const std::string& path) {
    CatalogStream c;
    c.ref = ref;
    c.path = path;
    return c;
}

}  // namespace

const std::vector<CatalogStream>& AllTestStreams() {
    static const std::vector<WriterStream> writer_streams = MakeWriterStreams();
    static TempDir writer_dir;
    static const std::vector<CatalogStream> all = [] {
        std::vector<CatalogStream> list;
#ifdef ZR_SOURCE_DIR
        for (const std::string& path :
             ListStreamFiles(std::string(ZR_SOURCE_DIR) + "/tests/streams"))
            list.push_back(Make("fixtures/" + BaseName(path), path));
#endif
        const std::string shared = StreamsDir();
        if (!shared.empty()) {
            for (const std::string& path : ListStreamFiles(shared))
                list.push_back(Make("shared/" + BaseName(path), path));
        }
        for (const WriterStream& ws : writer_streams) {
            CatalogStream c = Make("writer/" + ws.name, writer_dir.Path() + "/" + ws.name);
            c.writer = &ws;
            if (writer_dir.Path().empty() || !WriteBytes(c.path, ws.bytes)) continue;
            if (!ws.peer_bytes.empty()) {
                c.peer_path = writer_dir.Path() + "/peer-" + ws.name;
                if (!WriteBytes(c.peer_path, ws.peer_bytes)) continue;
            }
            list.push_back(c);
        }
        return list;
    }();
    return all;
}

std::string TestNameOf(const std::string& ref) {
    std::string name;
    for (char c : ref) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

}  // namespace zrtest
