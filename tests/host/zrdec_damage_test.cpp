// SPDX-License-Identifier: BSD-2-Clause
// zrdec tells the damage it can see: one warning at the first damaged
// picture (slices missing rows where the profile asks them to cover the
// picture, a slice header that cannot be right, a P picture without its
// reference), a skipped header, a container with lost
// packets; a count in the summary; --strict stops at the first with status
// 1, its output ending at a whole frame.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "host/input/es_reader.h"
#include "host/input/input.h"
#include "tests/host/stream_units.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;

constexpr size_t kSampleFrame = 352 * 288 * 3 / 2;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using zrdec_test::StartCodes;
using zrdec_test::Unit;

// Applies `change` to the middle slice of every `period`-th picture from the
// second; the count of pictures changed.
int ChangeSlices(std::string& bytes, int period,
                 const std::function<void(std::string&, const Unit&)>& change) {
    const std::vector<Unit> units = StartCodes(bytes);
    std::vector<Unit> slices;
    int picture = -1, changed = 0;
    std::vector<Unit> chosen;
    auto pick = [&] {
        if (picture >= 0 && picture % period == 1 && !slices.empty())
            chosen.push_back(slices[slices.size() / 2]);
        slices.clear();
    };
    for (const Unit& u : units) {
        if (u.code == 0x00 || u.code == 0xB3 || u.code == 0xB8 || u.code == 0xB7) {
            pick();
            picture += u.code == 0x00;
        } else if (u.code >= 0x01 && u.code <= 0xAF) {
            slices.push_back(u);
        }
    }
    pick();
    // From the end, so that earlier offsets hold.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it, ++changed) change(bytes, *it);
    return changed;
}

void RemoveSlice(std::string& bytes, const Unit& slice) {
    bytes.erase(slice.at, slice.end - slice.at);
}

// quantiser_scale_code 1, extra_bit_slice 0, then zeros: no macroblock.
void EmptySlice(std::string& bytes, const Unit& slice) {
    bytes[slice.at + 4] = 0x08;
    for (size_t i = slice.at + 5; i < slice.end; ++i) bytes[i] = 0;
}

// The first picture (an I picture) gone: the P picture after it has no
// reference.
std::string WithoutFirstPicture(const std::string& clean) {
    for (const Unit& u : StartCodes(clean)) {
        if (u.code != 0x00) continue;
        size_t end = u.end;
        const std::vector<Unit> all = StartCodes(clean.substr(u.at));
        for (size_t i = 1; i < all.size(); ++i)
            if (all[i].code == 0x00 || all[i].code == 0xB8 || all[i].code == 0xB3) {
                end = u.at + all[i].at;
                break;
            }
        return clean.substr(0, u.at) + clean.substr(end);
    }
    return clean;
}

// Every sequence extension's profile_and_level_indication set to
// `indication`.
std::string WithProfile(std::string bytes, uint8_t indication) {
    for (const Unit& u : StartCodes(bytes)) {
        if (u.code != 0xB5 || u.end < u.at + 6 || (uint8_t(bytes[u.at + 4]) >> 4) != 1) continue;
        bytes[u.at + 4] = static_cast<char>(0x10 | indication >> 4);
        bytes[u.at + 5] = static_cast<char>((indication & 15) << 4 | (bytes[u.at + 5] & 15));
    }
    return bytes;
}

// Whole y4m frames of the sample: their count (0 for no file), or -1.
long Y4mFrames(const std::string& y4m) {
    if (y4m.empty()) return 0;
    const size_t eol = y4m.find('\n');
    if (eol == std::string::npos) return -1;
    long frames = 0;
    for (size_t at = eol + 1; at < y4m.size(); at += 6 + kSampleFrame, ++frames)
        if (y4m.compare(at, 6, "FRAME\n") != 0 || at + 6 + kSampleFrame > y4m.size()) return -1;
    return frames;
}

TEST(ZrdecDamage, DamageIsToldOnceCountedAndStopsUnderStrict) {
    const std::string clean = ReadFileBytes(zrdec_test::SamplePath());
    struct Case {
        const char* name;
        std::string bytes;
        int damaged;         // pictures the summary counts
        const char* first;   // in the one warning
        long frames_before;  // frames --strict writes: those before the damage
    };
    std::vector<Case> cases;
    {
        std::string removed = clean, emptied = clean;
        int n = ChangeSlices(removed, 3, RemoveSlice);
        cases.push_back(
            {"a slice removed", removed, n, "no slice starts in macroblock row 9 of 18", 1});
        n = ChangeSlices(emptied, 4, EmptySlice);
        cases.push_back({"a slice emptied", emptied, n, ": no macroblock follows its header", 1});
    }
    cases.push_back({"the first I picture removed", WithoutFirstPicture(clean), 1,
                     "picture 0 (P, in decoding order) is damaged: no reference picture "
                     "precedes it",
                     0});
    const std::string path = TempPath("damaged.m2v");
    const std::string out = TempPath("damaged.y4m");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.damaged, 0);
        zrdec_test::WriteFileBytes(path, c.bytes);
        CliResult r = RunZrdec({"-o", "/dev/null", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Count(r.err, "is damaged"), 1u) << r.err;
        EXPECT_NE(r.err.find("zrdec: warning: " + path + ": byte "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.first), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; " + std::to_string(c.damaged) +
                             (c.damaged == 1 ? " picture" : " pictures") + " damaged, concealed\n"),
                  std::string::npos)
            << r.err;
        CliResult plain = RunZrdec({"--no-conceal", "-o", "/dev/null", path});
        EXPECT_NE(plain.err.find(" damaged, not concealed\n"), std::string::npos) << plain.err;

        // --strict: the first damage is an error; what was written before
        // it is whole frames.
        CliResult strict = RunZrdec({"--strict", "-o", out, path});
        EXPECT_EQ(strict.status, 1);
        EXPECT_NE(strict.err.find("zrdec: " + path + ": byte "), std::string::npos) << strict.err;
        EXPECT_NE(strict.err.find(c.first), std::string::npos) << strict.err;
        EXPECT_NE(strict.err.find("; stopped there (--strict)\n"), std::string::npos) << strict.err;
        EXPECT_EQ(strict.err.find("frames written"), std::string::npos) << strict.err;
        const long frames = Y4mFrames(ReadFileBytes(out));
        EXPECT_EQ(frames, c.frames_before);
        remove(out.c_str());
    }
    remove(path.c_str());
    remove(out.c_str());
}

// Where the profile lets slices leave macroblock rows out (High, 4:2:2),
// such rows are no damage: no warning, no count, --strict decodes on; the
// frames are those of the same rows lost in a profile that forbids it.
// Other damage in those streams is still told.
TEST(ZrdecDamage, RowsWithoutSlicesAreNoDamageWhereTheProfileAllowsThem) {
    std::string removed = ReadFileBytes(zrdec_test::SamplePath());
    std::string emptied = removed;
    ASSERT_GT(ChangeSlices(removed, 3, RemoveSlice), 0);
    ASSERT_GT(ChangeSlices(emptied, 4, EmptySlice), 0);
    const std::string path = TempPath("gaps.m2v");
    const std::string out = TempPath("gaps.y4m");  // y4m: every build writes it
    std::string frames;                            // the frames with the rows lost in Main profile
    const struct {
        uint8_t indication;
        bool allowed;
    } kProfiles[] = {{0x48, false}, {0x58, false}, {0x36, false}, {0x8A, false},
                     {0x14, true},  {0x18, true},  {0x82, true},  {0x85, true}};
    for (const auto& p : kProfiles) {
        SCOPED_TRACE(static_cast<int>(p.indication));
        zrdec_test::WriteFileBytes(path, WithProfile(removed, p.indication));
        for (const char* threads : {"1", "3"}) {
            CliResult r = RunZrdec({"--frame-threads", threads, "-o", out, path});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("damaged") == std::string::npos, p.allowed) << r.err;
            if (frames.empty()) frames = ReadFileBytes(out);
            EXPECT_EQ(ReadFileBytes(out), frames);
            CliResult strict =
                RunZrdec({"--strict", "--frame-threads", threads, "-o", "/dev/null", path});
            EXPECT_EQ(strict.status, p.allowed ? 0 : 1) << strict.err;
        }
        zrdec_test::WriteFileBytes(path, WithProfile(emptied, p.indication));
        CliResult bad = RunZrdec({"--strict", "-o", "/dev/null", path});
        EXPECT_EQ(bad.status, 1) << bad.err;
        EXPECT_NE(bad.err.find(": no macroblock follows its header"), std::string::npos) << bad.err;
    }
    remove(path.c_str());
    remove(out.c_str());
}

// A clean stream: no word of damage, and --strict changes nothing.
TEST(ZrdecDamage, CleanStreamsAreNotDamaged) {
    std::vector<std::string> streams = {zrdec_test::SamplePath()};
    for (const char* name : {"ff-m1v-352x240-ibbp.m1v", "ff-m2v-352x288-ilace-bff.m2v",
                             "ff-m2v-176x120-422-ilace.m2v", "m2e-mpeg2-352x576-dualprime.m2v"})
        streams.push_back(std::string(ZR_SOURCE_DIR) + "/tests/streams/" + name);
    const std::string dir = zrdec_test::StreamsDir();
    if (!dir.empty())
        for (const char* name : {"tcela-tcela-18-d-pict.m2v", "edge-mpeg1_full_pix.m2v",
                                 "sony-sony-ct1.m2v", "tcela-tcela-14-bff-dp-short.m2v"})
            streams.push_back(dir + name);
    for (const std::string& stream : streams) {
        SCOPED_TRACE(stream);
        CliResult r = RunZrdec({"--strict", "-o", "/dev/null", stream});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    }
}

// Damage the reader finds (a header that cannot be right, a file cut
// inside a picture) and a transport stream that lost packets.
TEST(ZrdecDamage, SkippedHeadersCutFilesAndLostPackets) {
    const std::string clean = ReadFileBytes(zrdec_test::SamplePath());
    struct Case {
        const char* name;
        std::string path;
        std::string summary;  // in the summary without --strict
    };
    std::vector<Case> cases;
    {
        // The tenth picture's picture_coding_type 0.
        std::string bytes = clean;
        int pictures = 0;
        for (const Unit& u : StartCodes(clean))
            if (u.code == 0x00 && ++pictures == 10)
                bytes[u.at + 5] = static_cast<char>(bytes[u.at + 5] & ~0x38);
        cases.push_back(
            {"a damaged picture header", TempPath("bad_header.m2v"), "1 header skipped"});
        zrdec_test::WriteFileBytes(cases.back().path, bytes);
        cases.push_back({"cut in the middle", TempPath("cut.m2v"), "1 picture damaged"});
        zrdec_test::WriteFileBytes(cases.back().path, clean.substr(0, clean.size() / 2));
    }
    if (zrdec::HaveContainerSupport() && system("ffmpeg -version >/dev/null 2>&1") == 0) {
        const std::string ts = TempPath("lost.ts");
        const std::string command = "ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i " +
                                    zrdec_test::Quote(zrdec_test::SamplePath()) +
                                    " -c copy -f mpegts " + zrdec_test::Quote(ts);
        ASSERT_EQ(system(command.c_str()), 0);
        // Every 40th of the 188-byte packets lost.
        const std::string whole = ReadFileBytes(ts);
        std::string lost;
        for (size_t at = 0, i = 0; at + 188 <= whole.size(); at += 188, ++i)
            if (i % 40 != 39) lost += whole.substr(at, 188);
        zrdec_test::WriteFileBytes(ts, lost);
        cases.push_back({"a transport stream with lost packets", ts, " pictures damaged"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult r = RunZrdec({"-o", "/dev/null", c.path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("zrdec: warning: " + c.path + ": byte "), std::string::npos) << r.err;
        CliResult strict = RunZrdec({"--strict", "-q", "-o", "/dev/null", c.path});
        EXPECT_EQ(strict.status, 1) << strict.err;
        EXPECT_EQ(Count(strict.err, "zrdec: "), 1u) << strict.err;
        EXPECT_NE(strict.err.find("stopped there (--strict)"), std::string::npos) << strict.err;
        remove(c.path.c_str());
    }
}

}  // namespace
