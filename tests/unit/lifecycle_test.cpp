// SPDX-License-Identifier: BSD-2-Clause
// Decoder lifecycle and hostile calls: many create / SetSequence / decode /
// release cycles (leaks show under LeakSanitizer), reference counting from
// several threads at once, pooled decoders, sequence records with every
// size-extension and chroma-format byte, zero matrices, and the interface
// operations in every order, with null references for P and B pictures.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "picture/records.h"
#include "support/bitstream_writer.h"
#include "support/es_splitter.h"
#include "support/picture_driver.h"
#include "zrzizare/kernel_codec.h"

namespace {

using namespace zrtest;  // the test-support helpers

// A one-row MPEG-2 stream: I picture, P picture, B picture, all intra
// macroblocks of DC-only blocks.
struct TinyStream {
    MpegSequenceInfo seq{};
    MpegSequenceExtInfo ext{};
    std::vector<std::vector<uint8_t>> pictures;  // I, P, B
};

TinyStream MakeStream(int width) {
    zrtest::SequenceSpec spec;
    spec.horizontal_size = width;
    spec.vertical_size = 16;
    zrtest::MpegWriter w(spec);
    w.SequenceHeader();
    const int types[] = {zrtest::kIPicture, zrtest::kPPicture, zrtest::kBPicture};
    for (int type : types) {
        zrtest::PictureSpec p;
        p.picture_coding_type = type;
        if (type != zrtest::kIPicture) p.f_code[0][0] = p.f_code[0][1] = 1;
        if (type == zrtest::kBPicture) p.f_code[1][0] = p.f_code[1][1] = 1;
        w.Picture(p);
        w.IntraPicture(8, [](int, int, int b) {
            zrtest::BlockSpec block;
            block.dc = 10 * b;
            return block;
        });
        w.EndPicture();
    }
    w.SequenceEnd();
    TinyStream t;
    const std::vector<uint8_t>& bytes = w.Bytes();
    for (const EsItem& item : SplitElementaryStream(bytes.data(), bytes.size())) {
        if (item.is_sequence) {
            t.seq = item.sequence;
            t.ext = item.extension;
        } else {
            t.pictures.emplace_back(bytes.begin() + item.offset,
                                    bytes.begin() + item.offset + item.length);
        }
    }
    return t;
}

const TinyStream& Tiny() {
    static const TinyStream tiny = MakeStream(16);
    return tiny;
}

// Three planes of exactly the reported sizes, each before a guard page.
struct Planes {
    zrtest::GuardedBuffer plane[3];
    FramePlanes record{};
    explicit Planes(IZrMpegKernelDecoder* d) {
        int32_t s[3];
        d->GetPlaneSizes(&s[0], &s[1], &s[2]);
        for (int i = 0; i < 3; ++i) plane[i] = zrtest::GuardedBuffer(size_t(s[i] > 0 ? s[i] : 0));
        record = FramePlanes{plane[0].data(), plane[1].data(), plane[2].data()};
    }
};

IZrMpegKernelDecoder* FactoryDecoder() {
    ZrKernelCodecInfo info;
    ZrKernelCodecDLLInfo(&info);
    IZrMpegKernelDecoder* d = nullptr;
    info.create_decoder(&d);
    return d;
}

// The thread sanitizer makes each decoder's worker threads costly to start;
// a tenth of the cycles still shows a race in creation or teardown.
#if defined(__SANITIZE_THREAD__)
constexpr int kCycles = 1000;
#else
constexpr int kCycles = 10000;
#endif

TEST(Lifecycle, TenThousandCreateDecodeReleaseCycles) {
    const TinyStream& t = Tiny();
    ASSERT_EQ(t.pictures.size(), 3u);
    std::vector<uint8_t> y(256), cb(64), cr(64);
    FramePlanes out{y.data(), cb.data(), cr.data()};
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        IZrMpegKernelDecoder* d = FactoryDecoder();
        ASSERT_NE(d, nullptr);
        d->SetSequence(&t.seq, &t.ext, 0);
        // Alternate the picture kinds so that the substitute references are
        // allocated (and must be freed) in some cycles.
        const std::vector<uint8_t>& p = t.pictures[cycle % 3];
        EXPECT_EQ(d->DecodePicture(p.data(), uint32_t(p.size()), &out, nullptr, nullptr), 1);
        if (cycle % 2) d->AddRef(), d->Release();
        EXPECT_EQ(d->Release(), 0);
    }
}

TEST(Lifecycle, AddRefAndReleaseFromSeveralThreads) {
    IZrMpegKernelDecoder* d = CreateDecoder();
    ASSERT_NE(d, nullptr);
    constexpr int kThreads = 8, kRounds = 20000;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int r = 0; r < kRounds; ++r) {
                d->AddRef();
                d->AddRef();
                d->Release();
                d->Release();
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(d->ref_count, 1);
    // The last reference is given away on another thread.
    std::thread([d] { EXPECT_EQ(d->Release(), 0); }).join();
}

// A host-side pool: keeps one reference to each decoder it lends out and
// hears when a borrower's release leaves only its own.
class Pool : public IZrPoolOwner {
public:
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    void OnElementReleased(IZrPoolElement* element) override {
        returned.fetch_add(1);
        last.store(element);
    }
    std::atomic<int> refs{1};
    std::atomic<int> returned{0};
    std::atomic<IZrPoolElement*> last{nullptr};
};

TEST(Lifecycle, PooledDecodersReturnToTheirOwner) {
    const TinyStream& t = Tiny();
    Pool pool;
    constexpr int kDecoders = 4, kThreads = 4, kLoans = 200;
    IZrMpegKernelDecoder* decoders[kDecoders];
    for (auto& d : decoders) {
        d = CreateDecoder();
        ASSERT_NE(d, nullptr);
        d->owner = &pool;
        d->SetSequence(&t.seq, &t.ext, 0);
    }
    // Borrowers on several threads take a reference, decode, give it back.
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&, k] {
            IZrMpegKernelDecoder* d = decoders[k % kDecoders];
            std::vector<uint8_t> y(256), cb(64), cr(64);
            FramePlanes out{y.data(), cb.data(), cr.data()};
            for (int i = 0; i < kLoans; ++i) {
                d->AddRef();
                const std::vector<uint8_t>& p = Tiny().pictures[0];
                d->DecodePicture(p.data(), uint32_t(p.size()), &out, nullptr, nullptr);
                d->Release();
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(pool.returned.load(), kThreads * kLoans);
    for (auto* d : decoders) {
        EXPECT_EQ(d->ref_count, 1);
        EXPECT_EQ(d->Release(), 0);  // the pool's own reference: no callback
    }
    EXPECT_EQ(pool.returned.load(), kThreads * kLoans);
}

// Release may not touch the object after its decrement: the other thread's
// Release can free it in between (the sanitizer builds see a read of freed
// memory otherwise). Each pair of results is the two counts the decrements
// produced, 1 and 0.
TEST(Lifecycle, TwoThreadsReleaseAtOnce) {
    constexpr int kPairs = 100;
    // The decoder's pooled form, and the plain form of the header's base.
    struct Plain : IZrUnknown {};
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "IZrUnknown" : "decoder");
        for (int i = 0; i < kPairs; ++i) {
            IZrUnknown* object = nullptr;
            if (plain) {
                object = new Plain;
            } else {
                IZrMpegKernelDecoder* d = CreateDecoder();
                ASSERT_NE(d, nullptr);
                object = d;
            }
            ASSERT_EQ(object->AddRef(), 2);
            std::atomic<int> ready{0};
            int32_t results[2] = {-1, -1};
            auto release = [&](int k) {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                results[k] = object->Release();
            };
            std::thread first(release, 0), second(release, 1);
            first.join();
            second.join();
            EXPECT_EQ(std::min(results[0], results[1]), 0);
            EXPECT_EQ(std::max(results[0], results[1]), 1);
        }
    }
}

// Two borrowers of one pooled decoder give it back at the same moment: the
// count falls from 3 through 2 to 1, and the pool hears exactly once, from
// the Release that left only its own reference.
TEST(Lifecycle, TwoBorrowersOfOnePooledDecoderReleaseAtOnce) {
    constexpr int kRounds = 200;
    Pool pool;
    IZrMpegKernelDecoder* d = CreateDecoder();
    ASSERT_NE(d, nullptr);
    d->owner = &pool;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(d->AddRef(), 2);
        ASSERT_EQ(d->AddRef(), 3);
        const int before = pool.returned.load();
        std::atomic<int> ready{0};
        int32_t results[2] = {-1, -1};
        auto give_back = [&](int k) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            results[k] = d->Release();
        };
        std::thread first(give_back, 0), second(give_back, 1);
        first.join();
        second.join();
        EXPECT_EQ(std::min(results[0], results[1]), 1);
        EXPECT_EQ(std::max(results[0], results[1]), 2);
        ASSERT_EQ(pool.returned.load(), before + 1) << "round " << i;
        EXPECT_EQ(pool.last.load(), static_cast<IZrPoolElement*>(d));
    }
    EXPECT_EQ(d->ref_count, 1);
    EXPECT_EQ(d->Release(), 0);
    EXPECT_EQ(pool.returned.load(), kRounds);
}

// A pool that takes its decoder back as soon as it is told and drops its own
// reference there: the decoder is freed inside the notification, so Release
// may not touch it after the call.
class DroppingPool : public IZrPoolOwner {
public:
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    void OnElementReleased(IZrPoolElement* element) override {
        ++notified;
        EXPECT_EQ(element->Release(), 0);
    }
    int notified = 0;
};

TEST(Lifecycle, PoolOwnerReleasingInsideTheNotification) {
    DroppingPool pool;
    constexpr int kDecoders = 20;
    for (int i = 0; i < kDecoders; ++i) {
        IZrMpegKernelDecoder* d = CreateDecoder();
        ASSERT_NE(d, nullptr);
        d->owner = &pool;
        ASSERT_EQ(d->AddRef(), 2);   // the pool's reference and the borrower's
        EXPECT_EQ(d->Release(), 1);  // the borrower's: the count it left
    }
    EXPECT_EQ(pool.notified, kDecoders);
}

// Decodes I, P and B pictures with null references, null planes and
// references of the right size, into guarded planes of the reported sizes.
void DecodeEveryWay(IZrMpegKernelDecoder* d) {
    const TinyStream& t = Tiny();
    Planes out(d), ref(d);
    if (!out.record.y) return;
    const FramePlanes none{};
    for (const std::vector<uint8_t>& p : t.pictures) {
        d->DecodePicture(p.data(), uint32_t(p.size()), &out.record, nullptr, nullptr);
        d->DecodePicture(p.data(), uint32_t(p.size()), &out.record, &none, &none);
        d->DecodePicture(p.data(), uint32_t(p.size()), &out.record, &ref.record, nullptr);
        d->DecodePicture(p.data(), uint32_t(p.size()), &out.record, nullptr, &ref.record);
        d->DecodePicture(p.data(), uint32_t(p.size()), &out.record, &ref.record, &ref.record);
    }
}

TEST(HostileRecords, EverySizeExtensionAndChromaFormatByte) {
    const TinyStream& t = Tiny();
    IZrMpegKernelDecoder* d = CreateDecoder();
    ASSERT_NE(d, nullptr);
    MpegSequenceInfo seq = t.seq;
    MpegSequenceExtInfo ext = t.ext;
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        struct Field {
            uint8_t MpegSequenceExtInfo::*member;
            uint8_t normal;
        };
        const Field fields[] = {{&MpegSequenceExtInfo::chroma_format, 1},
                                {&MpegSequenceExtInfo::horizontal_size_extension, 0},
                                {&MpegSequenceExtInfo::vertical_size_extension, 0},
                                {&MpegSequenceExtInfo::progressive_sequence, 1}};
        for (const Field& f : fields) {
            ext = t.ext;
            ext.*f.member = uint8_t(value);
            d->SetSequence(&seq, &ext, 0);
            int32_t s[3];
            d->GetPlaneSizes(&s[0], &s[1], &s[2]);
            EXPECT_GE(s[0], 0);
            EXPECT_EQ(s[1], s[2]);
            d->GetChromaFormat();
            d->GetWidth();
            d->GetHeight();
            // Decoding into planes of the reported sizes, small ones only
            // (a size extension makes a picture up to 1M samples wide).
            if (int64_t(s[0]) + 2 * int64_t(s[1]) <= (8 << 20)) DecodeEveryWay(d);
        }
    }
    d->Release();
}

TEST(HostileRecords, ZeroMatricesAndExtremeSizes) {
    const TinyStream& t = Tiny();
    IZrMpegKernelDecoder* d = CreateDecoder();
    ASSERT_NE(d, nullptr);
    struct Case {
        uint16_t width, height;
        bool zero_matrices;
    };
    const Case cases[] = {{16, 16, true},   {0, 0, false},          {0, 16, false},
                          {16, 0, false},   {1, 1, true},           {4095, 1, false},
                          {1, 4095, false}, {0xFFFF, 0xFFFF, false}};
    for (const Case& c : cases) {
        for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mpeg2 " << mpeg2);
            MpegSequenceInfo seq = t.seq;
            seq.horizontal_size_value = c.width;
            seq.vertical_size_value = c.height;
            if (c.zero_matrices) {
                seq.load_intra_quantiser_matrix = seq.load_non_intra_quantiser_matrix = 1;
                memset(seq.intra_quantiser_matrix, 0, 64);
                memset(seq.non_intra_quantiser_matrix, 0, 64);
            }
            d->SetSequence(&seq, mpeg2 ? &t.ext : nullptr, 0);
            DecodeEveryWay(d);
        }
    }
    d->Release();
}

TEST(HostileRecords, CallsInEveryOrder) {
    const TinyStream& t = Tiny();
    const std::vector<uint8_t>& picture = t.pictures[0];
    std::vector<uint8_t> y(256), cb(64), cr(64);
    FramePlanes out{y.data(), cb.data(), cr.data()};
    // Before any sequence: nothing to decode into, and nothing is written.
    {
        IZrMpegKernelDecoder* d = CreateDecoder();
        ASSERT_NE(d, nullptr);
        int32_t s[3] = {-1, -1, -1};
        d->GetPlaneSizes(&s[0], &s[1], &s[2]);
        EXPECT_EQ(s[0], 0);
        d->GetFieldOrder();
        d->DecodePicture(picture.data(), uint32_t(picture.size()), &out, nullptr, nullptr);
        for (uint8_t v : y) EXPECT_EQ(v, 0);
        EXPECT_EQ(d->DecodePicture(nullptr, 100, &out, nullptr, nullptr), 0);
        EXPECT_EQ(
            d->DecodePicture(picture.data(), uint32_t(picture.size()), nullptr, nullptr, nullptr),
            0);
        d->Release();
    }
    // After an unusable sequence, then after a usable one, then unusable again.
    {
        IZrMpegKernelDecoder* d = CreateDecoder();
        ASSERT_NE(d, nullptr);
        MpegSequenceInfo bad = t.seq;
        bad.horizontal_size_value = 0;
        d->SetSequence(&bad, &t.ext, 0);
        d->DecodePicture(picture.data(), uint32_t(picture.size()), &out, nullptr, nullptr);
        for (uint8_t v : y) EXPECT_EQ(v, 0);
        d->SetSequence(&t.seq, &t.ext, 0);
        DecodeEveryWay(d);
        d->SetSequence(&bad, nullptr, 0);
        d->DecodePicture(picture.data(), uint32_t(picture.size()), &out, nullptr, nullptr);
        // Zero-length and truncated pictures.
        d->SetSequence(&t.seq, &t.ext, 0);
        for (uint32_t n = 0; n < picture.size(); ++n)
            d->DecodePicture(picture.data(), n, &out, nullptr, nullptr);
        d->Release();
    }
}

}  // namespace

namespace {

// Found by the damage tests under the thread sanitizer: a damaged picture
// holding the same slice several times (a duplicated byte run) has every
// worker decode the same macroblocks at once, so several threads write the
// same output bytes concurrently. The samples come out right, but the
// concurrent writes are a data race; the thread sanitizer configuration
// reports it until slices of one row are kept from running together.
TEST(Regression, RepeatedSlicesOfOneRowDecodeAsOne) {
    // Slices long enough that the next one is handed over while the first
    // is still being decoded.
    const TinyStream t = MakeStream(1920);
    const size_t luma = 1920 * 16, chroma = luma / 4;
    const std::vector<uint8_t>& once = t.pictures[0];
    const std::vector<size_t> slices = FindSliceStarts(once.data(), once.size());
    ASSERT_EQ(slices.size(), 1u);
    std::vector<uint8_t> repeated(once.begin(), once.end());
    for (int k = 0; k < 8; ++k)
        repeated.insert(repeated.end(), once.begin() + ptrdiff_t(slices[0]), once.end());

    std::vector<uint8_t> planes[2][3];
    const std::vector<uint8_t>* pictures[2] = {&once, &repeated};
    for (int i = 0; i < 2; ++i) {
        IZrMpegKernelDecoder* d = CreateDecoder();
        ASSERT_NE(d, nullptr);
        d->SetSequence(&t.seq, &t.ext, 0);
        planes[i][0].assign(luma, 0);
        planes[i][1].assign(chroma, 0);
        planes[i][2].assign(chroma, 0);
        FramePlanes out{planes[i][0].data(), planes[i][1].data(), planes[i][2].data()};
        EXPECT_EQ(d->DecodePicture(pictures[i]->data(), uint32_t(pictures[i]->size()), &out,
                                   nullptr, nullptr),
                  1);
        d->Release();
    }
    for (int p = 0; p < 3; ++p) EXPECT_EQ(planes[0][p], planes[1][p]) << "plane " << p;
}

}  // namespace
