// SPDX-License-Identifier: BSD-2-Clause
// libzrzizare-host (zr_host.h): frame N from the library is frame N of a
// whole sequential zrdec decode, byte for byte, whatever order the frames
// are asked for in (shuffled, last to first, one by one forward), in every
// pulldown mode, for elementary streams (restart points at sequence
// headers) and for the same streams remuxed into containers (decoded from
// the start with the pictures before only parsed). The decodes behind each
// answer are counted too: stepping back decodes each group about once.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/input/input.h"
#include "tests/host/zrdec_cli.h"
#include "tests/host/zrdec_stream_edit.h"
#include "tests/host/zrdec_telecine.h"
#include "tests/host/zrdec_y4m_frames.h"
#include "zrzizare/zr_host.h"

namespace {

using zrdec_test::Quote;
using zrdec_test::RunShell;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;

struct Handle {
    zr_host* host = nullptr;
    ~Handle() { zr_host_close(host); }
};

int OpenHost(const std::string& path, int pulldown, Handle& h, const char* index = nullptr,
             bool keep_broken_b = false) {
    zr_host_options options;
    zr_host_default_options(&options);
    options.pulldown = pulldown;
    options.module = ZR_MODULE_PATH;
    options.index = index;
    options.keep_broken_b = keep_broken_b;
    return zr_host_open(path.c_str(), &options, &h.host);
}

zr_host_counts Counts(zr_host* host) {
    zr_host_counts counts;
    memset(&counts, 0, sizeof counts);
    counts.size = sizeof counts;
    EXPECT_EQ(zr_host_counts_get(host, &counts), ZR_HOST_OK) << zr_host_error_message(host);
    return counts;
}

const char* ModeName(int pulldown) {
    return pulldown == ZR_HOST_PULLDOWN_FILM   ? "film"
           : pulldown == ZR_HOST_PULLDOWN_NONE ? "none"
                                               : "display";
}

// The whole decode's frames (y4m header fields, then the planes).
std::vector<std::string> WholeDecode(const std::string& input, int pulldown,
                                     bool keep_broken_b = false) {
    const std::string out = TempPath("library-whole.y4m");
    std::vector<std::string> args = {"-q", "--pulldown", ModeName(pulldown), "-o", out, input};
    if (keep_broken_b) args.insert(args.begin(), "--keep-broken-b");
    const zrdec_test::CliResult r = RunZrdec(args);
    EXPECT_EQ(r.status, 0) << input << r.err;
    return zrdec_test::Y4mFrames(out);
}

// The library's frame `n` as the y4m helper gives the whole decode's: its
// planes after the header fields.
bool SameFrame(zr_host* host, uint64_t n, const std::string& whole, std::string& why) {
    zr_host_frame frame;
    const int status = zr_host_get_frame(host, n, &frame);
    if (status != ZR_HOST_OK) {
        why = zr_host_error_message(host);
        return false;
    }
    std::string planes;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < frame.height[p]; ++y)
            planes.append(reinterpret_cast<const char*>(frame.plane[p] + y * frame.stride[p]),
                          static_cast<size_t>(frame.width[p]));
    const std::string size =
        " W" + std::to_string(frame.width[0]) + " H" + std::to_string(frame.height[0]);
    if (whole.size() <= planes.size() || whole.find(size) > whole.size() - planes.size()) {
        why = "size" + size + " differs";
        return false;
    }
    if (whole.compare(whole.size() - planes.size(), planes.size(), planes) != 0) {
        why = "pixels differ";
        return false;
    }
    return true;
}

enum Order { kShuffled, kBackward, kForward };

void ExpectEveryFrame(const std::string& input, int pulldown, const std::vector<Order>& orders,
                      bool keep_broken_b = false) {
    const std::vector<std::string> whole = WholeDecode(input, pulldown, keep_broken_b);
    ASSERT_FALSE(whole.empty()) << input;
    for (Order order : orders) {
        Handle h;
        ASSERT_EQ(OpenHost(input, pulldown, h, nullptr, keep_broken_b), ZR_HOST_OK)
            << zr_host_error_message(h.host);
        zr_host_stream_info info;
        ASSERT_EQ(zr_host_stream(h.host, &info), ZR_HOST_OK);
        ASSERT_EQ(info.frames, whole.size()) << input << " " << ModeName(pulldown);
        std::vector<uint64_t> numbers(whole.size());
        for (uint64_t n = 0; n < numbers.size(); ++n) numbers[n] = n;
        if (order == kShuffled) std::shuffle(numbers.begin(), numbers.end(), std::mt19937(1234));
        if (order == kBackward) std::reverse(numbers.begin(), numbers.end());
        for (uint64_t n : numbers) {
            std::string why;
            ASSERT_TRUE(SameFrame(h.host, n, whole[n], why))
                << input << " --pulldown " << ModeName(pulldown) << " order " << order << ": frame "
                << n << ": " << why;
        }
    }
}

std::string Fixture(const char* name) {
    return std::string(ZR_SOURCE_DIR) + "/tests/streams/" + name;
}

// Streams of the kinds whose frames are hardest to place: field pictures
// beside frame pictures with repeat_first_field (woven display frames),
// open GOPs, a sequence header before every picture (a restart point at
// each I), MPEG-1, 4:2:2.
struct LibraryCase {
    const char* name;
    const char* file;
    bool shared;  // in the reference streams folder, else a fixture
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name << " (" << c.file << ")"; }

const LibraryCase kCases[] = {
    {"fields_pulldown", "sony-sony-ct1.m2v", true},
    {"field_pictures_bff", "tcela-tcela-8-fp-dp.m2v", true},
    {"sequence_per_picture", "compcore-ccm1.m2v", true},
    {"mpeg1_open_gop", "edge-mpeg1_full_pix.m2v", true},
    {"sample_open_gops", "", false},
    {"mpeg2_422", "ff-m2v-352x288-422-ibbp.m2v", false},
    {"interlaced_bff", "ff-m2v-352x288-ilace-bff.m2v", false},
};

std::string CasePath(const LibraryCase& c) {
    if (!c.shared) return *c.file ? Fixture(c.file) : zrdec_test::SamplePath();
    const std::string dir = zrdec_test::StreamsDir();
    return dir.empty() ? "" : dir + c.file;
}

class LibraryStreamTest : public testing::TestWithParam<LibraryCase> {};

TEST_P(LibraryStreamTest, EveryFrameEqualsTheWholeDecode) {
    const std::string path = CasePath(GetParam());
    if (path.empty()) GTEST_SKIP() << "reference streams not found (ZR_STREAMS_DIR)";
    ExpectEveryFrame(path, ZR_HOST_PULLDOWN_DISPLAY, {kShuffled, kBackward});
    ExpectEveryFrame(path, ZR_HOST_PULLDOWN_NONE, {kShuffled, kForward});
}

INSTANTIATE_TEST_SUITE_P(Streams, LibraryStreamTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// keep_broken_b keeps the B pictures that lack their forward reference, as
// zrdec --keep-broken-b does: the sample without its first (closed) group
// begins with an open one, whose two leading B pictures are left out by
// default; every frame, and so every number after them, is that decode's.
// An index file made with the other choice is made again, not used.
TEST(HostLibrary, KeepBrokenB) {
    const std::string sample = TempPath("library-broken-b.m2v");
    zrdec_test::WriteFileBytes(
        sample, zrdec_test::DropFirstGroup(zrdec_test::ReadFileBytes(zrdec_test::SamplePath())));
    ExpectEveryFrame(sample, ZR_HOST_PULLDOWN_DISPLAY, {kShuffled, kBackward}, true);
    ExpectEveryFrame(sample, ZR_HOST_PULLDOWN_NONE, {kBackward}, true);

    const std::string index = TempPath("library-broken-b.zri");
    remove(index.c_str());
    uint64_t frames[2] = {0, 0};
    // Made, made again for the other choice, again for the first, then used.
    const struct { int keep, loaded; } opens[] = {{0, 0}, {1, 0}, {0, 0}, {0, 1}};
    for (const auto& open : opens) {
        const int keep = open.keep;
        Handle h;
        ASSERT_EQ(OpenHost(sample, ZR_HOST_PULLDOWN_DISPLAY, h, index.c_str(), keep), ZR_HOST_OK)
            << zr_host_error_message(h.host);
        zr_host_stream_info info;
        ASSERT_EQ(zr_host_stream(h.host, &info), ZR_HOST_OK);
        EXPECT_EQ(info.index_loaded, open.loaded) << "keep_broken_b " << keep;
        EXPECT_EQ(info.frames, WholeDecode(sample, ZR_HOST_PULLDOWN_DISPLAY, keep).size());
        frames[keep] = info.frames;
    }
    EXPECT_EQ(frames[1], frames[0] + 2);
    remove(index.c_str());

    // Options of version 1 end before keep_broken_b: it reads as 0.
    zr_host_options options;
    zr_host_default_options(&options);
    options.module = ZR_MODULE_PATH;
    options.keep_broken_b = 1;
    options.size = ZR_HOST_OPTIONS_V1_SIZE;
    Handle h;
    ASSERT_EQ(zr_host_open(sample.c_str(), &options, &h.host), ZR_HOST_OK)
        << zr_host_error_message(h.host);
    zr_host_stream_info info;
    ASSERT_EQ(zr_host_stream(h.host, &info), ZR_HOST_OK);
    EXPECT_EQ(info.frames, frames[0]);
    remove(sample.c_str());
}

// 3:2 pulldown: display frames woven from two coded frames, and the coded
// frames at the film rate.
TEST(HostLibrary, SoftTelecine) {
    if (!zrdec_test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    zrdec_test::Telecined t = zrdec_test::MakeStream("library-32.m2v", 4, 0, zrdec_test::ThreeTwo);
    ASSERT_FALSE(t.path.empty());
    ExpectEveryFrame(t.path, ZR_HOST_PULLDOWN_DISPLAY, {kShuffled, kBackward});
    ExpectEveryFrame(t.path, ZR_HOST_PULLDOWN_FILM, {kShuffled, kBackward});
    ExpectEveryFrame(t.path, ZR_HOST_PULLDOWN_NONE, {kBackward});
}

// The display frames the library counts are those of FFmpeg's repeatfields
// filter (which repeats and weaves fields from the same flags; zrdec's
// pixels are checked against it in zrdec_pulldown_test.cpp): soft
// telecine, field pictures beside frame pictures with repeat_first_field,
// field pictures alone, and the telecined stream in a program stream.
TEST(HostLibrary, DisplayFrameCountIsRepeatfields) {
    if (!zrdec_test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    zrdec_test::Telecined t =
        zrdec_test::MakeStream("library-count-32.m2v", 4, 0, zrdec_test::ThreeTwo);
    ASSERT_FALSE(t.path.empty());
    std::vector<std::string> inputs = {t.path};
    const std::string dir = zrdec_test::StreamsDir();
    if (!dir.empty()) {
        inputs.push_back(dir + "sony-sony-ct1.m2v");
        inputs.push_back(dir + "tcela-tcela-8-fp-dp.m2v");
    }
    const std::string vob = TempPath("library-count-32.vob");
    if (zrdec::HaveContainerSupport() &&
        RunShell("ffmpeg -nostdin -v error -y -fflags +genpts -i " + Quote(t.path) +
                 " -c copy -f vob " + Quote(vob))
                .status == 0)
        inputs.push_back(vob);
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const zrdec_test::CliResult peer =
            RunShell("ffmpeg -nostdin -v error -threads 1 -i " + Quote(input) +
                     " -vf repeatfields -fps_mode passthrough -f framemd5 -");
        ASSERT_EQ(peer.status, 0) << peer.err;
        uint64_t theirs = 0;  // framemd5: a line a frame after the '#' lines
        std::istringstream lines(peer.out);
        for (std::string line; std::getline(lines, line);)
            theirs += !line.empty() && line[0] != '#';
        Handle h;
        ASSERT_EQ(OpenHost(input, ZR_HOST_PULLDOWN_DISPLAY, h), ZR_HOST_OK)
            << zr_host_error_message(h.host);
        zr_host_stream_info info;
        ASSERT_EQ(zr_host_stream(h.host, &info), ZR_HOST_OK);
        EXPECT_EQ(info.frames, theirs);
        EXPECT_GT(info.frames, 0u);
    }
    remove(vob.c_str());
}

// Streams with one sequence header: decodes start at group headers
// (the sample), except after a picture that loaded quantiser matrices,
// which the pictures after it use (sony-ct1 with its later sequence headers
// taken out): those start earlier, and such pictures are decoded too.
TEST(HostLibrary, OneSequenceHeader) {
    const std::string dir = zrdec_test::StreamsDir();
    std::vector<std::string> sources = {zrdec_test::SamplePath()};
    if (!dir.empty()) sources.push_back(dir + "sony-sony-ct1.m2v");
    for (const std::string& source : sources) {
        const std::string path = TempPath("library-one-sequence.m2v");
        zrdec_test::WriteFileBytes(
            path, zrdec_test::DropLaterSequenceHeaders(zrdec_test::ReadFileBytes(source)));
        SCOPED_TRACE(source);
        ExpectEveryFrame(path, ZR_HOST_PULLDOWN_NONE, {kShuffled, kBackward});
        ExpectEveryFrame(path, ZR_HOST_PULLDOWN_DISPLAY, {kShuffled, kBackward});
        remove(path.c_str());
    }
}

// The containers zrdec reads, made from the elementary streams without
// re-encoding by ffmpeg and by GStreamer's mpegpsmux.
struct Remux {
    const char* name;
    const char* command;  // IN and OUT stand for the quoted paths
    const char* extension;
};

const Remux kRemuxes[] = {
    {"ts", "ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i IN -c copy -f mpegts OUT", "ts"},
    {"vob", "ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i IN -c copy -f vob OUT", "vob"},
    {"dvd", "ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i IN -c copy -f dvd OUT", "vob"},
    {"mkv", "ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i IN -c copy -f matroska OUT",
     "mkv"},
    {"mxf", "ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i IN -c copy -f mxf OUT", "mxf"},
    {"mpegpsmux",
     "gst-launch-1.0 -q filesrc location=IN ! mpegvideoparse ! mpegpsmux ! filesink location=OUT",
     "mpg"},
};

std::string Substitute(std::string command, const std::string& in, const std::string& out) {
    command.replace(command.find("IN"), 2, Quote(in));
    command.replace(command.find("OUT"), 3, Quote(out));
    return command;
}

TEST(HostLibrary, Containers) {
    if (!zrdec_test::HaveFfmpeg() || !zrdec::HaveContainerSupport())
        GTEST_SKIP() << "ffmpeg not installed, or zrdec built without containers";
    const bool gstreamer = system("gst-inspect-1.0 mpegpsmux > /dev/null 2>&1") == 0;
    const std::string dir = zrdec_test::StreamsDir();
    std::vector<std::string> inputs = {zrdec_test::SamplePath()};
    if (!dir.empty()) inputs.push_back(dir + "sony-sony-ct1.m2v");
    for (const std::string& input : inputs) {
        for (const Remux& remux : kRemuxes) {
            if (!strcmp(remux.name, "mpegpsmux") && !gstreamer) continue;
            const std::string out = TempPath(std::string("library.") + remux.extension);
            const zrdec_test::CliResult made = RunShell(Substitute(remux.command, input, out));
            if (made.status != 0) {
                // MXF takes only some sizes and rates without re-encoding.
                EXPECT_STREQ(remux.name, "mxf") << input << ": " << made.err;
                continue;
            }
            SCOPED_TRACE(std::string(remux.name) + " of " + input);
            ExpectEveryFrame(out, ZR_HOST_PULLDOWN_DISPLAY, {kShuffled, kBackward});
            remove(out.c_str());
        }
    }
}

// The counts say what the decodes did: a frame asked for twice is kept, and
// decoding stops at it; the next frame goes on with the same decode; an
// elementary stream restarts at a sequence header (nothing parsed before),
// and a program stream, which cannot be entered by time, is read from its
// start, its pictures before the frame's group only parsed.
TEST(HostLibrary, Counts) {
    const std::string dir = zrdec_test::StreamsDir();
    if (dir.empty()) GTEST_SKIP() << "reference streams not found (ZR_STREAMS_DIR)";
    // Sequence headers before several groups: restart points part-way.
    const std::string es = dir + "sony-sony-ct1.m2v";
    Handle h;
    ASSERT_EQ(OpenHost(es, ZR_HOST_PULLDOWN_DISPLAY, h), ZR_HOST_OK)
        << zr_host_error_message(h.host);
    zr_host_counts c = Counts(h.host);
    EXPECT_EQ(c.decodes, 0u);
    EXPECT_EQ(c.pictures_decoded, 0u);
    zr_host_stream_info info;
    ASSERT_EQ(zr_host_stream(h.host, &info), ZR_HOST_OK);
    ASSERT_GT(info.frames, 20u);
    const uint64_t late = info.frames - 3;
    zr_host_frame_info late_info;
    ASSERT_EQ(zr_host_frame_info_get(h.host, late, &late_info), ZR_HOST_OK);
    ASSERT_GT(late_info.needs_from, 0u);
    zr_host_frame frame;
    ASSERT_EQ(zr_host_get_frame(h.host, late, &frame), ZR_HOST_OK) << zr_host_error_message(h.host);
    c = Counts(h.host);
    EXPECT_EQ(c.decodes, 1u);
    EXPECT_EQ(c.decodes_from_start, 0u);
    EXPECT_EQ(c.restarts_refused, 0u);
    EXPECT_EQ(c.pictures_parsed, 0u);
    EXPECT_GT(c.pictures_decoded, 0u);
    EXPECT_LE(c.pictures_decoded, late_info.picture + 4 - late_info.needs_from);
    ASSERT_EQ(zr_host_get_frame(h.host, late, &frame), ZR_HOST_OK);
    zr_host_counts again = Counts(h.host);
    EXPECT_EQ(again.frames_kept, c.frames_kept + 1);
    EXPECT_EQ(again.pictures_decoded, c.pictures_decoded);
    ASSERT_EQ(zr_host_get_frame(h.host, late + 1, &frame), ZR_HOST_OK);
    EXPECT_EQ(Counts(h.host).decodes, 1u);
    // A size the library does not know is refused.
    zr_host_counts small;
    small.size = 8;
    EXPECT_EQ(zr_host_counts_get(h.host, &small), ZR_HOST_ERROR_ARGUMENT);

    // Containers: a VOB with presentation times is entered by time, a
    // program stream without them (mpegpsmux) at a packet's position.
    if (!zrdec_test::HaveFfmpeg() || !zrdec::HaveContainerSupport()) return;
    const bool gstreamer = system("gst-inspect-1.0 mpegpsmux > /dev/null 2>&1") == 0;
    for (const Remux& remux : kRemuxes) {
        const bool vob = !strcmp(remux.name, "vob");
        if (!vob && (strcmp(remux.name, "mpegpsmux") || !gstreamer)) continue;
        SCOPED_TRACE(remux.name);
        const std::string out = TempPath(std::string("library-counts.") + remux.extension);
        ASSERT_EQ(RunShell(Substitute(remux.command, es, out)).status, 0);
        Handle ps;
        ASSERT_EQ(OpenHost(out, ZR_HOST_PULLDOWN_DISPLAY, ps), ZR_HOST_OK)
            << zr_host_error_message(ps.host);
        ASSERT_EQ(zr_host_stream(ps.host, &info), ZR_HOST_OK);
        ASSERT_EQ(zr_host_frame_info_get(ps.host, info.frames - 3, &late_info), ZR_HOST_OK);
        ASSERT_EQ(zr_host_get_frame(ps.host, info.frames - 3, &frame), ZR_HOST_OK)
            << zr_host_error_message(ps.host);
        c = Counts(ps.host);
        EXPECT_EQ(c.decodes, 1u);
        EXPECT_EQ(c.decodes_from_start, 0u);
        EXPECT_EQ(vob ? c.decodes_by_time : c.decodes_by_position, 1u);
        EXPECT_EQ(c.restarts_refused, 0u);
        EXPECT_LT(c.pictures_parsed, late_info.needs_from);
        remove(out.c_str());
    }
}

}  // namespace
