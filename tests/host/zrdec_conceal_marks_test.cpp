// SPDX-License-Identifier: BSD-2-Clause
// Concealment with macroblock marks instead of the whole copy (see
// host/decode/macroblock_marks.h): every byte of every frame store shown, the
// rows below the picture included, must be what the whole copy before each
// decode gives, on clean streams and on damaged ones (damage the slice survey
// sees, and damage only the decode meets: a slice that stops at a bad code
// mid-row), on one thread and on frame threads.
#include <gtest/gtest.h>

#include <stdint.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/stream_damage.h"
#include "tests/host/decode_loop_harness.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::Decoded;
using zrdec_test::Decoders;
using zrdec_test::DecodeWithLoop;

std::vector<uint8_t> Bytes(const std::string& path) {
    const std::string s = zrdec_test::ReadFileBytes(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

bool IsSlice(uint8_t code) { return code >= 0x01 && code <= 0xAF; }

// In every P and B picture, the middle slice gets a run of ones in the
// middle of its data: no macroblock code is all ones, so the slice stops
// there, in the middle of its row, with its header and every start code
// intact. The survey sees nothing; the decode leaves the rest of the row.
std::vector<uint8_t> WithSlicesCutShort(const std::vector<uint8_t>& clean) {
    std::vector<uint8_t> bytes = clean;
    const uint8_t* b = clean.data();
    const size_t n = clean.size();
    std::vector<std::pair<size_t, size_t>> slices;  // [at, end)
    bool predicted = false;
    auto cut = [&] {
        if (predicted && !slices.empty()) {
            const auto [at, end] = slices[slices.size() / 2];
            const size_t middle = at + (end - at) / 2;
            for (size_t i = middle; i < middle + 16 && i + 1 < end; ++i) bytes[i] = 0xFF;
        }
        slices.clear();
    };
    for (size_t at = zrdec::FindStartCode(b, n, 0); at < n;) {
        const size_t end = zrdec::FindStartCode(b, n, at + 4);
        const uint8_t code = b[at + 3];
        if (code == 0x00) {
            cut();
            // picture_coding_type: bits 10..12 after the start code.
            const int type = at + 6 < n ? (b[at + 5] >> 3) & 7 : 0;
            predicted = type == 2 || type == 3;
        } else if (code == 0xB3 || code == 0xB8 || code == 0xB7) {
            cut();
            predicted = false;
        } else if (IsSlice(code) && end - at > 64) {
            slices.push_back({at, end});
        }
        at = end;
    }
    cut();
    return bytes;
}

std::string Fixture(const std::string& name) {
    return std::string(ZR_SOURCE_DIR) + "/tests/streams/" + name;
}

std::vector<std::string> CleanStreams() {
    std::vector<std::string> streams = {zrdec_test::SamplePath()};
    for (const char* name : {"ff-m1v-352x240-ibbp.m1v", "ff-m2v-176x120-422-ilace.m2v",
                             "ff-m2v-352x288-ilace-bff.m2v", "ff-m2v-720x576-ilace-tff.m2v",
                             "m2e-mpeg2-352x576-dualprime.m2v", "ff-m2v-176x120-matrices.m2v"})
        streams.push_back(Fixture(name));
    const std::string shared = zrdec_test::StreamsDir();
    if (!shared.empty())
        for (const char* name :
             {"att-att_mismatch.m2v", "sony-sony-ct1.m2v", "tcela-tcela-6-slices.m2v",
              "tcela-tcela-18-d-pict.m2v", "hhi-hhi_burst_short.m2v", "compcore-ccm1.m2v",
              "422-profile-Tek9-422-uniformVLC.m2v", "edge-interlaced_12x12.m2v"})
            if (access((shared + name).c_str(), R_OK) == 0) streams.push_back(shared + name);
    return streams;
}

// Marks against the whole copy, each on one thread and on frame threads.
void ExpectSame(Decoders& pool, const std::string& name, const std::vector<uint8_t>& bytes,
                Decoded* marked_out = nullptr) {
    for (int threads : {1, 2}) {
        SCOPED_TRACE(name + ", " + std::to_string(threads) + " frame thread(s)");
        const Decoded copied = DecodeWithLoop(pool, bytes, {false, threads, true});
        const Decoded marked = DecodeWithLoop(pool, bytes, {true, threads, true});
        ASSERT_EQ(marked.frames.size(), copied.frames.size());
        for (size_t i = 0; i < copied.frames.size(); ++i)
            EXPECT_EQ(marked.frames[i], copied.frames[i]) << "frame " << i;
        EXPECT_EQ(copied.marks.marked, 0u);
        if (marked_out && threads == 1) *marked_out = marked;
    }
}

TEST(ZrdecConcealMarks, CleanStreamsSkipTheCopyWithTheSameFrames) {
    Decoders pool;
    uint32_t marked = 0;
    for (const std::string& path : CleanStreams()) {
        Decoded d;
        ExpectSame(pool, path, Bytes(path), &d);
        // A clean picture writes every macroblock: no second decode.
        EXPECT_EQ(d.marks.decoded_again, 0u) << path;
        marked += d.marks.marked;
    }
    EXPECT_GT(marked, 0u);
}

TEST(ZrdecConcealMarks, SlicesCutShortMidRowAreDecodedAgainFromTheCopy) {
    Decoders pool;
    uint32_t again = 0;
    for (const std::string& path : CleanStreams()) {
        Decoded d;
        ExpectSame(pool, path + " cut short", WithSlicesCutShort(Bytes(path)), &d);
        again += d.marks.decoded_again;
    }
    EXPECT_GT(again, 0u);
}

// Every slice of macroblock row 2 left out: rows without a slice, which the
// 4:2:2 profile allows.
std::vector<uint8_t> WithRowLeftOut(const std::vector<uint8_t>& clean) {
    std::vector<uint8_t> out;
    const uint8_t* b = clean.data();
    const size_t n = clean.size();
    size_t copied = 0;
    for (size_t at = zrdec::FindStartCode(b, n, 0); at < n;) {
        const size_t end = zrdec::FindStartCode(b, n, at + 4);
        if (b[at + 3] == 3) {  // slice_vertical_position 3: row 2
            out.insert(out.end(), b + copied, b + at);
            copied = end;
        }
        at = end;
    }
    out.insert(out.end(), b + copied, b + n);
    return out;
}

// Rows a profile lets go without a slice stay unwritten: such pictures take
// the copy, not the marks, which would send every one to a second decode.
TEST(ZrdecConcealMarks, RowsWithoutSlicesWhereAllowedTakeTheCopy) {
    Decoders pool;
    const std::vector<uint8_t> gaps =
        WithRowLeftOut(Bytes(Fixture("ff-m2v-176x120-422-ilace.m2v")));
    Decoded d;
    ExpectSame(pool, "4:2:2 profile, row 2 left out", gaps, &d);
    EXPECT_EQ(d.marks.decoded_again, 0u);
}

TEST(ZrdecConcealMarks, DamagedStreamsKeepEveryByte) {
    Decoders pool;
    std::vector<std::string> streams = {zrdec_test::SamplePath(),
                                        Fixture("ff-m2v-720x576-ilace-tff.m2v"),
                                        Fixture("ff-m1v-352x240-ibbp.m1v")};
    const std::string shared = zrdec_test::StreamsDir();
    for (const char* name : {"sony-sony-ct1.m2v", "tcela-tcela-6-slices.m2v"})
        if (!shared.empty() && access((shared + name).c_str(), R_OK) == 0)
            streams.push_back(shared + name);
    for (const std::string& path : streams) {
        const std::vector<uint8_t> clean = zrtest::FirstPictures(Bytes(path), 40);
        for (const zrtest::DamageCase& c : zrtest::StandardDamageCases())
            ExpectSame(pool, path + " " + c.Name(), zrtest::MakeDamaged(clean, c).bytes);
    }
}

TEST(ZrdecConcealMarks, ReproInputsKeepEveryByte) {
    Decoders pool;
    const std::string dir = std::string(ZR_SOURCE_DIR) + "/../shared/repro/";
    const std::string shared = zrdec_test::StreamsDir();
    const std::string repro = shared.empty() ? dir : shared + "../repro/";
    for (const char* name : {"damaged-field-size-change.m2v"}) {
        const std::string path = repro + name;
        if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path;
        ExpectSame(pool, path, Bytes(path));
    }
}

}  // namespace
