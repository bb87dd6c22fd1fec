// SPDX-License-Identifier: BSD-2-Clause
// zrdec --captions: closed captions of the three carriages (A/53 and SCTE-20
// caption data in each picture, DVD line-21 captions after each group
// header) come out as
// the text that was put in, in the raw and the SCC format, with ffmpeg as
// the oracle of what the fixture says and of how the SCC file reads.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "support/caption_fixtures.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::Quote;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunShell;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;
using zrdec_test::WriteFileBytes;
using zrtest::CaptionCarriage;

bool HaveFfmpeg() { return system("ffmpeg -version > /dev/null 2>&1") == 0; }

const std::vector<std::string> kCaptions = {"HELLO WORLD", "FROM B FRAMES"};
const char kText[] = "HELLO WORLD|FROM B FRAMES";

// An ffmpeg stream with two B pictures between references, groups of 15,
// the captions' pairs in display order: one coded order misplaces the
// characters of every B frame.
std::string Fixture(CaptionCarriage carriage, const std::string& name) {
    const std::string plain = TempPath("captions_plain.m2v"), path = TempPath(name);
    if (RunShell("ffmpeg -v error -y -f lavfi -i 'testsrc=s=176x144:r=30000/1001:d=2' "
                 "-c:v mpeg2video -g 15 -bf 2 " +
                 Quote(plain))
            .status != 0)
        return "";
    WriteFileBytes(
        path, zrtest::WithCaptions(ReadFileBytes(plain), zrtest::PopOnPairs(kCaptions), carriage));
    remove(plain.c_str());
    return path;
}

struct CaptionCase {
    const char* name;
    CaptionCarriage carriage;
    const char* file;                // --captions FILE
    std::vector<std::string> extra;  // more options
    bool scc;                        // the file is SCC
};

class ZrdecCaptions : public testing::TestWithParam<CaptionCase> {};

TEST_P(ZrdecCaptions, RoundTripAsText) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    const CaptionCase& c = GetParam();
    const std::string path = Fixture(c.carriage, std::string(c.name) + ".m2v");
    ASSERT_FALSE(path.empty());
    // The oracle of the fixture: ffmpeg's caption decoder finds both texts.
    const CliResult srt =
        RunShell("ffmpeg -v error -f lavfi -i 'movie=" + path + "[out0+subcc]' -map 0:s -f srt -");
    for (const std::string& text : kCaptions)
        EXPECT_NE(srt.out.find(text), std::string::npos) << srt.out << srt.err;

    // ffprobe gives the frames of both carriages caption side data; --json
    // says closed_captions for both.
    EXPECT_NE(RunZrdec({"--json", path}).out.find("\"closed_captions\": true"), std::string::npos);

    const std::string out = TempPath(c.file);
    std::vector<std::string> args = {"-q", "--captions", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(path);
    const CliResult run = RunZrdec(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string written = ReadFileBytes(out);
    if (!c.scc) {
        EXPECT_EQ(written.size(), 3u * 60 * (c.carriage == CaptionCarriage::kDvd ? 2 : 1));
        EXPECT_EQ(zrtest::Cea608Text(written), kText);
    } else {
        EXPECT_EQ(written.rfind("Scenarist_SCC V1.0\n", 0), 0u) << written;
        EXPECT_EQ(zrtest::Cea608Text(zrtest::SccTriplets(written)), kText) << written;
        // The first caption's pairs start at the first frame: one line at
        // 00:00:00:00 holds the run up to the first padding.
        EXPECT_NE(written.find("\n00:00:00:00\t9420 9420 9470 9470 c845"), std::string::npos)
            << written;
        const std::string scc = TempPath(std::string(c.name) + "_in.scc");
        WriteFileBytes(scc, written);
        const CliResult read = RunShell("ffmpeg -v error -i " + Quote(scc) + " -f srt -");
        for (const std::string& text : kCaptions)
            EXPECT_NE(read.out.find(text), std::string::npos) << read.out << read.err;
        remove(scc.c_str());
    }
    remove(out.c_str());
    remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Carriages, ZrdecCaptions,
    testing::Values(CaptionCase{"a53_raw", CaptionCarriage::kA53, "a53.cc", {}, false},
                    CaptionCase{"a53_scc", CaptionCarriage::kA53, "a53.scc", {}, true},
                    CaptionCase{"dvd_raw", CaptionCarriage::kDvd, "dvd.cc", {}, false},
                    CaptionCase{"scte20_raw", CaptionCarriage::kScte20, "scte20.cc", {}, false},
                    CaptionCase{"scte20_scc", CaptionCarriage::kScte20, "scte20.scc", {}, true},
                    CaptionCase{"dvd_scc", CaptionCarriage::kDvd, "dvd.scc", {}, true},
                    CaptionCase{"dvd_scc_threads",
                                CaptionCarriage::kDvd,
                                "dvd_threads.txt",
                                {"--captions-format", "scc", "--frame-threads", "3"},
                                true},
                    CaptionCase{"a53_raw_named_scc",
                                CaptionCarriage::kA53,
                                "a53_raw.scc",
                                {"--captions-format", "raw"},
                                false}),
    [](const testing::TestParamInfo<CaptionCase>& info) { return info.param.name; });

TEST(ZrdecCaptionsOptions, UnknownFormatIsRefused) {
    const CliResult run = RunZrdec({"--captions-format", "srt", "--captions", "x.srt", "in.m2v"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("--captions-format: unknown format 'srt', expected raw or scc"),
              std::string::npos)
        << run.err;
}

}  // namespace
