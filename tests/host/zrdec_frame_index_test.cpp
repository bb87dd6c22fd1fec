// SPDX-License-Identifier: BSD-2-Clause
// The frame index and its file: the per-frame table against ffprobe
// -show_frames, and the refusals that keep a wrong index from being used:
// an index of another file, of the file before an edit, cut short, with
// any bit flipped, or hostile with a checksum that matches (then it must
// be refused or, if its references are all in range, drive the frame server
// without a fault).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/decode/module_loader.h"
#include "host/index/frame_server.h"
#include "host/index/index_file.h"
#include "host/input/input.h"
#include "tests/host/zrdec_cli.h"
#include "tests/host/zrdec_stream_edit.h"
#include "tests/host/zrdec_telecine.h"

namespace {

using zrdec::FrameIndex;
using zrdec::InputIdentity;
using zrdec_test::CliResult;
using zrdec_test::Quote;
using zrdec_test::RunShell;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;

struct Built {
    FrameIndex index;
    InputIdentity identity;
    std::vector<uint8_t> bytes;
};

void Build(const std::string& path, Built& b) {
    zrdec::ModuleLoader loader;
    ASSERT_TRUE(loader.Load(ZR_MODULE_PATH).ok());
    IZrMpegKernelDecoder* decoder = nullptr;
    ASSERT_TRUE(loader.CreateDecoder(decoder).ok());
    zrdec::IndexRequest request;
    request.input = path;
    zrdec::IndexOutcome outcome;
    const zrdec::Status built = zrdec::OpenFrameIndex(request, decoder, b.index, outcome);
    decoder->Release();
    ASSERT_TRUE(built.ok()) << built.Message();
    ASSERT_TRUE(zrdec::IdentifyInput(path, -1, b.identity).ok());
    b.bytes = zrdec::EncodeIndex(b.index, b.identity);
}

std::string Copy(const std::string& from, const std::string& name) {
    const std::string to = TempPath(name);
    EXPECT_EQ(RunShell("cp " + Quote(from) + " " + Quote(to)).status, 0);
    return to;
}

void SetChecksum(std::vector<uint8_t>& bytes) {
    const uint64_t sum = zrdec::Fnv1a(bytes.data(), bytes.size() - 8);
    for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = static_cast<uint8_t>(sum >> (8 * i));
}

TEST(FrameIndexFile, ReadsBackWhatItWrote) {
    Built b;
    ASSERT_NO_FATAL_FAILURE(Build(zrdec_test::SamplePath(), b));
    FrameIndex back;
    const zrdec::Status read = zrdec::DecodeIndex(b.bytes.data(), b.bytes.size(), b.identity, back);
    ASSERT_TRUE(read.ok()) << read.Message();
    EXPECT_TRUE(zrdec::EncodeIndex(back, b.identity) == b.bytes);
    EXPECT_EQ(back.display.size(), 50u);
    EXPECT_EQ(back.pictures.size(), 50u);
}

// Each way an index can fail to be the input's, and the reason given.
TEST(FrameIndexFile, RefusesAnIndexThatIsNotTheInputs) {
    const std::string input = Copy(zrdec_test::SamplePath(), "index-input.m2v");
    Built b;
    ASSERT_NO_FATAL_FAILURE(Build(input, b));
    struct Case {
        const char* name;
        std::string command;  // changes the input
        const char* reason;
    };
    const Case cases[] = {
        {"another file",
         "cp " + Quote(std::string(ZR_SOURCE_DIR) + "/tests/streams/ff-m2v-176x120-ibbp.m2v") +
             " " + Quote(input),
         "of another file"},
        // One byte in the middle, the size and modification time kept.
        {"edited in place",
         "printf '\\377' | dd of=" + Quote(input) +
             " bs=1 seek=40000 conv=notrunc status=none && touch -r " +
             Quote(zrdec_test::SamplePath()) + " " + Quote(input),
         "of another file, or of this one before it changed"},
        {"touched", "touch -d '2001-02-03 04:05:06' " + Quote(input), "modified"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RunShell("cp " + Quote(zrdec_test::SamplePath()) + " " + Quote(input) +
                           " && touch -r " + Quote(zrdec_test::SamplePath()) + " " + Quote(input))
                      .status,
                  0);
        InputIdentity same;
        ASSERT_TRUE(zrdec::IdentifyInput(input, -1, same).ok());
        ASSERT_EQ(same.hash, b.identity.hash);
        ASSERT_EQ(RunShell(c.command).status, 0) << c.name;
        InputIdentity now;
        ASSERT_TRUE(zrdec::IdentifyInput(input, -1, now).ok());
        b.identity.modified_ns = same.modified_ns;
        const std::vector<uint8_t> bytes = zrdec::EncodeIndex(b.index, same);
        FrameIndex read;
        const zrdec::Status status = zrdec::DecodeIndex(bytes.data(), bytes.size(), now, read);
        EXPECT_FALSE(status.ok()) << c.name;
        EXPECT_NE(status.what().find(c.reason), std::string::npos)
            << c.name << ": " << status.what();
        EXPECT_TRUE(read.pictures.empty()) << c.name;
    }
    // Another stream of a container.
    InputIdentity other = b.identity;
    other.stream = 1;
    FrameIndex read;
    EXPECT_FALSE(zrdec::DecodeIndex(b.bytes.data(), b.bytes.size(), other, read).ok());
    remove(input.c_str());
}

TEST(FrameIndexFile, RefusesEveryCutAndEveryFlippedBit) {
    Built b;
    ASSERT_NO_FATAL_FAILURE(Build(zrdec_test::SamplePath(), b));
    FrameIndex read;
    for (size_t n = 0; n < b.bytes.size(); ++n)
        ASSERT_FALSE(zrdec::DecodeIndex(b.bytes.data(), n, b.identity, read).ok()) << n;
    std::vector<uint8_t> longer = b.bytes;
    longer.push_back(0);
    EXPECT_FALSE(zrdec::DecodeIndex(longer.data(), longer.size(), b.identity, read).ok());
    for (size_t bit = 0; bit < 8 * b.bytes.size(); ++bit) {
        std::vector<uint8_t> flipped = b.bytes;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        ASSERT_FALSE(zrdec::DecodeIndex(flipped.data(), flipped.size(), b.identity, read).ok())
            << "bit " << bit;
    }
}

// Damage that the checksum does not see (it was made again after): the
// index is refused, or every reference in it is in range and the frame
// server, which checks each frame it decodes against the index, answers
// every frame with a frame or an error, never a fault.
TEST(FrameIndexFile, HostileIndexWithAGoodChecksumIsRefusedOrHarmless) {
    const std::string dir = zrdec_test::StreamsDir();
    const std::string input = dir.empty() ? zrdec_test::SamplePath() : dir + "sony-sony-ct1.m2v";
    Built b;
    ASSERT_NO_FATAL_FAILURE(Build(input, b));
    zrdec::ModuleLoader loader;
    ASSERT_TRUE(loader.Load(ZR_MODULE_PATH).ok());
    std::mt19937 random(7);
    const size_t header = 96;
    int accepted = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> bytes = b.bytes;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < changes; ++k) {
            const size_t at = header + random() % (bytes.size() - header - 8);
            bytes[at] =
                trial % 2 ? static_cast<uint8_t>(random()) : bytes[at] ^ (1u << (random() % 8));
        }
        SetChecksum(bytes);
        FrameIndex read;
        if (!zrdec::DecodeIndex(bytes.data(), bytes.size(), b.identity, read).ok()) continue;
        ++accepted;
        ASSERT_TRUE(read.Check().ok());
        zrdec::FrameServer server(loader, std::move(read), zrdec::Pulldown::kDisplay);
        ASSERT_TRUE(server.Open(input, zrdec::StreamChoice{}).ok());
        const uint64_t frames = server.frames().size();
        for (uint64_t n : {uint64_t{0}, frames / 2, frames - 1}) {
            const zrdec::ServedFrame* frame = nullptr;
            const zrdec::Status status = server.Frame(n, frame);
            EXPECT_EQ(status.ok(), frame != nullptr);
        }
    }
    // Most changes land in fields that any value fits (offsets, times);
    // the test is worth something only if some got through to the server.
    EXPECT_GT(accepted, 10);
}

// Stepping back through a stream with one sequence header decodes each
// picture about twice at most (a group, and again for the leading B
// frames of the group after it), from restart points at its group headers:
// never parsing from the start after the first group. Every frame is that
// of the whole decode (see zrdec_frame_library_test.cpp).
TEST(FrameServer, SteppingBackDecodesEachGroupAboutOnce) {
    const std::string path = TempPath("server-one-sequence.m2v");
    zrdec_test::WriteFileBytes(path, zrdec_test::DropLaterSequenceHeaders(
                                         zrdec_test::ReadFileBytes(zrdec_test::SamplePath())));
    Built b;
    ASSERT_NO_FATAL_FAILURE(Build(path, b));
    ASSERT_EQ(b.index.sequences.size(), 1u);
    size_t restarts = 0;
    for (const zrdec::IndexPicture& p : b.index.pictures)
        restarts += (p.flags & zrdec::IndexPicture::kRestart) != 0;
    EXPECT_GT(restarts, 3u);
    zrdec::ModuleLoader loader;
    ASSERT_TRUE(loader.Load(ZR_MODULE_PATH).ok());
    const size_t pictures = b.index.pictures.size();
    zrdec::FrameServer server(loader, std::move(b.index), zrdec::Pulldown::kDisplay);
    ASSERT_TRUE(server.Open(path, zrdec::StreamChoice{}).ok());
    for (uint64_t n = server.frames().size(); n-- > 0;) {
        const zrdec::ServedFrame* frame = nullptr;
        ASSERT_TRUE(server.Frame(n, frame).ok()) << n;
    }
    const zrdec::ServerCounts& counts = server.counts();
    EXPECT_LE(counts.pictures_decoded, 2 * pictures);
    EXPECT_EQ(counts.pictures_parsed, 0u);
    EXPECT_LE(counts.sessions_from_start, 1u);
    EXPECT_EQ(counts.restart_refused, 0u);
    remove(path.c_str());
}

// A transport stream is entered at the presentation time of a restart
// point, the picture found there told by its time: stepping back through
// it decodes from those points, and every frame equals the elementary
// stream's.
TEST(FrameServer, ContainerEnteredByTime) {
    if (!zrdec_test::HaveFfmpeg() || !zrdec::HaveContainerSupport())
        GTEST_SKIP() << "ffmpeg not installed, or zrdec built without containers";
    const std::string ts = TempPath("server.ts");
    ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i " +
                       Quote(zrdec_test::SamplePath()) + " -c copy -f mpegts " + Quote(ts))
                  .status,
              0);
    zrdec::ModuleLoader loader;
    ASSERT_TRUE(loader.Load(ZR_MODULE_PATH).ok());
    Built es, container;
    ASSERT_NO_FATAL_FAILURE(Build(zrdec_test::SamplePath(), es));
    ASSERT_NO_FATAL_FAILURE(Build(ts, container));
    zrdec::FrameServer by_bytes(loader, std::move(es.index), zrdec::Pulldown::kDisplay);
    zrdec::FrameServer by_time(loader, std::move(container.index), zrdec::Pulldown::kDisplay);
    ASSERT_TRUE(by_bytes.Open(zrdec_test::SamplePath(), zrdec::StreamChoice{}).ok());
    ASSERT_TRUE(by_time.Open(ts, zrdec::StreamChoice{}).ok());
    ASSERT_EQ(by_time.frames().size(), by_bytes.frames().size());
    for (uint64_t n = by_time.frames().size(); n-- > 0;) {
        const zrdec::ServedFrame *a = nullptr, *b = nullptr;
        ASSERT_TRUE(by_time.Frame(n, a).ok()) << n;
        const std::vector<uint8_t> from_ts = a->bytes;
        ASSERT_TRUE(by_bytes.Frame(n, b).ok()) << n;
        ASSERT_TRUE(from_ts == b->bytes) << "frame " << n;
    }
    EXPECT_GT(by_time.counts().sessions_by_time, 2u);
    EXPECT_LE(by_time.counts().sessions_from_start, 1u);
    EXPECT_EQ(by_time.counts().restart_refused, 0u);
    remove(ts.c_str());
}

// A program stream without presentation times (GStreamer's mpegpsmux of an
// elementary stream) is entered at the file position of the packet where a
// restart point's sequence header begins, the picture found there told by
// that packet and every later picture's packet checked: stepping back
// decodes from those points, and every frame equals the elementary
// stream's. With every position moved to the packet of the restart point
// before, each point is refused when the move finds another there, and the
// frames are still right.
TEST(FrameServer, ProgramStreamEnteredByPosition) {
    if (!zrdec::HaveContainerSupport() || system("gst-inspect-1.0 mpegpsmux > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "GStreamer's mpegpsmux not installed, or zrdec built without containers";
    const std::string ps = TempPath("server.mpg");
    ASSERT_EQ(RunShell("gst-launch-1.0 -q filesrc location=" + Quote(zrdec_test::SamplePath()) +
                       " ! mpegvideoparse ! mpegpsmux ! filesink location=" + Quote(ps))
                  .status,
              0);
    zrdec::ModuleLoader loader;
    ASSERT_TRUE(loader.Load(ZR_MODULE_PATH).ok());
    for (bool wrong : {false, true}) {
        SCOPED_TRACE(wrong ? "positions of the point before" : "positions as made");
        Built es, container;
        ASSERT_NO_FATAL_FAILURE(Build(zrdec_test::SamplePath(), es));
        ASSERT_NO_FATAL_FAILURE(Build(ps, container));
        size_t points = 0;
        uint64_t before = 0;
        for (zrdec::IndexPicture& p : container.index.pictures) {
            // (The first picture is decoded from the start in any case.)
            if (&p != &container.index.pictures[0]) {
                ASSERT_TRUE(p.flags & zrdec::IndexPicture::kPacket) << p.unit_begin;
            }
            EXPECT_FALSE(p.flags & zrdec::IndexPicture::kTime);
            const bool point = (p.flags & zrdec::IndexPicture::kRestart) &&
                               container.index.sequences[p.sequence].offset == p.unit_begin;
            if (!point) continue;
            ++points;
            const uint64_t own = p.packet;
            if (wrong) p.packet = before;
            before = own;
        }
        ASSERT_GT(points, 2u);
        zrdec::FrameServer by_bytes(loader, std::move(es.index), zrdec::Pulldown::kDisplay);
        zrdec::FrameServer by_position(loader, std::move(container.index),
                                       zrdec::Pulldown::kDisplay);
        ASSERT_TRUE(by_bytes.Open(zrdec_test::SamplePath(), zrdec::StreamChoice{}).ok());
        ASSERT_TRUE(by_position.Open(ps, zrdec::StreamChoice{}).ok());
        ASSERT_EQ(by_position.frames().size(), by_bytes.frames().size());
        for (uint64_t n = by_position.frames().size(); n-- > 0;) {
            const zrdec::ServedFrame *a = nullptr, *b = nullptr;
            ASSERT_TRUE(by_position.Frame(n, a).ok()) << n;
            const std::vector<uint8_t> from_ps = a->bytes;
            ASSERT_TRUE(by_bytes.Frame(n, b).ok()) << n;
            ASSERT_TRUE(from_ps == b->bytes) << "frame " << n;
        }
        const zrdec::ServerCounts& counts = by_position.counts();
        if (wrong) {
            EXPECT_EQ(counts.restart_refused, points - 1);
            EXPECT_EQ(counts.sessions_by_position, points - 1);
        } else {
            EXPECT_GT(counts.sessions_by_position, 2u);
            EXPECT_LE(counts.sessions_from_start, 1u);
            EXPECT_EQ(counts.restart_refused, 0u);
        }
    }
    remove(ps.c_str());
}

// zrdec --index: made once, then kept while it matches; a damaged one is
// made again, with a warning that says why.
TEST(FrameIndexCli, KeepsAMatchingIndexAndRemakesADamagedOne) {
    const std::string zri = TempPath("cli.zri");
    remove(zri.c_str());
    const std::string sample = zrdec_test::SamplePath();
    CliResult r = RunZrdec({"--index", zri, sample});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct stat first;
    ASSERT_EQ(stat(zri.c_str(), &first), 0);
    r = RunZrdec({"--index", zri, "--frames-json", sample});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct stat second;
    ASSERT_EQ(stat(zri.c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);  // not written again
    const std::string table = r.out;
    ASSERT_EQ(RunShell("truncate -s 200 " + Quote(zri)).status, 0);
    r = RunZrdec({"--index", zri, "--frames-json", sample});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("cut short or damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("making it again"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, table);
    r = RunZrdec({"--index", zri, "--frames-json", sample});
    EXPECT_EQ(r.err, "");
    remove(zri.c_str());
}

// The JSON records of zrdec --frames-json, a few fields of each.
std::vector<std::map<std::string, std::string>> JsonFrames(const std::string& json,
                                                           const std::vector<std::string>& keys) {
    std::vector<std::map<std::string, std::string>> frames;
    size_t at = 0;
    while ((at = json.find('{', at + 1)) != std::string::npos) {
        const size_t end = json.find('}', at);
        const std::string record = json.substr(at, end - at);
        std::map<std::string, std::string> fields;
        for (const std::string& key : keys) {
            const size_t k = record.find("\"" + key + "\": ");
            if (k == std::string::npos) continue;
            size_t v = k + key.size() + 4;
            size_t stop = record.find_first_of(",}", v);
            std::string value = record.substr(v, stop - v);
            if (!value.empty() && value[0] == '"') value = value.substr(1, value.size() - 2);
            fields[key] = value;
        }
        frames.push_back(fields);
        at = end;
    }
    return frames;
}

// ffprobe's frames, from its compact lines "frame|key=value|...".
std::vector<std::map<std::string, std::string>> ProbeFrames(const std::string& input) {
    CliResult r = RunShell("ffprobe -v error -select_streams v:0 -show_frames -show_entries "
                           "frame=pict_type,key_frame,interlaced_frame,top_field_first,"
                           "repeat_pict,pts:frame_tags=timecode -of compact " +
                           Quote(input));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::map<std::string, std::string>> frames;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 6, "frame|") != 0) continue;
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) {
            const size_t eq = part.find('=');
            if (eq != std::string::npos)
                fields[part.substr(0, eq) == "tag:timecode" ? "timecode" : part.substr(0, eq)] =
                    part.substr(eq + 1);
        }
        frames.push_back(fields);
    }
    return frames;
}

void ExpectTableAsFfprobe(const std::string& input, bool pts) {
    CliResult r = RunZrdec({"--frames-json", "--pulldown", "none", input});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto ours = JsonFrames(r.out, {"pict_type", "key_frame", "interlaced_frame",
                                         "top_field_first", "repeat_pict", "pts", "timecode"});
    const auto theirs = ProbeFrames(input);
    ASSERT_EQ(ours.size(), theirs.size()) << input;
    std::vector<std::string> our_codes, their_codes;
    size_t with_pts = 0;
    for (size_t n = 0; n < ours.size(); ++n) {
        for (const char* key :
             {"pict_type", "key_frame", "interlaced_frame", "top_field_first", "repeat_pict"})
            EXPECT_EQ(ours[n].at(key), theirs[n].at(key)) << input << " frame " << n << " " << key;
        if (pts && theirs[n].count("pts") && theirs[n].at("pts") != "N/A") {
            ++with_pts;
            EXPECT_EQ(ours[n].count("pts") ? ours[n].at("pts") : "none", theirs[n].at("pts"))
                << input << " frame " << n;
        }
        if (ours[n].count("timecode")) our_codes.push_back(ours[n].at("timecode"));
        if (theirs[n].count("timecode")) their_codes.push_back(theirs[n].at("timecode"));
    }
    // ffprobe tells a group's time code with a frame near the group's first.
    EXPECT_EQ(our_codes, their_codes) << input;
    if (pts) {
        EXPECT_GT(with_pts, ours.size() / 2) << input;
    }
}

TEST(FrameIndexTable, MatchesFfprobeShowFrames) {
    if (!zrdec_test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const std::string dir = zrdec_test::StreamsDir();
    ExpectTableAsFfprobe(zrdec_test::SamplePath(), false);
    if (!dir.empty()) {
        ExpectTableAsFfprobe(dir + "sony-sony-ct1.m2v", false);  // fields, repeat_first_field
        ExpectTableAsFfprobe(dir + "tcela-tcela-8-fp-dp.m2v", false);
        // Field pictures, bottom field first, dual prime.
        ExpectTableAsFfprobe(dir + "tcela-tcela-14-bff-dp-short.m2v", false);
    }
    if (!zrdec::HaveContainerSupport()) return;
    const std::string ts = TempPath("table.ts");
    for (const std::string& input :
         {zrdec_test::SamplePath(), dir.empty() ? std::string() : dir + "sony-sony-ct1.m2v"}) {
        if (input.empty()) continue;
        ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i " + Quote(input) +
                           " -c copy -f mpegts " + Quote(ts))
                      .status,
                  0);
        ExpectTableAsFfprobe(ts, true);
    }
    remove(ts.c_str());
}

}  // namespace
