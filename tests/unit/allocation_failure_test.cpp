// Out-of-memory paths: the factory and the decoder object with allocations
// that fail. The non-throwing global allocation is replaced in this test
// program; it fails on request and otherwise forwards to the normal one.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "module/kernel_decoder.h"
#include "picture/mpeg_decoder.h"
#include "platform/zr_platform.h"
#include "unit/test_records.h"
#include "zrzizare/kernel_codec.h"

namespace {
int g_skip_nothrow_allocations = 0;  // how many succeed before failures start
int g_fail_nothrow_allocations = 0;  // how many then fail
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_skip_nothrow_allocations > 0) {
        --g_skip_nothrow_allocations;
    } else if (g_fail_nothrow_allocations > 0) {
        --g_fail_nothrow_allocations;
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

ZrCreateKernelDecoderFn Factory() {
    ZrKernelCodecInfo info;
    ZrKernelCodecDLLInfo(&info);
    return info.create_decoder;
}

TEST(AllocationFailure, FactoryReportsNullAndStillReturnsOne) {
    IZrMpegKernelDecoder* decoder = reinterpret_cast<IZrMpegKernelDecoder*>(1);
    g_fail_nothrow_allocations = 1;
    EXPECT_EQ(Factory()(&decoder), 1);
    g_fail_nothrow_allocations = 0;
    EXPECT_EQ(decoder, nullptr);
}

TEST(AllocationFailure, DecoderWithoutItsPictureDecoderFailsDecodes) {
    // The object itself succeeds, its CMPEGDecoder does not.
    CZrMpegKernelDecoder* d = nullptr;
    {
        void* raw = ::operator new(sizeof(CZrMpegKernelDecoder));
        g_fail_nothrow_allocations = 1;  // the CMPEGDecoder inside the constructor
        d = new (raw) CZrMpegKernelDecoder;
        g_fail_nothrow_allocations = 0;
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
    EXPECT_EQ(d->DecodePicture(w.bytes().data(), uint32_t(w.bytes().size()), &out, nullptr, nullptr), 0);
    EXPECT_EQ(d->Release(), 0);
}

// A worker whose slice decoder cannot be had is not started: with none at
// all the decoder counts as not set up; with one the pool runs on one worker.
TEST(AllocationFailure, WorkersThatCannotBeCreatedShrinkThePool) {
    struct Case {
        int skip;  // the CMPEGDecoder, then 5 allocations per worker
        bool usable;
        uint32_t workers;
    } cases[] = {{1, false, 0}, {1 + 5, true, 1}};
    for (const Case& c : cases) {
        if (c.workers == 1 && zr::ProcessorCount() < 2) continue;
        void* raw = ::operator new(sizeof(CZrMpegKernelDecoder));
        g_skip_nothrow_allocations = c.skip;
        g_fail_nothrow_allocations = 1;
        CZrMpegKernelDecoder* d = new (raw) CZrMpegKernelDecoder;
        g_skip_nothrow_allocations = g_fail_nothrow_allocations = 0;
        ASSERT_EQ(d->mpeg_decoder != nullptr, c.usable) << c.skip;
        if (d->mpeg_decoder) {
            EXPECT_EQ(d->mpeg_decoder->worker_count, c.workers);
        }
        EXPECT_EQ(d->Release(), 0);
    }
}

}  // namespace
