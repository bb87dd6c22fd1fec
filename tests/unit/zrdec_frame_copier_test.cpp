// The concealment copier: shares of a copy split across threads cover every
// byte of every range exactly once and nothing beside them, for range sizes
// that do and do not divide into the shares.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "host/frame_copier.h"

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
                SCOPED_TRACE(std::to_string(c.sizes[0]) + " " + std::to_string(c.sizes[1]) +
                             " " + std::to_string(c.sizes[2]) + ", helpers " +
                             std::to_string(helpers) + (background ? ", background" : ""));
                std::vector<uint8_t> from[3], to[3];
                zrdec::CopyRange ranges[3];
                for (int r = 0; r < 3; ++r) {
                    from[r].resize(c.sizes[r] + 1);
                    for (size_t i = 0; i < from[r].size(); ++i)
                        from[r][i] = static_cast<uint8_t>(i * 7 + r * 31 + 1);
                    to[r].assign(c.sizes[r] + 2 * kPad, kGuard);
                    ranges[r] = {to[r].data() + kPad, from[r].data(), c.sizes[r]};
                }
                zrdec::FrameCopier copier(helpers);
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

}  // namespace
