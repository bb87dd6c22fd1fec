// SPDX-License-Identifier: BSD-2-Clause
// The concealment copier: shares of a copy split across threads cover every
// byte of every range exactly once and nothing beside them, for range sizes
// that do and do not divide into the shares; small copies stay on the
// calling thread.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "host/decode/frame_copier.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kPad = 64;  // guard bytes before and after each target range

TEST(ZrdecFrameCopier, SharesCoverEveryByteOnce) {
    const struct {
        size_t sizes[3];
    } kCases[] = {
        {{1536, 384, 384}},  // one small 4:2:0 frame
        {{1, 0, 2}},         // fewer bytes than threads
        {{63, 65, 127}},     // shares that end inside a range
        {{4097, 1, 70001}},
    };
    for (const auto& c : kCases) {
        for (int helpers : {0, 1, 3}) {
            for (bool background : {false, true}) {
                SCOPED_TRACE(std::to_string(c.sizes[0]) + " " + std::to_string(c.sizes[1]) + " " +
                             std::to_string(c.sizes[2]) + ", helpers " + std::to_string(helpers) +
                             (background ? ", background" : ""));
                std::vector<uint8_t> from[3], to[3];
                zrdec::CopyRange ranges[3];
                for (int r = 0; r < 3; ++r) {
                    from[r].resize(c.sizes[r] + 1);
                    for (size_t i = 0; i < from[r].size(); ++i)
                        from[r][i] = static_cast<uint8_t>(i * 7 + r * 31 + 1);
                    to[r].assign(c.sizes[r] + 2 * kPad, kGuard);
                    ranges[r] = {to[r].data() + kPad, from[r].data(), c.sizes[r]};
                }
                // Every copy goes to the helpers there are, however small.
                zrdec::FrameCopier copier(helpers, 1);
                if (background) {
                    copier.CopyInBackground(ranges, 3);
                    copier.Wait();
                } else {
                    copier.CopyNow(ranges, 3);
                }
                for (int r = 0; r < 3; ++r) {
                    for (size_t i = 0; i < to[r].size(); ++i) {
                        const bool inside = i >= kPad && i < kPad + c.sizes[r];
                        const uint8_t want = inside ? from[r][i - kPad] : kGuard;
                        ASSERT_EQ(to[r][i], want) << "range " << r << " byte " << i;
                    }
                }
            }
        }
    }
}

// Waking a helper costs more than copying a small frame store: a stream of
// tiny pictures must not pay a thread hand-over for each. Shares of a copy
// made now are never smaller than the threshold either.
TEST(ZrdecFrameCopier, SmallCopiesStayOnTheCallingThread) {
    constexpr size_t kMin = zrdec::FrameCopier::kMinHelperBytes;
    const struct {
        size_t bytes;
        bool background;
        uint64_t handed;  // shares given to the 3 helpers
    } kCases[] = {
        {16 * 16 + 2 * 8 * 8, true, 0},  // a 12x12 picture's frame store
        {16 * 16 + 2 * 8 * 8, false, 0},
        {kMin - 1, true, 0},
        {kMin, true, 1},
        {kMin, false, 0},          // one share: this thread's
        {2 * kMin + 5, false, 1},  // two shares
        {16 * kMin, false, 3},     // as many as there are helpers
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.background ? " background" : " now"));
        std::vector<uint8_t> from(c.bytes, 7), to(c.bytes, 0);
        zrdec::CopyRange range = {to.data(), from.data(), c.bytes};
        zrdec::FrameCopier copier(3);
        if (copier.helpers() < 3) GTEST_SKIP() << "no threads to start";
        EXPECT_EQ(copier.UsesHelpers(c.bytes), c.bytes >= kMin);
        if (c.background)
            copier.CopyInBackground(&range, 1);
        else
            copier.CopyNow(&range, 1);
        copier.Wait();
        EXPECT_EQ(copier.handed(), c.handed);
        EXPECT_TRUE(to == from);
    }
}

}  // namespace
