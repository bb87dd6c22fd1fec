// SPDX-License-Identifier: BSD-2-Clause
// Out-of-memory paths: the factory and the decoder object with allocations
// that fail, and a short decode through the module and through zrdec's
// decoding loop with each of its allocations failing in turn
// (unit/failing_allocator.h replaces the allocator of this test program).
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "host/decode/decode_loop.h"
#include "host/input/es_reader.h"
#include "module/kernel_decoder.h"
#include "picture/mpeg_decoder.h"
#include "platform/zr_platform.h"
#include "support/es_splitter.h"
#include "support/picture_driver.h"
#include "unit/failing_allocator.h"
#include "unit/test_records.h"
#include "zrzizare/kernel_codec.h"

namespace {

ZrCreateKernelDecoderFn Factory() {
    ZrKernelCodecInfo info;
    ZrKernelCodecDLLInfo(&info);
    return info.create_decoder;
}

TEST(AllocationFailure, FactoryReportsNullAndStillReturnsOne) {
    IZrMpegKernelDecoder* decoder = reinterpret_cast<IZrMpegKernelDecoder*>(1);
    {
        zrtest::AllocationFailures fail(0, 1, zrtest::kNothrowNew);
        EXPECT_EQ(Factory()(&decoder), 1);
    }
    EXPECT_EQ(decoder, nullptr);
}

TEST(AllocationFailure, DecoderWithoutItsPictureDecoderFailsDecodes) {
    // The object itself succeeds, its CMPEGDecoder does not.
    CZrMpegKernelDecoder* d = nullptr;
    {
        void* raw = ::operator new(sizeof(CZrMpegKernelDecoder));
        // The CMPEGDecoder inside the constructor.
        zrtest::AllocationFailures fail(0, 1, zrtest::kNothrowNew);
        d = new (raw) CZrMpegKernelDecoder;
    }
    ASSERT_EQ(d->mpeg_decoder, nullptr);
    const MpegSequenceInfo seq = zrtest::SequenceInfo(64, 64);
    const MpegSequenceExtInfo ext = zrtest::SequenceExt(64, 64, 1, 0);
    d->SetSequence(&seq, &ext, 0);
    int32_t sizes[3] = {-1, -1, -1};
    d->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
    EXPECT_EQ(sizes[0] | sizes[1] | sizes[2], 0);
    EXPECT_EQ(d->GetChromaFormat(), 3);
    EXPECT_EQ(d->GetFieldOrder(), 1);
    EXPECT_EQ(d->GetWidth(), 0);
    EXPECT_EQ(d->IsWiderThan720(), 0);
    zrtest::BitWriter w;
    zrtest::PictureHeader(&w, 1);
    uint8_t plane[16];
    FramePlanes out{plane, plane, plane};
    EXPECT_EQ(
        d->DecodePicture(w.bytes().data(), uint32_t(w.bytes().size()), &out, nullptr, nullptr), 0);
    EXPECT_EQ(d->Release(), 0);
}

// A worker whose slice decoder cannot be had is not started: with none at
// all the decoder counts as not set up; with one the pool runs on one worker.
TEST(AllocationFailure, WorkersThatCannotBeCreatedShrinkThePool) {
    struct Case {
        int skip;  // the CMPEGDecoder, then 5 non-throwing news per worker
        bool usable;
        uint32_t workers;
    } cases[] = {{1, false, 0}, {1 + 5, true, 1}};
    for (const Case& c : cases) {
        if (c.workers == 1 && zr::ProcessorCount() < 2) continue;
        void* raw = ::operator new(sizeof(CZrMpegKernelDecoder));
        CZrMpegKernelDecoder* d = nullptr;
        {
            zrtest::AllocationFailures fail(c.skip, 1, zrtest::kNothrowNew);
            d = new (raw) CZrMpegKernelDecoder;
        }
        ASSERT_EQ(d->mpeg_decoder != nullptr, c.usable) << c.skip;
        if (d->mpeg_decoder) {
            EXPECT_EQ(d->mpeg_decoder->worker_count, c.workers);
        }
        EXPECT_EQ(d->Release(), 0);
    }
}

}  // namespace

namespace {

// The first pictures of a fixture stream, closed by a sequence end code: a
// decode short enough to repeat once per allocation it makes.
std::vector<uint8_t> ShortStream(const std::string& name, size_t pictures) {
    std::vector<uint8_t> bytes =
        zrtest::ReadWholeFile(std::string(ZR_SOURCE_DIR) + "/tests/streams/" + name);
    size_t seen = 0;
    for (const zrtest::EsItem& item : zrtest::SplitElementaryStream(bytes.data(), bytes.size()))
        if (!item.is_sequence && seen++ == pictures) {
            bytes.resize(item.offset);
            break;
        }
    const uint8_t end[] = {0, 0, 1, 0xB7};
    bytes.insert(bytes.end(), end, end + 4);
    return bytes;
}

// What one decode came to. `reported`: some step said it failed (a null
// decoder, a picture decode returning 0, a sequence or a frame store refused,
// std::bad_alloc reaching the caller).
struct Outcome {
    bool reported = false;
    std::vector<uint64_t> pictures;  // one checksum or frame count per picture or frame
};

// The module as a host drives it: the factory's decoder, every picture in
// decoding order with its references, into frame stores of the reported
// sizes (tests/support/picture_driver).
Outcome DecodeThroughModule(const std::vector<uint8_t>& stream) {
    Outcome out;
    IZrMpegKernelDecoder* decoder = nullptr;
    Factory()(&decoder);
    if (!decoder) {
        out.reported = true;
        return out;
    }
    for (const zrtest::PictureRecord& r : zrtest::DrivePictures(decoder, stream, {})) {
        // Plane sizes of 0 (a sequence it cannot use) or a picture refused.
        out.reported |= !r.decoded || r.result == 0;
        out.pictures.push_back(r.checksum);
    }
    decoder->Release();
    return out;
}

// zrdec's decoding loop (zrdec_lib) over the stream reader, as zrdec runs
// it: sequence headers, pictures with the next one's header as look-ahead,
// frames in display order. Only the frame count is compared: the loop goes
// on past a picture the decoder refused, as zrdec does.
Outcome DecodeThroughZrdecLoop(const std::vector<uint8_t>& stream) {
    Outcome out;
    IZrMpegKernelDecoder* decoder = nullptr;
    try {
        zrdec::EsReader reader("alloc", stream);
        Factory()(&decoder);
        if (!decoder) {
            out.reported = true;
            return out;
        }
        uint64_t frames = 0;
        zrdec::DecodeLoop loop(decoder, [&](const zrdec::DisplayFrame&) {
            ++frames;
            return true;
        });
        loop.set_copy_helpers(1);
        zrdec::EsUnit unit;
        zrdec::PictureHeader next;
        zrdec::Status sequence;
        int got = 0;
        while (!loop.stopped() && (got = reader.Next(unit)) == 1) {
            if (unit.kind == zrdec::EsUnit::kSequence) {
                if (!(sequence = loop.Sequence(unit)).ok()) break;
                continue;
            }
            loop.Picture(unit, true, reader.PeekPicture(next) ? &next : nullptr);
        }
        out.reported = !sequence.ok() || !loop.error().ok() || got < 0;
        loop.Finish();
        out.pictures.push_back(frames);
    } catch (const std::bad_alloc&) {
        out.reported = true;
    }
    if (decoder) decoder->Release();
    return out;
}

// Each allocation of a short decode fails in turn (one failure per decode):
// no crash, no block left behind (counted here for operator new; the leak
// check of the address-sanitizer build sees the rest), and either a failure
// the caller is told of or a decode that goes on to the same result.
TEST(AllocationFailure, EachAllocationOfAShortDecodeFailsInTurn) {
    struct Case {
        const char* driver;
        Outcome (*decode)(const std::vector<uint8_t>&);
        unsigned kinds;  // the allocations that may fail
        const char* stream;
        size_t pictures;
    } cases[] = {
        // The module's own allocations (the test driver's are not failed).
        {"module", DecodeThroughModule, zrtest::kNothrowNew | zrtest::kAlignedMalloc,
         "ff-m2v-176x120-ibbp.m2v", 5},
        {"module", DecodeThroughModule, zrtest::kNothrowNew | zrtest::kAlignedMalloc,
         "ff-m2v-352x288-ilace-bff.m2v", 6},
        // Every allocation: the reader, the loop and its frame stores, the
        // module.
        {"zrdec loop", DecodeThroughZrdecLoop, zrtest::kEveryAllocation, "ff-m2v-176x120-ibbp.m2v",
         5},
        {"zrdec loop", DecodeThroughZrdecLoop, zrtest::kEveryAllocation,
         "ff-m2v-352x288-ilace-bff.m2v", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.driver << ", " << c.stream);
        const std::vector<uint8_t> stream = ShortStream(c.stream, c.pictures);
        zrtest::FailAllocations(0, 0, c.kinds);
        const Outcome clean = c.decode(stream);
        const int64_t allocations = zrtest::StopFailingAllocations();
        ASSERT_FALSE(clean.reported);
        ASSERT_FALSE(clean.pictures.empty());
        ASSERT_GT(allocations, 0);
        // Worker threads may allocate in a different order from one run to
        // the next: the loop ends at the first run that no failure reached.
        int64_t n = 0;
        for (; n < 4 * allocations; ++n) {
            const int64_t live = zrtest::LiveNewBlocks();
            bool clean_result = false;
            int64_t counted = 0;
            {
                zrtest::FailAllocations(n, 1, c.kinds);
                const Outcome got = c.decode(stream);
                counted = zrtest::StopFailingAllocations();
                clean_result = got.reported || got.pictures == clean.pictures;
            }
            ASSERT_EQ(zrtest::LiveNewBlocks(), live) << "allocation " << n;
            ASSERT_TRUE(clean_result) << "allocation " << n;
            if (counted <= n) break;
        }
        EXPECT_LT(n, 4 * allocations);
        EXPECT_GE(n, allocations);
    }
}

}  // namespace
