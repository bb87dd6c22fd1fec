// SPDX-License-Identifier: BSD-2-Clause
// zrdec --frame-threads N decodes pictures side by side on N decoders; what
// it writes (every frame byte, the warnings, the summary's counts, the exit
// status) must be what --frame-threads 1 writes, which decodes each picture
// in turn on one decoder.
#include <gtest/gtest.h>

#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/decode/frame_threads.h"
#include "host/input/es_reader.h"
#include "support/camera_field_stream.h"
#include "support/stream_damage.h"
#include "tests/host/decode_loop_harness.h"
#include "tests/host/stream_units.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;
using zrdec_test::WriteFileBytes;

using zrdec_test::StartCodes;
using zrdec_test::Unit;

bool IsSlice(uint8_t code) { return code >= 0x01 && code <= 0xAF; }

// Every `period`-th picture from the second loses its middle slice: damage
// that concealment fills from a reference, and that --strict stops at.
std::string WithLostSlices(const std::string& clean, int period) {
    std::vector<Unit> lost;
    std::vector<Unit> slices;
    int picture = -1;
    auto pick = [&] {
        if (picture >= 0 && picture % period == 1 && !slices.empty())
            lost.push_back(slices[slices.size() / 2]);
        slices.clear();
    };
    for (const Unit& u : StartCodes(clean)) {
        if (u.code == 0x00 || u.code == 0xB3 || u.code == 0xB8 || u.code == 0xB7) {
            pick();
            picture += u.code == 0x00;
        } else if (IsSlice(u.code)) {
            slices.push_back(u);
        }
    }
    pick();
    std::string bytes = clean;
    for (auto it = lost.rbegin(); it != lost.rend(); ++it) bytes.erase(it->at, it->end - it->at);
    return bytes;
}

// The stream without its first picture: the P picture after it has no
// reference, and B pictures predict from what is missing.
std::string WithoutFirstPicture(const std::string& clean) {
    const std::vector<Unit> units = StartCodes(clean);
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].code != 0x00) continue;
        size_t end = units[i].end;
        for (size_t j = i + 1; j < units.size(); ++j)
            if (!IsSlice(units[j].code) && units[j].code != 0xB5) {
                end = units[j].at;
                break;
            }
        return clean.substr(0, units[i].at) + clean.substr(end);
    }
    return clean;
}

// The stream from its second group of pictures on, behind its first
// sequence header: a start in the middle, whose leading B pictures may lack
// their forward reference.
std::string FromSecondGroup(const std::string& clean) {
    size_t first = 0, groups = 0;
    for (const Unit& u : StartCodes(clean)) {
        if (u.code != 0xB8) continue;
        if (++groups == 1)
            first = u.at;  // what comes before it: the sequence header and its extensions
        else
            return clean.substr(0, first) + clean.substr(u.at);
    }
    return clean;
}

// Picture headers from the fifth on made unreadable (a reserved
// picture_coding_type): the reader skips them with their slices and tells.
std::string WithBadPictureHeaders(const std::string& clean, int first, int count) {
    std::string bytes = clean;
    int picture = 0;
    for (const Unit& u : StartCodes(clean))
        if (u.code == 0x00 && ++picture >= first && picture < first + count && u.at + 8 <= u.end)
            bytes.replace(u.at + 4, 4, "\xff\xff\xff\xff");
    return bytes;
}

// A quant matrix extension that loads both matrices of 4:2:0 (a steep ramp,
// so that they show).
std::string MatrixExtension() {
    std::string extension = std::string("\x00\x00\x01\xb5", 4);
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                extension.push_back(static_cast<char>(bits));
                bits = 0;
                count = 0;
            }
        }
    };
    put(3, 4);  // quant matrix extension
    for (int matrix = 0; matrix < 2; ++matrix) {
        put(1, 1);  // load_intra_quantiser_matrix, then load_non_intra_quantiser_matrix
        for (int i = 0; i < 64; ++i) put(i == 0 && matrix == 0 ? 8 : 16 + 3 * i, 8);
    }
    put(0, 2);  // no chroma matrices
    while (count) put(0, 1);
    return extension;
}

// Every `period`-th picture from the second loads matrices in a quant
// matrix extension: those stay in the decoder that reads them up to the
// next sequence header, which repeats the one before it and brings the
// sequence's matrices back.
std::string WithPictureMatrices(const std::string& clean, int period) {
    const std::string extension = MatrixExtension();
    std::string bytes = clean;
    int picture = -1;
    bool in_picture = false;
    std::vector<size_t> at;
    for (const Unit& u : StartCodes(clean)) {
        if (u.code == 0x00) {
            in_picture = ++picture % period == 1;
        } else if (IsSlice(u.code) && in_picture) {
            at.push_back(u.at);  // before the picture's first slice
            in_picture = false;
        }
    }
    for (auto it = at.rbegin(); it != at.rend(); ++it) bytes.insert(*it, extension);
    return bytes;
}

// The same damaged as a fuzzer found it: the picture coding extension is
// cut short after 7 of its 9 bytes by the start code of a slice below the
// picture (one byte long), and the quant matrix extension follows that
// slice. The decoder reads the coding extension on into the slice's start
// code and its matrices from the extension after it, so they stay in its
// decoder as above, though a slice start code comes first.
std::string WithMatricesBehindASlice(const std::string& clean, int period) {
    const std::string cut = std::string("\x00\x00\x01\xaf\xff", 5) + MatrixExtension();
    const uint8_t* b = reinterpret_cast<const uint8_t*>(clean.data());
    std::string bytes = clean;
    int picture = -1;
    std::vector<size_t> at;
    for (const Unit& u : StartCodes(clean)) {
        if (u.code == 0x00)
            ++picture;
        else if (u.code == 0xB5 && picture % period == 1 && u.end == u.at + 9 &&
                 (b[u.at + 4] >> 4) == 8)
            at.push_back(u.at + 7);  // the coding extension's last two bytes
    }
    for (auto it = at.rbegin(); it != at.rend(); ++it) bytes.replace(*it, 2, cut);
    return bytes;
}

// A camera-like stream of field pictures, top field first, whose I frames
// have a P picture as second field (support/camera_field_stream.h).
std::string FieldStream(int width, int height, uint32_t seed) {
    zrtest::CameraFieldSettings settings;
    settings.width = width;
    settings.height = height;
    settings.mbit = 1;
    settings.seed = seed;
    const std::vector<uint8_t> bytes = zrtest::CameraFieldStream(settings);
    return std::string(bytes.begin(), bytes.end());
}

// The pictures of a stream, each from its start code to the start code after
// its last slice, with its picture_coding_type and picture_structure.
struct Picture {
    size_t at, end;
    int type, structure;
};

std::vector<Picture> Pictures(const std::string& stream) {
    std::vector<Picture> pictures;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(stream.data());
    for (const Unit& u : StartCodes(stream)) {
        if (u.code == 0x00 && u.at + 6 <= u.end) {
            pictures.push_back({u.at, u.end, (b[u.at + 5] >> 3) & 7, 0});
        } else if (!pictures.empty() && (IsSlice(u.code) || u.code == 0xB5)) {
            Picture& p = pictures.back();
            if (u.code == 0xB5 && p.structure == 0 && u.at + 7 <= u.end && (b[u.at + 4] >> 4) == 8)
                p.structure = b[u.at + 6] & 3;
            p.end = u.end;
        }
    }
    return pictures;
}

// The stream without its B pictures: I and P fields only, as camera
// material without B frames has them.
std::string WithoutBPictures(const std::string& stream) {
    std::string bytes = stream;
    const std::vector<Picture> pictures = Pictures(stream);
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it)
        if (it->type == 3) bytes.erase(it->at, it->end - it->at);
    return bytes;
}

// `first` up to its `frame`-th P frame (from 1, in decoding order), which
// loses its top field, so that its bottom field is the last picture and
// stands alone; then `second`, a sequence of another size. The loop closes
// the lone field at the size change, but the decoder that decoded it takes
// the next I top field as its pair, and so on along the fields after it (up
// to a B field), unless the next field goes to another frame thread's
// decoder.
std::string WithLoneFieldBefore(const std::string& first, const std::string& second, int frame) {
    const std::vector<Picture> pictures = Pictures(first);
    for (size_t i = 0; i + 1 < pictures.size(); ++i)
        if (pictures[i].type == 2 && pictures[i].structure == 1 && --frame == 0)
            return first.substr(0, pictures[i].at) +
                   first.substr(pictures[i + 1].at, pictures[i + 1].end - pictures[i + 1].at) +
                   second;
    return first + second;
}

std::string Fixture(const std::string& name) {
    return std::string(ZR_SOURCE_DIR) + "/tests/streams/" + name;
}

struct TestStream {
    std::string path;
    bool every_option;  // decoded with each option set, else with the default only
};

// The streams: the sample, the fixtures, the reference streams when they
// are there (field pictures, D pictures, quantiser matrix extensions, 4:2:2,
// dual prime), and streams made from them: a size change each way, lost
// slices, a lost first picture, a start in the middle of the stream,
// matrices loaded by pictures before repeated sequence headers (and behind
// a slice start code that cuts a coding extension short); field
// pictures with a lone field before a size change; field pictures with size
// changes through each kind of damage of the robustness tests; and the
// reproducer of a damaged field stream with a size change when
// ../shared/repro is there.
std::vector<TestStream> Streams() {
    std::vector<TestStream> streams = {{zrdec_test::SamplePath(), true}};
    const char* fixtures[] = {
        "ff-m1v-176x120-matrices.m1v",     "ff-m1v-176x120-noise-ip.m1v",
        "ff-m1v-352x240-ibbp.m1v",         "ff-m2v-176x120-422-ilace.m2v",
        "ff-m2v-176x120-ibbp.m2v",         "ff-m2v-176x120-matrices.m2v",
        "ff-m2v-352x288-ilace-bff.m2v",    "ff-m2v-720x576-ilace-tff.m2v",
        "m2e-mpeg1-352x288-ibbp.m1v",      "m2e-mpeg2-352x288-hires-matrix.m2v",
        "m2e-mpeg2-352x576-dualprime.m2v",
    };
    for (const char* name : fixtures) streams.push_back({Fixture(name), false});
    const std::string shared = zrdec_test::StreamsDir();
    const char* references[] = {
        "422-profile-Tek8-422-16x8inBpics.m2v",  // field pictures, 4:2:2, matrices
        "att-att_mismatch.m2v",                  // a quant matrix extension
        "sony-sony-ct1.m2v",                     // field and frame pictures, matrices
        "tcela-tcela-8-fp-dp.m2v",               // field pictures, dual prime
        "hhi-hhi_burst_short.m2v",               // a field pair among frames
        "tcela-tcela-18-d-pict.m2v",             // D pictures
        "tcela-tcela-14-bff-dp-short.m2v",
        "tcela-tcela-6-slices.m2v",
        "compcore-ccm1.m2v",  // 16x16, many pictures
        "edge-very_wide.m2v",
        "mei-MEI.stream16v2.m2v",
    };
    if (!shared.empty())
        for (const char* name : references)
            if (access((shared + name).c_str(), R_OK) == 0)
                streams.push_back({shared + name, false});

    const std::string sample = ReadFileBytes(zrdec_test::SamplePath());
    const std::string small = ReadFileBytes(Fixture("ff-m2v-176x120-ibbp.m2v"));
    const std::string wide = FieldStream(176, 96, 1);
    const std::string narrow = FieldStream(160, 96, 2);
    struct Made {
        const char* name;
        std::string bytes;
    } made[] = {
        {"size_changes.m2v", sample + small + sample},
        {"lost_slices.m2v", WithLostSlices(sample, 3)},
        {"lost_first.m2v", WithoutFirstPicture(sample)},
        {"second_group.m2v", FromSecondGroup(sample)},
        {"bad_headers.m2v", WithBadPictureHeaders(sample, 5, 4)},
        {"picture_matrices.m2v", WithPictureMatrices(sample, 4)},
        {"matrices_behind_a_slice.m2v", WithMatricesBehindASlice(sample, 4)},
        {"lost_slices_ilace.m2v",
         WithLostSlices(ReadFileBytes(Fixture("ff-m2v-720x576-ilace-tff.m2v")), 2)},
        // Pictures of few macroblocks, which the frame threads share out.
        {"lone_field_1.m2v", WithLoneFieldBefore(wide, WithoutBPictures(narrow), 1)},
        {"lone_field_2.m2v", WithLoneFieldBefore(wide, WithoutBPictures(narrow), 2)},
        {"lone_field_3.m2v", WithLoneFieldBefore(wide, WithoutBPictures(narrow), 3)},
        {"lone_field_b.m2v", WithLoneFieldBefore(wide, narrow, 3)},
    };
    for (const Made& m : made) {
        const std::string path = TempPath(m.name);
        WriteFileBytes(path, m.bytes);
        streams.push_back({path, true});
    }
    const std::string fields = wide + narrow + FieldStream(176, 96, 3);
    const std::vector<uint8_t> clean(fields.begin(), fields.end());
    for (const zrtest::DamageCase& c : zrtest::StandardDamageCases()) {
        const std::vector<uint8_t> bytes = zrtest::MakeDamaged(clean, c).bytes;
        const std::string path = TempPath("fields_" + c.Name() + ".m2v");
        WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
        streams.push_back({path, false});
    }
    const std::string repro =
        shared.empty() ? std::string(ZR_SOURCE_DIR) + "/../shared/repro/" : shared + "../repro/";
    for (const char* name : {"damaged-field-size-change.m2v"})
        if (access((repro + name).c_str(), R_OK) == 0) streams.push_back({repro + name, false});
    return streams;
}

// The output is y4m files, one for each picture size (y4m on standard output
// ends at the first size change), read back in turn. Standard error keeps
// the warnings and the summary's counts; the time and the rate in the
// summary go.
CliResult Decode(const std::string& stream, int threads, const std::vector<std::string>& extra) {
    const std::string output = TempPath("frames.y4m");
    std::vector<std::string> args = {"--frame-threads", std::to_string(threads), "-o", output};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(stream);
    CliResult r = RunZrdec(args);
    for (int segment = 1;; ++segment) {
        const std::string path =
            segment == 1 ? output : TempPath("frames-" + std::to_string(segment) + ".y4m");
        if (access(path.c_str(), R_OK) != 0) break;
        r.out += ReadFileBytes(path);
        remove(path.c_str());
    }
    const size_t fps = r.err.find(" fps, ");
    const size_t seconds = fps == std::string::npos ? fps : r.err.rfind(", ", fps);
    const size_t from = seconds == std::string::npos ? seconds : r.err.rfind(", ", seconds - 1);
    if (from != std::string::npos) r.err.erase(from, fps + 4 - from);
    return r;
}

TEST(ZrdecFrameThreads, EveryByteAsWithOneThread) {
    // Options that change what the loop does: concealment off, broken B
    // pictures kept, stops by frame count (the sink stops the loop, before
    // or after damage the reader tells), a start point (pictures only
    // parsed first), a stop at damage.
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"--no-conceal"},
        {"--keep-broken-b"},
        {"--frames", "3"},
        {"--frames", "7"},
        {"--start", "5"},
        {"--strict"},
    };
    int compared = 0;
    for (const TestStream& test : Streams()) {
        const std::string& stream = test.path;
        for (size_t o = 0; o < option_sets.size(); ++o) {
            if (o > 0 && !test.every_option) break;
            const CliResult one = Decode(stream, 1, option_sets[o]);
            for (int threads : {2, 3, 4}) {
                SCOPED_TRACE(stream + " option set " + std::to_string(o) + ", " +
                             std::to_string(threads) + " frame threads");
                const CliResult many = Decode(stream, threads, option_sets[o]);
                EXPECT_EQ(many.status, one.status);
                EXPECT_EQ(many.err, one.err);
                EXPECT_EQ(many.out.size(), one.out.size());
                EXPECT_TRUE(many.out == one.out);
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// Pictures of up to QCIF's 99 macroblocks are not handed to frame threads
// unless the caller asks (zrdec does for an explicit --frame-threads): a
// hand-over costs them more than it gains. The frames are the same.
TEST(ZrdecFrameThreads, SmallPicturesStayOnTheCallingThreadUnlessAsked) {
    zrdec_test::Decoders pool;
    struct Case {
        const char* fixture;
        bool small_pictures_too;
        bool handed_over;
    };
    const Case cases[] = {
        {"ff-m2v-176x120-ibbp.m2v", false, false},
        {"ff-m2v-176x120-ibbp.m2v", true, true},
        {"m2e-mpeg2-352x288-ibbp.m2v", false, true},  // CIF: 396 macroblocks
        {"ff-m2v-720x576-ilace-tff.m2v", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.small_pictures_too ? ", small ones too" : ""));
        const std::string text = ReadFileBytes(Fixture(c.fixture));
        const std::vector<uint8_t> bytes(text.begin(), text.end());
        const zrdec_test::Decoded one = zrdec_test::DecodeWithLoop(pool, bytes, {true, 1, false});
        const zrdec_test::Decoded three =
            zrdec_test::DecodeWithLoop(pool, bytes, {true, 3, c.small_pictures_too});
        EXPECT_EQ(three.frame_thread_jobs > 0, c.handed_over) << three.frame_thread_jobs;
        EXPECT_FALSE(one.frames.empty());
        EXPECT_TRUE(three.frames == one.frames);
    }
}

// Under a limit of address space the frame threads (and the decoders'
// workers) cannot all start: zrdec decodes with those that did, down to
// none, instead of aborting on the thread's exception. Wherever one frame
// thread succeeds, four give the same bytes.
TEST(ZrdecFrameThreads, ThreadsThatCannotStartLeaveFewer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#else
    const std::string sample = zrdec_test::SamplePath();
    const std::string one = TempPath("limit-one.yuv"), four = TempPath("limit-four.yuv");
    const std::string z = zrdec_test::Quote(ZRDEC_PATH);
    int compared = 0;
    for (const int kib : {20000, 60000, 100000, 150000}) {
        SCOPED_TRACE(kib);
        const std::string limit = "ulimit -v " + std::to_string(kib) + "; ";
        const std::string tail = " --muxer yuv -o ";
        CliResult r1 =
            zrdec_test::RunShell(limit + z + " --frame-threads 1" + tail + zrdec_test::Quote(one) +
                                 " " + zrdec_test::Quote(sample));
        if (r1.status != 0) continue;  // too little for the decode itself
        CliResult r4 =
            zrdec_test::RunShell(limit + z + " --frame-threads 4" + tail + zrdec_test::Quote(four) +
                                 " " + zrdec_test::Quote(sample));
        EXPECT_EQ(r4.status, 0) << r4.err;
        EXPECT_TRUE(ReadFileBytes(four) == ReadFileBytes(one));
        ++compared;
    }
    EXPECT_GT(compared, 0) << "no limit left room for a decode";
    remove(one.c_str());
    remove(four.c_str());
#endif
}

TEST(ZrdecFrameThreads, OptionTakesACountFromOneToSixteen) {
    for (const char* bad : {"0", "17", "-1", "x", ""}) {
        const CliResult r = RunZrdec({"--frame-threads", bad, zrdec_test::SamplePath()});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("--frame-threads"), std::string::npos) << bad;
    }
    EXPECT_NE(RunZrdec({"--help"}).out.find("--frame-threads N"), std::string::npos);
}

// Jobs that name earlier ones see what those wrote, on whichever thread
// they ran; the jobs of one thread run in their order.
TEST(ZrdecFrameThreads, JobsRunAfterTheJobsTheyName) {
    constexpr int kThreads = 3, kJobs = 300;
    std::vector<IZrMpegKernelDecoder*> decoders(kThreads, nullptr);
    std::vector<int> value(kJobs, -1);
    std::vector<int> last_on_thread(kThreads, -1);
    std::atomic<int> out_of_order{0};
    {
        zrdec::FrameThreads threads(decoders);
        std::vector<uint64_t> ids;
        for (int i = 0; i < kJobs; ++i) {
            // Job i reads job i - 3 (often on another thread) and writes its own.
            const int thread = (i * 7) % kThreads;
            const uint64_t after = i >= 3 ? ids[i - 3] : 0;
            ids.push_back(threads.Submit(
                thread,
                [&, i, thread](IZrMpegKernelDecoder*) {
                    if (last_on_thread[thread] > i) ++out_of_order;
                    last_on_thread[thread] = i;
                    value[i] = i >= 3 ? value[i - 3] + 1 : 0;
                },
                &after, 1));
        }
        threads.Wait(ids.back());
        EXPECT_TRUE(threads.Done(ids.back()));
        threads.WaitAll();
    }
    EXPECT_EQ(out_of_order.load(), 0);
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(value[i], i / 3) << i;
}

}  // namespace
