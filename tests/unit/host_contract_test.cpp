// SPDX-License-Identifier: BSD-2-Clause
// The rules of the public header a host relies on beyond the decoding itself:
// what each call does with null arguments, that the output may not share bytes
// with a reference it reads, how many threads a decoder starts, and how a host
// goes on after a sequence changes its sizes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>

#include <vector>

#include "platform/processor_count.h"
#include "support/bitstream_writer.h"
#include "support/es_splitter.h"
#include "support/picture_driver.h"
#include "zrzizare/kernel_codec.h"

namespace {

using namespace zrtest;

// I frame, P frame, B frame (zero vectors: each predicted picture copies its
// reference) and a P bottom field, of an interlaced MPEG-2 sequence.
struct ContractStream {
    MpegSequenceInfo seq{};
    MpegSequenceExtInfo ext{};
    std::vector<std::vector<uint8_t>> pictures;
};
enum { kI, kP, kB, kPBottomField };

ContractStream MakeContractStream(int width, int height) {
    SequenceSpec spec;
    spec.horizontal_size = width;
    spec.vertical_size = height;
    spec.progressive_sequence = false;
    MpegWriter w(spec);
    w.SequenceHeader();
    PictureSpec i;
    i.progressive_frame = false;
    w.Picture(i);
    w.IntraPicture(8,
                   [](int x, int y, int b) { return FlatIntraBlock(20 * x + 9 * y + 3 * b, 0); });
    const int kinds[][2] = {{kPPicture, 3}, {kBPicture, 3}, {kPPicture, 2}};  // type, structure
    for (const auto& kind : kinds) {
        const int type = kind[0];
        const bool field = kind[1] != 3;
        PictureSpec p;
        p.picture_coding_type = type;
        p.temporal_reference = ++i.temporal_reference;
        p.progressive_frame = false;
        p.f_code[0][0] = p.f_code[0][1] = p.f_code[1][0] = p.f_code[1][1] = 1;
        if (field) {
            p.picture_structure = kind[1];
            p.frame_pred_frame_dct = false;
        }
        w.Picture(p);
        const int rows = field ? w.MbHeight() / 2 : w.MbHeight();
        for (int y = 0; y < rows; ++y) {
            w.Slice(y, 8);
            for (int x = 0; x < w.MbWidth(); ++x) {
                MacroblockSpec mb;
                mb.kind = MacroblockKind::kMotion;
                mb.motion.forward = true;
                mb.motion.backward = type == kBPicture;
                mb.motion.motion_type = 1;  // field motion in the field picture
                mb.motion.field_select[0][0] = 1;
                w.Macroblock(mb);
            }
        }
    }
    w.SequenceEnd();
    ContractStream t;
    const std::vector<uint8_t>& bytes = w.Bytes();
    for (const EsItem& item : SplitElementaryStream(bytes.data(), bytes.size())) {
        if (item.is_sequence) {
            t.seq = item.sequence;
            t.ext = item.extension;
        } else {
            t.pictures.emplace_back(bytes.begin() + ptrdiff_t(item.offset),
                                    bytes.begin() + ptrdiff_t(item.offset + item.length));
        }
    }
    return t;
}

const ContractStream& Stream32() {
    static const ContractStream stream = MakeContractStream(32, 32);
    return stream;
}

// A frame store of the decoder's reported sizes, each plane followed by as
// many spare bytes (so that records moved inside it stay in memory).
struct Store {
    explicit Store(IZrMpegKernelDecoder* d, uint8_t luma = 0x55, uint8_t chroma = 0x66) {
        d->GetPlaneSizes(&size[0], &size[1], &size[2]);
        for (int c = 0; c < 3; ++c) plane[c] = GuardedBuffer(2 * size_t(size[c]));
        record = FramePlanes{plane[0].data(), plane[1].data(), plane[2].data()};
        Fill(luma, chroma);
    }
    void Fill(uint8_t luma, uint8_t chroma) {
        for (int c = 0; c < 3; ++c) memset(plane[c].data(), c ? chroma : luma, plane[c].size());
    }
    // The picture's rows (32 x 32, chroma 16 x 16) hold one pair of values,
    // the rest another.
    bool PictureHolds(uint8_t luma, uint8_t chroma, uint8_t luma_rest, uint8_t chroma_rest) const {
        for (int c = 0; c < 3; ++c) {
            const size_t picture_bytes = c ? 16 * 16 : 32 * 32;
            if (!AllAre(plane[c].data(), picture_bytes, c ? chroma : luma) ||
                !AllAre(plane[c].data() + picture_bytes, plane[c].size() - picture_bytes,
                        c ? chroma_rest : luma_rest))
                return false;
        }
        return true;
    }
    bool Holds(uint8_t luma, uint8_t chroma) const {
        return PictureHolds(luma, chroma, luma, chroma);
    }
    static bool AllAre(const uint8_t* p, size_t n, uint8_t value) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] != value) return false;
        return true;
    }
    int32_t size[3] = {};
    GuardedBuffer plane[3];
    FramePlanes record{};
};

int32_t Decode(IZrMpegKernelDecoder* d, int picture, const FramePlanes* out,
               const FramePlanes* forward, const FramePlanes* backward) {
    const std::vector<uint8_t>& p = Stream32().pictures.at(size_t(picture));
    return d->DecodePicture(p.data(), uint32_t(p.size()), out, forward, backward);
}

TEST(HostContract, NullModuleArgumentsAreRefused) {
    EXPECT_EQ(ZrKernelCodecDLLInfo(nullptr), 0);
    ZrKernelCodecInfo info;
    ASSERT_EQ(ZrKernelCodecDLLInfo(&info), 1);
    EXPECT_EQ(info.create_decoder(nullptr), 0);
}

TEST(HostContract, NullSequenceRecordKeepsTheSequence) {
    DecoderHolder holder;
    IZrMpegKernelDecoder* d = holder.decoder;
    ASSERT_NE(d, nullptr);
    const ContractStream& t = Stream32();
    d->SetSequence(&t.seq, &t.ext, 0);
    d->SetSequence(nullptr, nullptr, 0);
    d->SetSequence(nullptr, &t.ext, 0);
    EXPECT_EQ(d->GetWidth(), 32);
    EXPECT_EQ(d->GetHeight(), 32);
    EXPECT_EQ(d->GetChromaFormat(), 3);  // still MPEG-2 4:2:0
    Store out(d);
    EXPECT_EQ(Decode(d, kI, &out.record, nullptr, nullptr), 1);
    EXPECT_FALSE(out.Holds(0x55, 0x66));
}

TEST(HostContract, PlaneSizesAreStoredOnlyThroughNonNullPointers) {
    DecoderHolder holder;
    IZrMpegKernelDecoder* d = holder.decoder;
    ASSERT_NE(d, nullptr);
    d->SetSequence(&Stream32().seq, &Stream32().ext, 0);
    int32_t want[3];
    d->GetPlaneSizes(&want[0], &want[1], &want[2]);
    EXPECT_EQ(want[0], 32 * 48);  // one spare macroblock row
    for (int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        int32_t got[3] = {-1, -1, -1};
        int32_t* p[3];
        for (int c = 0; c < 3; ++c) p[c] = (mask >> c) & 1 ? &got[c] : nullptr;
        d->GetPlaneSizes(p[0], p[1], p[2]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(got[c], p[c] ? want[c] : -1) << "plane " << c;
    }
}

TEST(HostContract, NullPicturePiecesAreRefusedOrMeanNoReference) {
    DecoderHolder holder;
    IZrMpegKernelDecoder* d = holder.decoder;
    ASSERT_NE(d, nullptr);
    d->SetSequence(&Stream32().seq, &Stream32().ext, 0);
    Store ref(d), out(d);
    ASSERT_EQ(Decode(d, kI, &ref.record, nullptr, nullptr), 1);
    const std::vector<uint8_t>& p = Stream32().pictures[kP];

    // Refused: nothing is written.
    EXPECT_EQ(d->DecodePicture(nullptr, uint32_t(p.size()), &out.record, &ref.record, nullptr), 0);
    EXPECT_EQ(d->DecodePicture(p.data(), uint32_t(p.size()), nullptr, &ref.record, nullptr), 0);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        FramePlanes holed = out.record;
        (c == 0 ? holed.y : c == 1 ? holed.cb : holed.cr) = nullptr;
        EXPECT_EQ(d->DecodePicture(p.data(), uint32_t(p.size()), &holed, &ref.record, nullptr), 0);
    }
    EXPECT_TRUE(out.Holds(0x55, 0x66));

    // A null forward record: predicted from black (the zero vectors copy it
    // into the picture's rows).
    EXPECT_EQ(Decode(d, kP, &out.record, nullptr, nullptr), 1);
    EXPECT_TRUE(out.PictureHolds(16, 128, 0x55, 0x66));
    // A forward record without a luma plane: absent, nothing is predicted.
    out.Fill(0x55, 0x66);
    const FramePlanes no_luma{nullptr, ref.record.cb, ref.record.cr};
    EXPECT_EQ(Decode(d, kP, &out.record, &no_luma, nullptr), 1);
    EXPECT_TRUE(out.Holds(0x55, 0x66));
}

// The workers read a reference while they write the output, so an output
// frame sharing bytes with a reference the picture reads is refused; a
// reference the picture does not read may be anything.
TEST(HostContract, OutputSharingBytesWithAReadReferenceIsRefused) {
    DecoderHolder holder;
    IZrMpegKernelDecoder* d = holder.decoder;
    ASSERT_NE(d, nullptr);
    d->SetSequence(&Stream32().seq, &Stream32().ext, 0);
    Store out(d), other(d, 0x11, 0x22);
    const int32_t W = 32, CW = 16;
    const FramePlanes& o = out.record;
    const FramePlanes one_row_down{o.y + W, o.cb + CW, o.cr + CW};
    const FramePlanes last_byte{o.y + out.size[0] - 1, other.record.cb, other.record.cr};
    const FramePlanes chroma_in_luma{other.record.y, o.y, other.record.cr};
    const FramePlanes bottom_field_output{o.y + W, o.cb + CW, o.cr + CW};
    struct Case {
        const char* name;
        int picture;
        const FramePlanes* output;
        const FramePlanes* forward;
        const FramePlanes* backward;
        int32_t result;
    };
    const Case cases[] = {
        {"P reads the output", kP, &o, &o, nullptr, 0},
        {"P reads the output one row down", kP, &o, &one_row_down, nullptr, 0},
        {"P reads the output's last byte", kP, &o, &last_byte, nullptr, 0},
        {"a reference plane inside another output plane", kP, &o, &chroma_in_luma, nullptr, 0},
        {"B, backward is the output", kB, &o, &other.record, &o, 0},
        {"bottom field from its own frame", kPBottomField, &bottom_field_output, &o, nullptr, 0},
        {"I ignores its references", kI, &o, &o, &o, 1},
        {"P ignores the backward record", kP, &o, &other.record, &o, 1},
        {"B from one frame twice", kB, &o, &other.record, &other.record, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.Fill(0x55, 0x66);
        EXPECT_EQ(Decode(d, c.picture, c.output, c.forward, c.backward), c.result);
        EXPECT_EQ(out.Holds(0x55, 0x66), c.result == 0);
    }
}

size_t ThreadCount() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

// Every decoder starts its own workers, four at most (four whenever the
// process may run on more than two processors), and its final Release ends
// them.
TEST(HostContract, EachDecoderStartsAtMostFourThreads) {
    const size_t before = ThreadCount();
    ASSERT_GT(before, 0u);
    const size_t processors = zr::ProcessorCount();
    // One worker is the calling thread itself: no thread is started.
    const size_t expected = processors >= 3 ? 4 : processors == 2 ? 2 : 0;
    IZrMpegKernelDecoder* decoders[2] = {CreateDecoder(), CreateDecoder()};
    ASSERT_NE(decoders[0], nullptr);
    ASSERT_NE(decoders[1], nullptr);
    EXPECT_EQ(ThreadCount(), before + 2 * expected);
    for (IZrMpegKernelDecoder* d : decoders) EXPECT_EQ(d->Release(), 0);
    EXPECT_EQ(ThreadCount(), before);
}

// After a size change the host gives the decoder stores of the new sizes and
// no reference of the old ones: with null references a P picture predicts
// from a black picture of the new size, inside planes of exactly that size.
TEST(HostContract, AfterASizeChangeNewStoresAndNullReferences) {
    DecoderHolder holder;
    IZrMpegKernelDecoder* d = holder.decoder;
    ASSERT_NE(d, nullptr);
    const ContractStream big = MakeContractStream(64, 64);
    d->SetSequence(&Stream32().seq, &Stream32().ext, 0);
    Store small_out(d);
    ASSERT_EQ(Decode(d, kI, &small_out.record, nullptr, nullptr), 1);

    d->SetSequence(&big.seq, &big.ext, 0);
    int32_t sizes[3];
    d->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
    EXPECT_EQ(sizes[0], 64 * 80);
    GuardedBuffer planes[3];
    for (int c = 0; c < 3; ++c) planes[c] = GuardedBuffer(size_t(sizes[c]));
    FramePlanes out{planes[0].data(), planes[1].data(), planes[2].data()};
    const std::vector<uint8_t>& p = big.pictures[kP];
    ASSERT_EQ(d->DecodePicture(p.data(), uint32_t(p.size()), &out, nullptr, nullptr), 1);
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(Store::AllAre(planes[c].data(), c ? 32 * 32 : 64 * 64, c ? 128 : 16))
            << "plane " << c;
}

}  // namespace
