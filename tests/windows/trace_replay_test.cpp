// SPDX-License-Identifier: BSD-2-Clause
// The decode traces on Linux: a trace recorded with the module replays on a
// new decoder of the same module without a mismatch, and the replay notices
// a decoder that writes one sample differently, an answer or a hash that
// differs, and refuses (without reading outside it) a trace that is cut or
// damaged.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/decode/module_loader.h"
#include "host/input/es_reader.h"
#include "tests/windows/trace_recorder.h"
#include "tests/windows/trace_replay.h"

namespace {

// The replay's host: heap blocks and the report's lines.
struct Host {
    std::vector<std::string> lines;
    ZrTraceHost host{this, Allocate, Release, Report};

    static void* Allocate(void*, size_t bytes) { return aligned_alloc(64, (bytes + 63) & ~63); }
    static void Release(void*, void* block) { free(block); }
    static void Report(void* context, const char* text) {
        static_cast<Host*>(context)->lines.push_back(text);
    }
};

std::string StreamsDir() {
    const char* env = getenv("ZR_STREAMS_DIR");
    return env && *env ? env : ZR_STREAMS_DIR_DEFAULT;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const zrdec::Status loaded = loader_.Load(ZR_MODULE_PATH);
        ASSERT_TRUE(loaded.ok()) << loaded.Message(loader_.path());
    }
    IZrMpegKernelDecoder* NewDecoder() {
        IZrMpegKernelDecoder* d = nullptr;
        const zrdec::Status made = loader_.CreateDecoder(d);
        EXPECT_TRUE(d) << made.Message(loader_.path());
        if (d) decoders_.push_back(d);
        return d;
    }
    void TearDown() override {
        for (IZrMpegKernelDecoder* d : decoders_) d->Release();
    }
    // The trace of a stream file, empty (with a failure) when it cannot be
    // made; `path` empty when the stream file is not there.
    std::vector<uint8_t> Record(const std::string& path, zrtrace::RecordCounts* counts = nullptr) {
        std::vector<uint8_t> stream, trace;
        const zrdec::Status read = zrdec::EsReader::ReadFile(path, stream);
        EXPECT_TRUE(read.ok()) << read.Message(path);
        const zrdec::Status recorded =
            zrtrace::RecordTrace(NewDecoder(), path, stream, trace, counts);
        EXPECT_TRUE(recorded.ok()) << recorded.Message(path);
        return trace;
    }
    int32_t Replay(const std::vector<uint8_t>& trace, IZrMpegKernelDecoder* decoder,
                   uint32_t* frames = nullptr) {
        host_.lines.clear();
        uint32_t compared = 0;
        const int32_t got =
            ZrReplayTrace(trace.data(), trace.size(), decoder, &host_.host, &compared);
        if (frames) *frames = compared;
        return got;
    }

    zrdec::ModuleLoader loader_;
    std::vector<IZrMpegKernelDecoder*> decoders_;
    Host host_;
};

// Where each record starts, and its type.
struct RecordAt {
    size_t offset;
    uint32_t type;
};
uint32_t ReadU32(const std::vector<uint8_t>& t, size_t at) {
    return t[at] | t[at + 1] << 8 | t[at + 2] << 16 | uint32_t{t[at + 3]} << 24;
}
std::vector<RecordAt> Records(const std::vector<uint8_t>& t) {
    std::vector<RecordAt> records;
    for (size_t at = kZrTraceHeaderBytes; at + 8 <= t.size(); at += 8 + ReadU32(t, at + 4))
        records.push_back({at, ReadU32(t, at)});
    return records;
}
std::vector<RecordAt> RecordsOf(const std::vector<uint8_t>& t, uint32_t type) {
    std::vector<RecordAt> of;
    for (const RecordAt& r : Records(t))
        if (r.type == type) of.push_back(r);
    return of;
}

const char kSmall[] = "ff-m2v-176x120-ibbp.m2v";

// --- every stream replays to the same frames ---------------------------------

class TraceStreamTest : public TraceTest, public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> TracedStreams() {
    std::vector<std::string> names = {
        // clang-format off
        "ff-m1v-352x240-ibbp.m1v", "ff-m1v-176x120-noise-ip.m1v", "ff-m2v-176x120-ibbp.m2v",
        "ff-m2v-200x136-intravlc-altscan.m2v", "ff-m2v-352x288-ilace-bff.m2v",
        "ff-m2v-176x120-422-ilace.m2v", "m2e-mpeg2-352x576-dualprime.m2v",
        // Field pictures, D pictures, 4:2:2 fields and a damaged stream.
        "shared:tcela-tcela-8-fp-dp.m2v", "shared:tcela-tcela-18-d-pict.m2v",
        "shared:422-profile-Tek8-422-16x8inBpics.m2v", "shared:att-att_mismatch.m2v",
        "shared:edge-interlaced_12x12.m2v",
        // clang-format on
    };
    return names;
}

std::string PathOf(const std::string& name) {
    if (name.rfind("shared:", 0) == 0) return StreamsDir() + "/" + name.substr(7);
    return std::string(ZR_SOURCE_DIR) + "/tests/streams/" + name;
}

TEST_P(TraceStreamTest, ReplaysOnANewDecoderWithoutMismatch) {
    const std::string path = PathOf(GetParam());
    if (FILE* f = fopen(path.c_str(), "rb"))
        fclose(f);
    else
        GTEST_SKIP() << path << " is not there";
    zrtrace::RecordCounts counts;
    const std::vector<uint8_t> trace = Record(path, &counts);
    ASSERT_FALSE(trace.empty());
    ASSERT_GT(counts.decodes, 0u);
    uint32_t frames = 0;
    EXPECT_EQ(Replay(trace, NewDecoder(), &frames), 0) << ::testing::PrintToString(host_.lines);
    EXPECT_EQ(frames, counts.decodes);
    // A second recording is the same bytes: nothing in a trace depends on
    // the worker threads' timing, so a replay that differs is the decoder.
    EXPECT_EQ(Record(path), trace);
}

INSTANTIATE_TEST_SUITE_P(Streams, TraceStreamTest, ::testing::ValuesIn(TracedStreams()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// zr_trace_record, which the Windows build's tests run, writes what
// RecordTrace makes, and refuses a command line it cannot follow.
TEST_F(TraceTest, TheRecorderProgramWritesTheSameTrace) {
    const std::string path = PathOf(kSmall);
    const std::string out = ::testing::TempDir() + "zr_trace_record_test.trace";
    const std::string record = std::string(ZR_TRACE_RECORD) + " -o " + out + " " + path;
    ASSERT_EQ(system((record + " > /dev/null").c_str()), 0) << record;
    std::vector<uint8_t> written;
    const zrdec::Status read = zrdec::EsReader::ReadFile(out, written);
    ASSERT_TRUE(read.ok()) << read.Message(out);
    remove(out.c_str());
    EXPECT_EQ(written, Record(path));
    const int usage = system((std::string(ZR_TRACE_RECORD) + " " + path + " 2> /dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(usage) && WEXITSTATUS(usage) == 2);
}

// --- the replay catches what differs -------------------------------------------

// The real decoder, but one sample of one decode's output is one off.
class SampleChanger : public IZrMpegKernelDecoder {
public:
    SampleChanger(IZrMpegKernelDecoder* real, uint32_t decode) : real_(real), change_(decode) {}
    void FinalRelease() override {}
    void SetSequence(const MpegSequenceInfo* s, const MpegSequenceExtInfo* e, int32_t f) override {
        real_->SetSequence(s, e, f);
    }
    void GetPlaneSizes(int32_t* l, int32_t* cb, int32_t* cr) override {
        real_->GetPlaneSizes(l, cb, cr);
    }
    int32_t DecodePicture(const uint8_t* data, uint32_t length, const FramePlanes* out,
                          const FramePlanes* fwd, const FramePlanes* bwd) override {
        const int32_t got = real_->DecodePicture(data, length, out, fwd, bwd);
        if (decodes_++ == change_) out->cb[37] ^= 1;
        return got;
    }
    int32_t GetChromaFormat() override { return real_->GetChromaFormat(); }
    int32_t GetFieldOrder() override { return real_->GetFieldOrder(); }
    int32_t IsWiderThan720() override { return real_->IsWiderThan720(); }
    int32_t GetWidth() override { return real_->GetWidth(); }
    int32_t GetHeight() override { return real_->GetHeight(); }

private:
    IZrMpegKernelDecoder* real_;
    uint32_t change_;
    uint32_t decodes_ = 0;
};

TEST_F(TraceTest, ASampleChangedInTheLastPictureIsExactlyOneMismatch) {
    zrtrace::RecordCounts counts;
    const std::vector<uint8_t> trace = Record(PathOf(kSmall), &counts);
    ASSERT_GT(counts.decodes, 2u);
    const uint32_t last = counts.decodes - 1;
    SampleChanger changer(NewDecoder(), last);
    EXPECT_EQ(Replay(trace, &changer), 1);
    ASSERT_EQ(host_.lines.size(), 1u);
    EXPECT_EQ(host_.lines[0].rfind("picture " + std::to_string(last) + ": frame hash ", 0), 0u)
        << host_.lines[0];
}

TEST_F(TraceTest, ASampleChangedInAReferenceReachesThePicturesAfterIt) {
    const std::vector<uint8_t> trace = Record(PathOf(kSmall));
    SampleChanger changer(NewDecoder(), 0);  // the first I picture
    EXPECT_GT(Replay(trace, &changer), 1);
    ASSERT_FALSE(host_.lines.empty());
    EXPECT_EQ(host_.lines[0].rfind("picture 0: frame hash ", 0), 0u) << host_.lines[0];
}

// One field of one record changed in the trace: exactly that mismatch.
TEST_F(TraceTest, AnAnswerChangedInTheTraceIsExactlyThatMismatch) {
    const std::vector<uint8_t> trace = Record(PathOf(kSmall));
    struct Case {
        uint32_t type;
        size_t field;  // byte offset in the payload of the u32/u64 changed
        const char* text;
    };
    const Case cases[] = {
        {kZrTraceFrameHash, 8, "frame hash "},
        {kZrTraceQuery, 4, nullptr},  // the query's name
        {kZrTraceDecode, 4 + 3 * 28, "DecodePicture returned "},
        {kZrTracePlaneSizes, 4, "GetPlaneSizes "},
    };
    for (const Case& c : cases) {
        const std::vector<RecordAt> of = RecordsOf(trace, c.type);
        ASSERT_GE(of.size(), 2u);
        std::vector<uint8_t> changed = trace;
        changed[of[of.size() / 2].offset + 8 + c.field] ^= 4;
        EXPECT_EQ(Replay(changed, NewDecoder()), 1) << c.type;
        ASSERT_EQ(host_.lines.size(), 1u) << c.type;
        if (c.text) {
            EXPECT_NE(host_.lines[0].find(c.text), std::string::npos) << host_.lines[0];
        }
    }
}

// --- a damaged trace is refused ----------------------------------------------

TEST_F(TraceTest, ATruncatedTraceIsRefused) {
    const std::vector<uint8_t> trace = Record(PathOf("ff-m1v-176x120-noise-ip.m1v"));
    IZrMpegKernelDecoder* decoder = NewDecoder();
    std::vector<size_t> cuts = {0, 1, 8, kZrTraceHeaderBytes - 1, trace.size() - 1};
    for (const RecordAt& r : Records(trace)) {
        cuts.push_back(r.offset);      // whole records only: no end record
        cuts.push_back(r.offset + 5);  // inside a record's header
        cuts.push_back(r.offset + 8 + (ReadU32(trace, r.offset + 4) + 1) / 2);  // in its payload
    }
    for (size_t cut : cuts) {
        if (cut >= trace.size()) continue;
        // A copy of exactly the bytes kept, so that the sanitizer sees a
        // read past them.
        const std::vector<uint8_t> head(trace.begin(), trace.begin() + cut);
        EXPECT_EQ(ZrReplayTrace(head.data(), head.size(), decoder, &host_.host, nullptr), -1)
            << cut;
    }
}

TEST_F(TraceTest, ADamagedRecordIsRefused) {
    const std::vector<uint8_t> trace = Record(PathOf(kSmall));
    const std::vector<RecordAt> records = Records(trace);
    ASSERT_GT(records.size(), 10u);
    struct Case {
        uint32_t type;
        size_t at;  // byte of the record (its header included) changed
        uint8_t value;
    };
    const Case cases[] = {
        {kZrTraceStoreCreate, 0, 99},      // an unknown record type
        {kZrTraceStoreCreate, 4, 0xFF},    // a length beyond the trace
        {kZrTraceStoreCreate, 8, 0xEE},    // a store numbered out of order
        {kZrTraceStoreCreate, 15, 0x40},   // a plane of 1 GiB
        {kZrTraceDecode, 16, 0x55},        // the output in a store never made
        {kZrTraceDecode, 23, 0xF0},        // an output offset beyond its plane
        {kZrTraceFrameHash, 8, 0x33},      // the hash of a store never made
        {kZrTraceQuery, 8, 9},             // an unknown query
        {kZrTraceStoreRelease, 8, 0x77},   // the release of a store never made
        {kZrTraceSetSequence, 4, 150},     // a sequence record of the wrong size
        {kZrTraceEnd, 0, kZrTraceDecode},  // the end turned into a decode
    };
    for (const Case& c : cases) {
        const std::vector<RecordAt> of = RecordsOf(trace, c.type);
        ASSERT_FALSE(of.empty()) << c.type;
        std::vector<uint8_t> damaged = trace;
        damaged[of.back().offset + c.at] = c.value;
        EXPECT_EQ(Replay(damaged, NewDecoder()), -1) << c.type << " byte " << c.at;
        EXPECT_FALSE(host_.lines.empty());
    }
    std::vector<uint8_t> longer = trace;
    longer.push_back(0);
    EXPECT_EQ(Replay(longer, NewDecoder()), -1);
    std::vector<uint8_t> version = trace;
    version[8] = 2;
    EXPECT_EQ(Replay(version, NewDecoder()), -1);
}

// Bytes changed anywhere: a result, a count or -1, never a read outside
// the trace or the stores (the sanitizer build checks that).
TEST_F(TraceTest, RandomDamageNeverReadsOutside) {
    const std::vector<uint8_t> trace = Record(PathOf("ff-m1v-176x120-noise-ip.m1v"));
    std::mt19937 random(20270103);
    std::uniform_int_distribution<size_t> at(0, trace.size() - 1);
    // Record headers and the fields after them, where damage is more than
    // a changed picture.
    const std::vector<RecordAt> records = Records(trace);
    std::uniform_int_distribution<size_t> record(0, records.size() - 1);
    int refused = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> damaged = trace;
        const size_t where =
            round % 2 ? at(random) : records[record(random)].offset + random() % 24;
        damaged[where < trace.size() ? where : 0] ^= static_cast<uint8_t>(1 + random() % 255);
        const int32_t got = Replay(damaged, NewDecoder());
        EXPECT_GE(got, -1);
        refused += got == -1;
        for (IZrMpegKernelDecoder* d : decoders_) d->Release();
        decoders_.clear();
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
