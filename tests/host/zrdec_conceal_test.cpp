// SPDX-License-Identifier: BSD-2-Clause
// zrdec on streams with lost slices: concealment against the clean decode
// (PSNR printed for each stream, with and without), and y4m on standard
// output that a y4m reader takes whole while the module reports the damage.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "host/input/es_reader.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::RunZrdec;
using zrdec_test::TempPath;

// Every `period`-th picture (from the second) loses its middle slice: the
// slice header is kept, then quantiser_scale_code 1, extra_bit_slice 0 and
// zeros to the next start code, which no macroblock_address_increment code
// begins with. The decoder reports the slice and writes none of it.
std::string LoseSlices(const std::string& clean, int period, int* lost) {
    std::string bytes = clean;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    std::vector<size_t> slices;
    int picture = -1;
    *lost = 0;
    auto damage_middle = [&]() {
        if (picture % period == 1 && !slices.empty()) {
            size_t at = slices[slices.size() / 2];
            size_t end = zrdec::FindStartCode(b, n, at + 4);
            if (end > at + 6) {
                bytes[at + 4] = 0x08;
                for (size_t i = at + 5; i < end; ++i) bytes[i] = 0;
                ++*lost;
            }
        }
        slices.clear();
    };
    for (size_t at = zrdec::FindStartCode(b, n, 0); at < n;
         at = zrdec::FindStartCode(b, n, at + 4)) {
        uint8_t code = b[at + 3];
        if (code == 0x00 || code == 0xB3 || code == 0xB8 || code == 0xB7) {
            damage_middle();
            if (code == 0x00) ++picture;
        } else if (code >= 0x01 && code <= 0xAF) {
            slices.push_back(at);
        }
    }
    damage_middle();
    return bytes;
}

double Psnr(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    if (n == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        double d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
        sum += d * d;
    }
    double mse = sum / n;
    return mse == 0 ? 99.0 : 10 * log10(255.0 * 255.0 / mse);
}

std::string DecodeRaw(const std::string& input, bool conceal) {
    std::string out = TempPath("conceal.yuv");
    std::vector<std::string> args = {"-q", "-o", out, input};
    if (!conceal) args.insert(args.begin(), "--no-conceal");
    zrdec_test::CliResult r = RunZrdec(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string frames = zrdec_test::ReadFileBytes(out);
    remove(out.c_str());
    return frames;
}

TEST(ZrdecConceal, LostSlicesLookLikeTheCleanPictureWithConcealment) {
    std::vector<std::string> streams = {zrdec_test::SamplePath()};
    const std::string dir = zrdec_test::StreamsDir();
    if (!dir.empty())
        for (const char* name :
             {"ccett-mcp10ccett.m2v", "sony-sony-ct1.m2v", "tcela-tcela-8-fp-dp.m2v",
              "hhi-hhi_burst_short.m2v", "tcela-tcela-16-matrices.m2v"})
            streams.push_back(dir + name);
    double gain = 0;
    for (const std::string& path : streams) {
        SCOPED_TRACE(path);
        const std::string clean = zrdec_test::ReadFileBytes(path);
        ASSERT_FALSE(clean.empty());
        int lost = 0;
        const std::string damaged_path = TempPath("lost_slices.m2v");
        zrdec_test::WriteFileBytes(damaged_path, LoseSlices(clean, 3, &lost));
        ASSERT_GT(lost, 0);
        const std::string reference = DecodeRaw(path, true);
        const std::string concealed = DecodeRaw(damaged_path, true);
        const std::string plain = DecodeRaw(damaged_path, false);
        remove(damaged_path.c_str());
        // Lost slices take nothing away from the frame count.
        ASSERT_EQ(concealed.size(), reference.size());
        ASSERT_EQ(plain.size(), reference.size());
        double with = Psnr(reference, concealed), without = Psnr(reference, plain);
        printf("[ conceal  ] %-28s %3d slices lost: PSNR %.2f dB concealed, %.2f dB not\n",
               path.substr(path.rfind('/') + 1).c_str(), lost, with, without);
        gain += with - without;
    }
    // Not every stream gains (a store reused for a B picture can hold a
    // closer picture than the reference), but lost slices show far less.
    EXPECT_GT(gain / streams.size(), 1.0);
}

// y4m on standard output into a y4m reader: the module's diagnostic for each
// lost slice goes to standard error and the reader reads every frame.
TEST(ZrdecConceal, PipedY4mStaysValidWhileSlicesAreLost) {
    int lost = 0;
    const std::string damaged_path = TempPath("piped_lost_slices.m2v");
    zrdec_test::WriteFileBytes(
        damaged_path, LoseSlices(zrdec_test::ReadFileBytes(zrdec_test::SamplePath()), 2, &lost));
    ASSERT_GT(lost, 10);
    const std::string err_path = TempPath("piped_zrdec_err.txt");
    const std::string pipeline = "set -o pipefail; " + zrdec_test::Quote(ZRDEC_PATH) + " -q -o - " +
                                 zrdec_test::Quote(damaged_path) + " 2>" +
                                 zrdec_test::Quote(err_path) +
                                 " | ffmpeg -nostdin -v error -f yuv4mpegpipe -i - -f framemd5 -";
    zrdec_test::CliResult r = zrdec_test::RunShell("bash -c " + zrdec_test::Quote(pipeline));
    const std::string zrdec_err = zrdec_test::ReadFileBytes(err_path);
    remove(err_path.c_str());
    remove(damaged_path.c_str());
    if (r.status == 127 || r.err.find("not found") != std::string::npos)
        GTEST_SKIP() << "ffmpeg is not installed";
    EXPECT_EQ(r.status, 0) << r.err << zrdec_err;
    EXPECT_EQ(r.err, "");
    size_t frames = 0, at = 0;
    while ((at = r.out.find("\n0,", at)) != std::string::npos) ++frames, ++at;
    EXPECT_EQ(frames, 50u);
    size_t reports = 0;
    at = 0;
    while ((at = zrdec_err.find("MBAinc unsuccessful", at)) != std::string::npos) ++reports, ++at;
    EXPECT_EQ(reports, static_cast<size_t>(lost));
}

}  // namespace
