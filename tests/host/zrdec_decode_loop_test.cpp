// SPDX-License-Identifier: BSD-2-Clause
// zrdec's decode loop against a stand-in decoder that marks each picture's
// number in the planes it is given: references, field placement and display
// order, without depending on decoded pixels.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string.h>

#include <memory>
#include <vector>

#include "host/decode/decode_loop.h"

namespace {

constexpr int kWidth = 32;        // one 32x32 4:2:0 picture: luma rows 32 bytes,
constexpr int kChromaWidth = 16;  // chroma rows 16; planes 32x48 and 16x24
constexpr uint8_t kLost = 0x80;   // marks a picture the stand-in leaves unwritten

struct Call {
    int id;
    int forward;   // number held by the forward reference, -1 none
    int backward;  // likewise for the backward reference
    const uint8_t* output_y;
    const uint8_t* output_cb;
};

class MarkingDecoder : public IZrMpegKernelDecoder {
public:
    void FinalRelease() override {}
    void SetSequence(const MpegSequenceInfo*, const MpegSequenceExtInfo*, int32_t) override {}
    void GetPlaneSizes(int32_t* luma, int32_t* cb, int32_t* cr) override {
        *luma = kWidth * 48;
        *cb = *cr = kChromaWidth * 24;
    }
    int32_t DecodePicture(const uint8_t* data, uint32_t, const FramePlanes* output,
                          const FramePlanes* forward, const FramePlanes* backward) override {
        // A field writes its first line at the address given.
        calls.push_back({data[0], forward ? forward->y[0] : -1, backward ? backward->y[0] : -1,
                         output->y, output->cb});
        if (data[0] & kLost) return 1;  // a picture whose slices were all lost: nothing written
        output->y[0] = data[0];
        output->cb[0] = data[0];
        output->cr[0] = data[0];
        return 1;
    }
    int32_t GetChromaFormat() override { return 3; }
    int32_t GetFieldOrder() override { return 2; }
    int32_t IsWiderThan720() override { return 0; }
    int32_t GetWidth() override { return kWidth; }
    int32_t GetHeight() override { return 32; }

    std::vector<Call> calls;
};

struct Coded {
    uint8_t id;                       // marked into the planes; the display position
    char type;                        // 'I', 'P', 'B'
    char structure;                   // 'F' frame, 'T' top field, 'B' bottom field
    int forward = -1, backward = -1;  // expected reference numbers, -1 none
    // The group header right before the picture: 0 none, 'o' open GOP,
    // 'c' closed_gop, 'b' broken_link.
    char group = 0;
};

struct Shown {
    int top, bottom;  // marks on luma rows 0 and 1
    int cb_top, cb_bottom;
};

struct Result {
    uint32_t skipped_b = 0;
    std::vector<Call> calls;
    std::vector<Shown> shown;
    std::vector<uint64_t> planes;  // a hash of each displayed frame's three planes
};

uint64_t HashPlanes(const zrdec::DisplayFrame& f) {
    uint64_t h = 1469598103934665603u;
    for (int p = 0; p < 3; ++p) {
        const size_t n = static_cast<size_t>(p ? f.geometry->chroma_size : f.geometry->luma_size);
        for (size_t i = 0; i < n; ++i) h = (h ^ f.frame.plane[p][i]) * 1099511628211u;
    }
    return h;
}

// What the loop is told of the picture after each one.
enum class Hints { kNone, kTrue, kMisleading };

// `helpers` -1: the machine's default number of copy threads. With `host`
// the frame stores are its; `drop_before`: Drop is called before that
// coded picture.
Result RunLoop(const std::vector<Coded>& coded, size_t stop_after = 0, bool conceal = true,
               int helpers = -1, Hints hints = Hints::kNone, bool keep_broken_b = false,
               zrdec::FrameStoreHost* host = nullptr, size_t drop_before = SIZE_MAX) {
    MarkingDecoder decoder;
    Result result;
    zrdec::DecodeLoop loop(&decoder, [&](const zrdec::DisplayFrame& f) {
        const uint8_t* y = f.frame.plane[0];
        const uint8_t* cb = f.frame.plane[1];
        result.shown.push_back({y[0], y[f.frame.stride[0]], cb[0], cb[f.frame.stride[1]]});
        result.planes.push_back(HashPlanes(f));
        return stop_after == 0 || result.shown.size() < stop_after;
    });
    loop.set_conceal(conceal);
    loop.set_copy_helpers(helpers);
    loop.set_keep_broken_b(keep_broken_b);
    loop.set_store_host(host);
    zrdec::EsUnit sequence;
    sequence.kind = zrdec::EsUnit::kSequence;
    sequence.sequence.info.horizontal_size_value = kWidth;
    sequence.sequence.info.vertical_size_value = 32;
    const zrdec::Status installed = loop.Sequence(sequence);
    EXPECT_TRUE(installed.ok()) << installed.Message("test.m2v");
    EXPECT_EQ(loop.geometry().coded_width, kWidth);
    EXPECT_EQ(loop.geometry().chroma_width, kChromaWidth);
    auto header = [](const Coded& c) {
        zrdec::PictureHeader pic;
        pic.picture_coding_type = c.type == 'I' ? 1 : c.type == 'P' ? 2 : 3;
        pic.picture_structure = c.structure == 'T' ? 1 : c.structure == 'B' ? 2 : 3;
        return pic;
    };
    for (size_t i = 0; i < coded.size(); ++i) {
        if (i == drop_before) loop.Drop();
        zrdec::EsUnit unit;
        unit.kind = zrdec::EsUnit::kPicture;
        unit.data = &coded[i].id;
        unit.length = 1;
        unit.picture = header(coded[i]);
        unit.has_group = coded[i].group != 0;
        unit.group.closed_gop = coded[i].group == 'c';
        unit.group.broken_link = coded[i].group == 'b';
        // A misleading hint names the picture two ahead instead.
        const size_t hinted = hints == Hints::kMisleading ? i + 2 : i + 1;
        zrdec::PictureHeader next;
        if (hints != Hints::kNone && hinted < coded.size()) next = header(coded[hinted]);
        loop.Picture(unit, true, hints != Hints::kNone && hinted < coded.size() ? &next : nullptr);
        if (loop.stopped()) break;
    }
    loop.Finish();
    result.calls = decoder.calls;
    result.skipped_b = loop.counts().skipped_b;
    return result;
}

void ExpectReferences(const std::vector<Coded>& coded, const Result& r) {
    ASSERT_EQ(r.calls.size(), coded.size());
    for (size_t i = 0; i < coded.size(); ++i) {
        SCOPED_TRACE("coded picture " + std::to_string(i));
        EXPECT_EQ(r.calls[i].id, coded[i].id);
        EXPECT_EQ(r.calls[i].forward, coded[i].forward);
        EXPECT_EQ(r.calls[i].backward, coded[i].backward);
    }
}

TEST(ZrdecDecodeLoop, FramePicturesLeaveInDisplayOrder) {
    const struct {
        const char* name;
        std::vector<Coded> coded;
        bool keep_broken_b;
    } kCases[] = {
        // clang-format off
        {"closed GOP",
         {{0, 'I', 'F', -1, -1}, {3, 'P', 'F', 0, -1}, {1, 'B', 'F', 0, 3}, {2, 'B', 'F', 0, 3},
          {6, 'P', 'F', 3, -1}, {4, 'B', 'F', 3, 6}, {5, 'B', 'F', 3, 6}},
         false},
        // B pictures before the first I in display order have no forward
        // reference yet; kept, they are decoded without one.
        {"open GOP at the start, kept",
         {{2, 'I', 'F', -1, -1}, {0, 'B', 'F', -1, 2}, {1, 'B', 'F', -1, 2},
          {5, 'P', 'F', 2, -1}, {3, 'B', 'F', 2, 5}, {4, 'B', 'F', 2, 5}},
         true},
        {"I and P only",
         {{0, 'I', 'F', -1, -1}, {1, 'P', 'F', 0, -1}, {2, 'P', 'F', 1, -1}, {3, 'I', 'F', -1, -1},
          {4, 'P', 'F', 3, -1}},
         false},
        // clang-format on
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Result r = RunLoop(c.coded, 0, true, -1, Hints::kNone, c.keep_broken_b);
        ExpectReferences(c.coded, r);
        ASSERT_EQ(r.shown.size(), c.coded.size());
        for (size_t i = 0; i < r.shown.size(); ++i)
            EXPECT_EQ(r.shown[i].top, static_cast<int>(i)) << "display position " << i;
    }
}

// Both fields of a pair go into one frame store, the bottom field one plane
// row down. The second field of a reference pair predicts from the reference
// before its own frame (the first field comes from the output planes).
TEST(ZrdecDecodeLoop, FieldPairsShareAFrameStore) {
    const std::vector<Coded> coded = {
        // clang-format off
        {0, 'I', 'T', -1, -1}, {0, 'P', 'B', -1, -1},  // I/P pair, nothing earlier
        {3, 'P', 'B', 0, -1},  {3, 'P', 'T', 0, -1},   // bottom field first
        {1, 'B', 'T', 0, 3},   {1, 'B', 'B', 0, 3},
        {2, 'B', 'B', 0, 3},   {2, 'B', 'T', 0, 3},
        {4, 'P', 'F', 3, -1},                          // a frame picture after field pairs
        // clang-format on
    };
    Result r = RunLoop(coded);
    ExpectReferences(coded, r);
    ASSERT_EQ(r.shown.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("display position " + std::to_string(i));
        EXPECT_EQ(r.shown[i].top, i);
        EXPECT_EQ(r.shown[i].cb_top, i);
        if (i < 4) {
            EXPECT_EQ(r.shown[i].bottom, i);
            EXPECT_EQ(r.shown[i].cb_bottom, i);
        }
    }
    // Second field: same store, one row apart from the first.
    for (size_t i = 0; i + 1 < 8; i += 2) {
        int direction = coded[i].structure == 'T' ? 1 : -1;
        EXPECT_EQ(r.calls[i + 1].output_y - r.calls[i].output_y, direction * kWidth);
        EXPECT_EQ(r.calls[i + 1].output_cb - r.calls[i].output_cb, direction * kChromaWidth);
    }
}

TEST(ZrdecDecodeLoop, UnpairedFieldsEndTheirFrame) {
    const std::vector<Coded> coded = {
        {0, 'I', 'T', -1, -1},
        {1, 'P', 'T', 0, -1},  // same parity: a new frame, not a second field
        {2, 'P', 'F', 1, -1},
    };
    Result r = RunLoop(coded);
    ExpectReferences(coded, r);
    ASSERT_EQ(r.shown.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.shown[i].top, i);
    EXPECT_EQ(r.shown[0].bottom, 16);  // never written: the store's black
}

TEST(ZrdecDecodeLoop, StopsWhenTheSinkHasEnough) {
    const std::vector<Coded> coded = {
        {0, 'I', 'F', -1, -1}, {3, 'P', 'F', 0, -1}, {1, 'B', 'F', 0, 3},
        {2, 'B', 'F', 0, 3},   {6, 'P', 'F', 3, -1},
    };
    Result r = RunLoop(coded, 2);
    ASSERT_EQ(r.shown.size(), 2u);
    EXPECT_EQ(r.shown[1].top, 1);
    EXPECT_EQ(r.calls.size(), 3u);  // nothing decoded after the second frame left
}

// Concealment: a P or B frame store starts as a copy of its nearest
// reference (a P's forward reference, a B's earlier one), black without one;
// off, a new store is black and a reused one keeps what it held.
TEST(ZrdecDecodeLoop, ConcealmentFillsUnwrittenPicturesFromTheReference) {
    const uint8_t L = kLost;
    const struct {
        const char* name;
        bool conceal;
        std::vector<Coded> coded;
        std::vector<int> tops;     // luma row 0 of each displayed frame
        std::vector<int> bottoms;  // luma row 1 (frame pictures write row 0 only)
    } kCases[] = {
        // clang-format off
        {"lost P and B show the reference",
         true,
         {{0, 'I', 'F'}, {uint8_t(L | 3), 'P', 'F'}, {uint8_t(L | 1), 'B', 'F'}, {2, 'B', 'F'}},
         {0, 0, 2, 0},
         {}},
        {"a lost B after two references copies the earlier one",
         true,
         {{0, 'I', 'F'}, {3, 'P', 'F'}, {uint8_t(L | 1), 'B', 'F'}},
         {0, 0, 3},
         {}},
        {"a lost first field shows the reference, the second field its own rows",
         true,
         {{0, 'I', 'F'}, {uint8_t(L | 1), 'P', 'T'}, {1, 'P', 'B'}},
         {0, 0},
         {16, 1}},
        {"a P without a reference is black",
         true,
         {{uint8_t(L | 0), 'P', 'F'}},
         {16},
         {}},
        {"off: lost pictures keep the black of a new store",
         false,
         {{0, 'I', 'F'}, {uint8_t(L | 3), 'P', 'F'}, {uint8_t(L | 1), 'B', 'F'}, {2, 'B', 'F'}},
         {0, 16, 2, 16},
         {}},
        // clang-format on
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Result r = RunLoop(c.coded, 0, c.conceal);
        ASSERT_EQ(r.shown.size(), c.tops.size());
        for (size_t i = 0; i < c.tops.size(); ++i) {
            EXPECT_EQ(r.shown[i].top, c.tops[i]) << "display position " << i;
            if (i < c.bottoms.size()) {
                EXPECT_EQ(r.shown[i].bottom, c.bottoms[i]) << "display position " << i;
            }
        }
    }
}

// Concealment copies made ahead on helper threads (the next picture's header
// as a hint, right or misleading) and copies split across threads leave
// every frame as the plain copy in place does, lost I pictures included,
// which show whatever their store held before.
TEST(ZrdecDecodeLoop, ConcealmentCopiedAheadMatchesTheCopyInPlace) {
    const uint8_t L = kLost;
    const struct {
        const char* name;
        std::vector<Coded> coded;
    } kCases[] = {
        // clang-format off
        {"frames, I B B P",
         {{0, 'I', 'F'}, {3, 'P', 'F'}, {uint8_t(L | 1), 'B', 'F'}, {2, 'B', 'F'},
          {uint8_t(L | 6), 'P', 'F'}, {uint8_t(L | 4), 'B', 'F'}, {5, 'B', 'F'},
          {uint8_t(L | 9), 'I', 'F'}, {uint8_t(L | 7), 'B', 'F'}, {8, 'B', 'F'},
          {12, 'P', 'F'}, {uint8_t(L | 10), 'B', 'F'}, {uint8_t(L | 11), 'B', 'F'}}},
        {"frames, I and P only",
         {{0, 'I', 'F'}, {uint8_t(L | 1), 'P', 'F'}, {2, 'P', 'F'}, {uint8_t(L | 3), 'P', 'F'},
          {uint8_t(L | 4), 'I', 'F'}, {uint8_t(L | 5), 'P', 'F'}, {6, 'I', 'F'}}},
        {"field pairs and frames",
         {{0, 'I', 'T'}, {uint8_t(L | 0), 'P', 'B'}, {uint8_t(L | 3), 'P', 'T'}, {3, 'P', 'B'},
          {uint8_t(L | 1), 'B', 'T'}, {1, 'B', 'B'}, {2, 'B', 'B'}, {uint8_t(L | 2), 'B', 'T'},
          {uint8_t(L | 5), 'P', 'F'}, {uint8_t(L | 4), 'B', 'T'}, {uint8_t(L | 8), 'I', 'T'},
          {uint8_t(L | 8), 'I', 'B'}, {uint8_t(L | 6), 'B', 'F'}}},
        // The next picture is one the loop leaves out: no copy is made for it.
        {"B frames left out",
         {{2, 'I', 'F'}, {0, 'B', 'F'}, {1, 'B', 'F'}, {uint8_t(L | 5), 'P', 'F'},
          {uint8_t(L | 3), 'B', 'F'}, {4, 'B', 'F'}, {uint8_t(L | 8), 'I', 'F', -1, -1, 'b'},
          {6, 'B', 'F'}, {7, 'B', 'F'}, {uint8_t(L | 11), 'P', 'F'}, {uint8_t(L | 9), 'B', 'F'}}},
        // clang-format on
    };
    const struct {
        int helpers;
        Hints hints;
    } kModes[] = {
        {0, Hints::kTrue},       {1, Hints::kTrue}, {3, Hints::kTrue},
        {1, Hints::kMisleading}, {3, Hints::kNone},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Result plain = RunLoop(c.coded, 0, true, 0, Hints::kNone);
        ASSERT_EQ(plain.planes.size(), plain.shown.size());
        for (const auto& mode : kModes) {
            SCOPED_TRACE("helpers " + std::to_string(mode.helpers) + ", hints " +
                         std::to_string(static_cast<int>(mode.hints)));
            const Result r = RunLoop(c.coded, 0, true, mode.helpers, mode.hints);
            EXPECT_EQ(r.planes, plain.planes);
            ASSERT_EQ(r.calls.size(), plain.calls.size());
            for (size_t i = 0; i < r.calls.size(); ++i) {
                EXPECT_EQ(r.calls[i].forward, plain.calls[i].forward) << "coded picture " << i;
                EXPECT_EQ(r.calls[i].backward, plain.calls[i].backward) << "coded picture " << i;
            }
        }
    }
}

// A B picture is left out when the loop does not hold its forward reference:
// only one reference since the start (an open GOP's leading B pictures), or
// a broken_link in the group header before the reference it follows. After
// closed_gop they predict backward only and are decoded. A field pair is one
// frame left out. Kept, they are decoded without (or from the wrong) forward
// reference, as before.
TEST(ZrdecDecodeLoop, BPicturesWithoutTheirForwardReferenceAreLeftOut) {
    const struct {
        const char* name;
        bool keep_broken_b;
        std::vector<Coded> coded;  // forward/backward: expected when decoded
        std::vector<int> decoded;  // ids handed to the decoder, in coding order
        std::vector<int> shown;    // luma row 0 of each frame in display order
        uint32_t skipped;
    } kCases[] = {
        // clang-format off
        {"open GOP at the start",
         false,
         {{2, 'I', 'F', -1, -1, 'o'}, {0, 'B', 'F'}, {1, 'B', 'F'}, {5, 'P', 'F', 2},
          {3, 'B', 'F', 2, 5}, {4, 'B', 'F', 2, 5}},
         {2, 5, 3, 4},
         {2, 3, 4, 5},
         2},
        {"no group header at all",
         false,
         {{2, 'I', 'F'}, {0, 'B', 'F'}, {5, 'P', 'F', 2}, {3, 'B', 'F', 2, 5}},
         {2, 5, 3},
         {2, 3, 5},
         1},
        {"B pictures before any reference",
         false,
         {{0, 'B', 'F'}, {1, 'B', 'F'}, {2, 'I', 'F'}, {3, 'P', 'F', 2}},
         {2, 3},
         {2, 3},
         2},
        {"closed GOP: backward prediction only, decoded",
         false,
         {{2, 'I', 'F', -1, -1, 'c'}, {0, 'B', 'F', -1, 2}, {1, 'B', 'F', -1, 2},
          {5, 'P', 'F', 2}, {3, 'B', 'F', 2, 5}},
         {2, 0, 1, 5, 3},
         {0, 1, 2, 3, 5},
         0},
        {"open GOP in mid-stream: the previous reference is there",
         false,
         {{0, 'I', 'F', -1, -1, 'c'}, {3, 'P', 'F', 0}, {1, 'B', 'F', 0, 3}, {6, 'I', 'F', -1, -1, 'o'},
          {4, 'B', 'F', 3, 6}, {5, 'B', 'F', 3, 6}, {7, 'P', 'F', 6}},
         {0, 3, 1, 6, 4, 5, 7},
         {0, 1, 3, 4, 5, 6, 7},
         0},
        {"broken link in mid-stream",
         false,
         {{0, 'I', 'F', -1, -1, 'c'}, {3, 'P', 'F', 0}, {1, 'B', 'F', 0, 3}, {6, 'I', 'F', -1, -1, 'b'},
          {4, 'B', 'F'}, {5, 'B', 'F'}, {9, 'P', 'F', 6}, {7, 'B', 'F', 6, 9}},
         {0, 3, 1, 6, 9, 7},
         {0, 1, 3, 6, 7, 9},
         2},
        {"broken link in mid-stream, kept",
         true,
         {{0, 'I', 'F', -1, -1, 'c'}, {3, 'P', 'F', 0}, {6, 'I', 'F', -1, -1, 'b'},
          {4, 'B', 'F', 3, 6}, {5, 'B', 'F', 3, 6}, {9, 'P', 'F', 6}},
         {0, 3, 6, 4, 5, 9},
         {0, 3, 4, 5, 6, 9},
         0},
        {"open GOP at the start, kept",
         true,
         {{2, 'I', 'F', -1, -1, 'o'}, {0, 'B', 'F', -1, 2}, {5, 'P', 'F', 2}},
         {2, 0, 5},
         {0, 2, 5},
         0},
        // Both fields of a pair go, and count as one frame.
        {"field pairs at the start",
         false,
         {{2, 'I', 'T', -1, -1, 'o'}, {2, 'I', 'B'}, {0, 'B', 'T'}, {0, 'B', 'B'}, {1, 'B', 'B'},
          {1, 'B', 'T'}, {5, 'P', 'T', 2}, {5, 'P', 'B', 2}, {3, 'B', 'T', 2, 5},
          {3, 'B', 'B', 2, 5}},
         {2, 2, 5, 5, 3, 3},
         {2, 3, 5},
         2},
        // clang-format on
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Result r = RunLoop(c.coded, 0, true, -1, Hints::kNone, c.keep_broken_b);
        EXPECT_EQ(r.skipped_b, c.skipped);
        std::vector<int> decoded, shown;
        for (const Call& call : r.calls) decoded.push_back(call.id);
        for (const Shown& s : r.shown) shown.push_back(s.top);
        EXPECT_EQ(decoded, c.decoded);
        EXPECT_EQ(shown, c.shown);
        for (const Call& call : r.calls) {
            for (const Coded& coded : c.coded) {
                if (coded.id != call.id) continue;
                SCOPED_TRACE("picture " + std::to_string(call.id));
                EXPECT_EQ(call.forward, coded.forward);
                EXPECT_EQ(call.backward, coded.backward);
                break;
            }
        }
    }
}

// Sizes that cannot be right are refused from the header alone, before the
// decoder or the host allocates anything.
TEST(ZrdecDecodeLoop, RefusesFrameStoresBeyondTheLimit) {
    const struct {
        int width, height, chroma_format;  // chroma_format 0: MPEG-1
        bool accepted;
        const char* expected;
    } kCases[] = {
        {16368, 16, 1, true, ""},
        {4095, 4095, 0, true, ""},
        {8192, 8192, 3, true, ""},  // 192 MiB exactly
        {8192, 8224, 3, false, "8192x8224 needs frame stores of 193 MiB"},
        {16383, 16383, 1, false, "16383x16383"},
        {0, 16, 1, false, "0x16 is outside"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        zrdec::SequenceHeader seq;
        seq.info.horizontal_size_value = static_cast<uint16_t>(c.width & 0xFFF);
        seq.info.vertical_size_value = static_cast<uint16_t>(c.height & 0xFFF);
        if (c.chroma_format) {
            seq.has_extension = true;
            seq.ext.horizontal_size_extension = static_cast<uint8_t>(c.width >> 12);
            seq.ext.vertical_size_extension = static_cast<uint8_t>(c.height >> 12);
            seq.ext.chroma_format = static_cast<uint8_t>(c.chroma_format);
        }
        int64_t bytes = 0;
        const zrdec::Status size = zrdec::FrameStoreBytes(seq, bytes);
        EXPECT_EQ(size.ok() && bytes > 0, c.accepted) << size.Message();
        EXPECT_NE(size.what().find(c.expected), std::string::npos) << size.Message();
    }
}

// A host's frame stores: planes of its own, or the loop's memory every
// third time. A store given back is poisoned at once, so that a store
// detached while the loop still shows it or predicts from it shows up.
class PoisoningHost : public zrdec::FrameStoreHost {
public:
    static constexpr uint8_t kPoison = 0x7F;
    explicit PoisoningHost(int leave_out = 0) : leave_out_(leave_out) {}

    Answer Attach(const zrdec::PictureHeader&, void*& tag, FramePlanes& planes) override {
        ++attaches;
        if (attaches == leave_out_) return kLeaveOut;
        if (!tag) {
            stores_.push_back(std::make_unique<Store>());
            tag = stores_.back().get();
        }
        Store* store = static_cast<Store*>(tag);
        EXPECT_FALSE(store->held) << "attached twice";
        store->held = true;
        ++held;
        store->own = attaches % 3 != 0;
        if (!store->own) return kLoopMemory;
        planes = {store->y, store->cb, store->cr};
        return kHostPlanes;
    }
    void Detach(void* tag) override {
        Store* store = static_cast<Store*>(tag);
        EXPECT_TRUE(store->held) << "detached twice";
        store->held = false;
        --held;
        if (store->own) {
            memset(store->y, kPoison, sizeof store->y);
            memset(store->cb, kPoison, sizeof store->cb);
            memset(store->cr, kPoison, sizeof store->cr);
        }
    }
    void Forget(void* tag) override {
        EXPECT_FALSE(static_cast<Store*>(tag)->held) << "forgotten while held";
    }

    int attaches = 0;
    int held = 0;  // stores between Attach and Detach

private:
    struct Store {
        alignas(16) uint8_t y[kWidth * 48];
        alignas(16) uint8_t cb[kChromaWidth * 24];
        alignas(16) uint8_t cr[kChromaWidth * 24];
        bool held = false;
        bool own = false;
    };
    int leave_out_;
    std::vector<std::unique_ptr<Store>> stores_;
};

std::vector<int> Tops(const Result& r) {
    std::vector<int> tops;
    for (const Shown& s : r.shown) tops.push_back(s.top);
    return tops;
}

// The host's stores carry the same pictures as the loop's own: the same
// references for every picture, the same frames in display order, and
// every store back with the host (poisoned) once the loop is through.
TEST(ZrdecDecodeLoop, HostStoresComeBackWhenNothingNeedsThem) {
    const struct {
        const char* name;
        std::vector<Coded> coded;
    } kCases[] = {
        // clang-format off
        {"frames",
         {{0, 'I', 'F'}, {3, 'P', 'F'}, {1, 'B', 'F'}, {2, 'B', 'F'}, {6, 'P', 'F'},
          {4, 'B', 'F'}, {5, 'B', 'F'}, {9, 'I', 'F'}, {7, 'B', 'F'}, {8, 'B', 'F'}}},
        {"field pairs, an unpaired field, frames",
         {{0, 'I', 'T'}, {0, 'P', 'B'}, {3, 'P', 'B'}, {3, 'P', 'T'}, {1, 'B', 'T'},
          {1, 'B', 'B'}, {2, 'B', 'T'}, {4, 'P', 'F'}, {7, 'P', 'T'}, {5, 'B', 'F'},
          {6, 'B', 'B'}, {6, 'B', 'T'}}},
        // clang-format on
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Result own = RunLoop(c.coded);
        PoisoningHost host;
        const Result hosted = RunLoop(c.coded, 0, true, -1, Hints::kNone, false, &host);
        EXPECT_EQ(Tops(hosted), Tops(own));
        ASSERT_EQ(hosted.calls.size(), own.calls.size());
        for (size_t i = 0; i < own.calls.size(); ++i) {
            EXPECT_EQ(hosted.calls[i].forward, own.calls[i].forward) << "coded picture " << i;
            EXPECT_EQ(hosted.calls[i].backward, own.calls[i].backward) << "coded picture " << i;
        }
        EXPECT_EQ(host.held, 0);
        EXPECT_GT(host.attaches, 3);
    }
}

// A picture the host leaves out is not decoded, and the loop goes on: the
// next reference predicts from the one before it.
TEST(ZrdecDecodeLoop, APictureTheHostLeavesOutIsSkipped) {
    const std::vector<Coded> coded = {{0, 'I', 'F'}, {1, 'P', 'F'}, {2, 'P', 'F'}};
    PoisoningHost host(2);
    const Result r = RunLoop(coded, 0, true, -1, Hints::kNone, false, &host);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[1].id, 2);
    EXPECT_EQ(r.calls[1].forward, 0);
    EXPECT_EQ(Tops(r), (std::vector<int>{0, 2}));
    EXPECT_EQ(host.held, 0);
}

// After Drop the frames held never leave, and P and B pictures wait for an
// I picture; the B pictures right after it lack their forward reference.
TEST(ZrdecDecodeLoop, DropWaitsForAnIntraPicture) {
    // clang-format off
    const std::vector<Coded> coded = {
        {0, 'I', 'F'}, {3, 'P', 'F'}, {1, 'B', 'F'}, {2, 'B', 'F'},
        // Drop here: 3 was held.
        {6, 'P', 'F'}, {4, 'B', 'F'}, {5, 'B', 'F'}, {9, 'I', 'T'}, {9, 'P', 'B'},
        {7, 'B', 'F'}, {8, 'B', 'F'}, {12, 'P', 'F', 9}, {10, 'B', 'F', 9, 12}};
    // clang-format on
    for (bool hosted : {false, true}) {
        SCOPED_TRACE(hosted ? "host stores" : "own stores");
        PoisoningHost host;
        const Result r =
            RunLoop(coded, 0, true, -1, Hints::kNone, false, hosted ? &host : nullptr, 4);
        std::vector<int> decoded;
        for (const Call& call : r.calls) decoded.push_back(call.id);
        EXPECT_EQ(decoded, (std::vector<int>{0, 3, 1, 2, 9, 9, 12, 10}));
        EXPECT_EQ(Tops(r), (std::vector<int>{0, 1, 2, 9, 10, 12}));
        EXPECT_EQ(r.calls.back().forward, 9);
        EXPECT_EQ(r.calls.back().backward, 12);
        EXPECT_EQ(host.held, 0);
    }
}

}  // namespace
