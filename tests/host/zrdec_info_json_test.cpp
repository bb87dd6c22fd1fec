// SPDX-License-Identifier: BSD-2-Clause
// zrdec --info --json, read back by Python's json module: the facts of an
// elementary stream, a stream whose size changes, a soft-telecined stream
// and a transport stream with audio beside the video.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/input/input.h"
#include "tests/host/zrdec_cli.h"
#include "tests/host/zrdec_telecine.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::Quote;
using zrdec_test::RunShell;
using zrdec_test::TempPath;

// Every value of the JSON document by its path ("video.formats.1.width"),
// as Python prints it back (json.dumps); empty when it does not parse.
std::map<std::string, std::string> JsonFacts(const std::string& file) {
    static const char kFlatten[] = "import json, sys\n"
                                   "def walk(prefix, v):\n"
                                   "    if isinstance(v, dict):\n"
                                   "        for k in v: walk(prefix + [k], v[k])\n"
                                   "    elif isinstance(v, list):\n"
                                   "        for i, x in enumerate(v): walk(prefix + [str(i)], x)\n"
                                   "        if not v: print('.'.join(prefix) + '=[]')\n"
                                   "    else: print('.'.join(prefix) + '=' + json.dumps(v))\n"
                                   "walk([], json.load(sys.stdin))\n";
    const std::string script = TempPath("flatten.py");
    zrdec_test::WriteFileBytes(script, kFlatten);
    CliResult r = RunShell(Quote(ZRDEC_PATH) + " --info --json " + Quote(file) + " | python3 " +
                           Quote(script));
    remove(script.c_str());
    std::map<std::string, std::string> facts;
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

struct Fact {
    const char* path;
    const char* value;  // as json.dumps prints it
};

void ExpectFacts(const std::string& file, const std::vector<Fact>& expected) {
    SCOPED_TRACE(file);
    auto facts = JsonFacts(file);
    ASSERT_FALSE(facts.empty());
    for (const Fact& f : expected) EXPECT_EQ(facts[f.path], f.value) << f.path;
}

const std::string kFixtures = std::string(ZR_SOURCE_DIR) + "/tests/streams/";

// The sample: progressive 4:2:0 at 25 frames a second, 50 frames.
TEST(ZrdecInfoJson, ElementaryStream) {
    ExpectFacts(zrdec_test::SamplePath(), {{"format.format_name", "\"mpegvideo\""},
                                           {"format.nb_streams", "1"},
                                           {"format.size", "122993"},
                                           {"streams.0.codec_name", "\"mpeg2video\""},
                                           {"video.codec_name", "\"mpeg2video\""},
                                           {"video.profile", "\"Main\""},
                                           {"video.level", "8"},
                                           {"video.width", "352"},
                                           {"video.height", "288"},
                                           {"video.pix_fmt", "\"yuv420p\""},
                                           {"video.r_frame_rate", "\"25/1\""},
                                           {"video.field_order", "\"progressive\""},
                                           {"video.progressive_sequence", "true"},
                                           {"video.nb_frames", "50"},
                                           {"video.coded_frames", "50"},
                                           {"video.duration", "2.0"},
                                           {"video.pulldown", "\"none\""},
                                           {"video.picture_types.B", "32"},
                                           {"video.formats.0.last_frame", "49"}});
}

// Two fixtures one after the other: a size change at frame 9, from a
// progressive sequence to a bottom-field-first one.
TEST(ZrdecInfoJson, FormatChangesWithTheirFrames) {
    const std::string joined = TempPath("joined.m2v");
    CliResult r =
        RunShell("cat " + Quote(kFixtures + "ff-m2v-176x120-ibbp.m2v") + " " +
                 Quote(kFixtures + "ff-m2v-352x288-ilace-bff.m2v") + " > " + Quote(joined));
    ASSERT_EQ(r.status, 0);
    ExpectFacts(joined, {{"video.formats.0.first_frame", "0"},
                         {"video.formats.0.last_frame", "8"},
                         {"video.formats.0.width", "176"},
                         {"video.formats.0.progressive_sequence", "true"},
                         {"video.formats.1.first_frame", "9"},
                         {"video.formats.1.last_frame", "14"},
                         {"video.formats.1.width", "352"},
                         {"video.formats.1.height", "288"},
                         {"video.formats.1.progressive_sequence", "false"},
                         {"video.bottom_first_frames", "6"},
                         {"video.field_order", "\"bb\""},
                         {"video.nb_frames", "15"},
                         {"video.duration", "0.6"}});
    remove(joined.c_str());
}

// 12 coded frames in 3:2 flags in a transport stream with an MP2 track:
// the streams with their PIDs and program, the pulldown facts.
TEST(ZrdecInfoJson, TelecinedInTransportStream) {
    if (!zrdec::HaveContainerSupport() || !zrdec_test::HaveFfmpeg())
        GTEST_SKIP() << "needs libavformat and ffmpeg";
    zrdec_test::Telecined t = zrdec_test::MakeStream("telecined.m2v", 4, 0, zrdec_test::ThreeTwo);
    ASSERT_FALSE(t.path.empty());
    const std::string ts = TempPath("telecined.ts");
    // clang-format off
    CliResult r = RunShell("ffmpeg -nostdin -v error -y -fflags +genpts -r 30000/1001 -i " +
                           Quote(t.path) + " -f lavfi -i sine=duration=0.5 -map 0:v -map 1:a "
                           "-c:v copy -c:a mp2 -f mpegts " + Quote(ts));
    // clang-format on
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Fact> pulldown = {
        {"video.r_frame_rate", "\"30000/1001\""},
        {"video.progressive_sequence", "false"},
        {"video.field_order", "\"progressive\""},
        {"video.display_field_order", "\"tt\""},
        {"video.progressive_frames", "12"},
        {"video.repeat_first_field_frames", "6"},
        {"video.pulldown_share", "0.5"},
        {"video.pulldown", "\"film\""},
        {"video.film_rate", "\"24000/1001\""},
        {"video.nb_frames", "15"},
        {"video.coded_frames", "12"},
        {"video.duration", "0.5005"},
        {"video.timecode", "\"00:00:00:00\""},
    };
    ExpectFacts(t.path, pulldown);
    std::vector<Fact> in_ts = pulldown;
    in_ts.insert(in_ts.end(), {{"format.format_name", "\"mpegts\""},
                               {"format.nb_streams", "2"},
                               {"streams.0.index", "0"},
                               {"streams.0.id", "\"0x100\""},
                               {"streams.0.codec_name", "\"mpeg2video\""},
                               {"streams.0.codec_type", "\"video\""},
                               {"streams.0.programs.0", "1"},
                               {"streams.0.decoded", "true"},
                               {"streams.1.id", "\"0x101\""},
                               {"streams.1.codec_name", "\"mp3\""},  // MPEG audio, layer unread
                               {"streams.1.codec_type", "\"audio\""},
                               {"streams.1.programs.0", "1"},
                               {"streams.1.decoded", "false"},
                               {"video.index", "0"}});
    ExpectFacts(ts, in_ts);
    remove(ts.c_str());
}

}  // namespace

namespace {

// The sample with picture user data and a picture display extension after
// each picture's coding extension, both from its number in coding order i:
// AFD 8 + i % 8 in 'DTG1' user data, frame_centre offsets (16 i, -8 i).
std::string WithPictureData() {
    const std::string clean = zrdec_test::ReadFileBytes(zrdec_test::SamplePath());
    std::string out;
    int picture = -1;
    size_t copied = 0;
    for (size_t at = clean.find(std::string("\0\0\1", 3)); at != std::string::npos;
         at = clean.find(std::string("\0\0\1", 3), at + 3)) {
        const unsigned code = static_cast<unsigned char>(clean[at + 3]);
        if (code == 0) ++picture;
        if (code != 0xB5 || (static_cast<unsigned char>(clean[at + 4]) >> 4) != 8) continue;
        const size_t end = clean.find(std::string("\0\0\1", 3), at + 4);
        out += clean.substr(copied, end - copied);
        copied = end;
        out += std::string("\0\0\1\xb2"
                           "DTG1\x41",
                           9);
        out += static_cast<char>(0xF0 | (8 + picture % 8));
        // extension id 7, h, marker, v, marker: 38 bits in 5 bytes.
        const uint64_t h = static_cast<uint16_t>(16 * picture),
                       v = static_cast<uint16_t>(-8 * picture);
        const uint64_t bits = ((uint64_t{7} << 34) | (h << 18) | (1u << 17) | (v << 1) | 1) << 2;
        out += std::string("\0\0\1\xb5", 4);
        for (int k = 4; k >= 0; --k) out += static_cast<char>((bits >> (8 * k)) & 0xFF);
    }
    out += clean.substr(copied);
    const std::string path = TempPath("picture_data.m2v");
    zrdec_test::WriteFileBytes(path, out);
    return path;
}

// AFD and pan-scan offsets by display frame, as runs: the AFD of every frame
// is ffprobe's (which shows frames in display order: a run list kept in
// coding order differs at every B frame), and the pan-scan offsets come
// from the same picture as the AFD. The display size of the sequence
// display extension.
TEST(ZrdecInfoJson, PictureDataInDisplayOrder) {
    const std::string path = WithPictureData();
    CliResult probe =
        RunShell("ffprobe -v error -show_frames -show_entries frame_side_data=active_format "
                 "-of csv=p=0 " +
                 Quote(path) + " | grep -o '^[0-9]*' ");
    std::vector<int> peer;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) peer.push_back(std::stoi(line));
    ASSERT_EQ(peer.size(), 50u) << probe.out;
    auto facts = JsonFacts(path);
    std::vector<int> afd, pan;
    for (int run = 0; facts.count("video.active_format." + std::to_string(run) + ".value"); ++run) {
        const std::string key = "video.active_format." + std::to_string(run);
        const size_t first = std::stoul(facts[key + ".first_frame"]);
        ASSERT_EQ(first, afd.size()) << "a run per frame here";
        afd.push_back(std::stoi(facts[key + ".value"]));
    }
    for (int run = 0; facts.count("video.pan_scan." + std::to_string(run) + ".first_frame");
         ++run) {
        const std::string key = "video.pan_scan." + std::to_string(run);
        ASSERT_EQ(std::stoul(facts[key + ".first_frame"]), pan.size());
        const int h = std::stoi(facts[key + ".frame_centre_offsets.0.0"]);
        EXPECT_EQ(std::stoi(facts[key + ".frame_centre_offsets.0.1"]), -h / 2);
        EXPECT_EQ(facts.count(key + ".frame_centre_offsets.1.0"), 0u);  // progressive: 1 offset
        pan.push_back(8 + (h / 16) % 8);
    }
    EXPECT_EQ(afd, peer);
    EXPECT_EQ(pan, peer);
    remove(path.c_str());
    ExpectFacts(zrdec_test::SamplePath(),
                {{"video.display_width", "null"}, {"video.active_format", "[]"}});
    ExpectFacts(kFixtures + "m2e-mpeg2-352x288-ibbp.m2v",
                {{"video.display_width", "352"}, {"video.display_height", "288"}});
}

}  // namespace
