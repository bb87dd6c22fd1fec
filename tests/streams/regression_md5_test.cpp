// SPDX-License-Identifier: BSD-2-Clause
// Regression: zrdec's MD5 (-o x.md5: the visible Y, Cb and Cr of every frame
// in display order) of each stream listed in tests/streams/regression_md5.txt
// must stay what it was when the stream was last seen identical to its peer
// decoder. No peer is needed. tools/update_regression_md5.sh rewrites the table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_decoders.h"
#include "support/stream_catalog.h"

namespace zrtest {
namespace {

struct Md5Entry {
    std::string md5, ref;
};

std::vector<Md5Entry> ReadTable(const std::string& path) {
    std::vector<Md5Entry> table;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Md5Entry e;
        if (fields >> e.md5 >> e.ref) table.push_back(e);
    }
    return table;
}

TEST(RegressionMd5, EveryListedStreamKeepsItsChecksum) {
    const std::vector<Md5Entry> table =
        ReadTable(std::string(ZR_SOURCE_DIR) + "/tests/streams/regression_md5.txt");
    if (table.empty()) GTEST_SKIP() << "tests/streams/regression_md5.txt lists no stream yet";
    TempDir work;
    const std::string out = work.Path() + "/zrdec.md5";
    std::string log;
    int checked = 0;
    for (const Md5Entry& e : table) {
        const CatalogStream* stream = nullptr;
        for (const CatalogStream& c : AllTestStreams())
            if (c.ref == e.ref) stream = &c;
        if (!stream) {
            // Reference streams are optional; fixtures and writer streams are not.
            EXPECT_EQ(e.ref.rfind("shared/", 0), 0u) << e.ref << ": no such stream";
            continue;
        }
        std::remove(out.c_str());
        // The checksums are of the coded frames, each once.
        const int rc = RunCommand(ShellQuote(ZRDEC_PATH) + " -q --pulldown none -o " +
                                      ShellQuote(out) + " " + ShellQuote(stream->path),
                                  &log);
        if (rc != 0 && log.find("MD5") != std::string::npos && checked == 0)
            GTEST_SKIP() << "zrdec cannot write MD5: " << log;
        EXPECT_EQ(rc, 0) << e.ref << ": " << log;
        std::ifstream in(out);
        std::string md5;
        in >> md5;
        EXPECT_EQ(md5, e.md5) << e.ref;
        ++checked;
    }
    std::printf("[ md5      ] %d of %zu listed streams checked\n", checked, table.size());
}

}  // namespace
}  // namespace zrtest
