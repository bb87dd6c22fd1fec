// SPDX-License-Identifier: BSD-2-Clause
// Buffer bounds: every picture's bytes and every plane end right before an
// inaccessible page (and, in a second pass, start right after one), so the
// first byte read or written outside a picture or a plane of the reported
// size faults. Clean streams must also decode to the
// same samples as from ordinary heap buffers.
#include <gtest/gtest.h>

#include <string.h>

#include "support/es_splitter.h"
#include "support/picture_driver.h"
#include "support/stream_damage.h"
#include "support/stream_list.h"

namespace {

using namespace zrtest;

constexpr size_t kMaxPictures = 40;

std::vector<PictureRecord> Decode(const std::vector<uint8_t>& bytes, const DriveOptions& o) {
    DecoderHolder holder;
    if (!holder.decoder) return {};
    return DrivePictures(holder.decoder, bytes, o);
}

TEST(GuardedBuffer, TouchesAnInaccessiblePageOnTheChosenSide) {
    GuardedBuffer end(1000 * 16, GuardSide::kEnd), start(1000 * 16, GuardSide::kStart);
    ASSERT_NE(end.data(), nullptr);
    ASSERT_NE(start.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(end.data()) % 16, 0u);
    memset(end.data(), 1, end.size());  // the whole region is writable
    memset(start.data(), 1, start.size());
    EXPECT_DEATH(end.data()[end.size()] = 0, "");
    EXPECT_DEATH(start.data()[-1] = 0, "");
}

class GuardPageTest : public ::testing::TestWithParam<std::string> {};

// Decodes the clean stream and a few damaged copies with every picture and
// plane against a guard page on the given side.
void CheckInsideBuffers(const std::vector<uint8_t>& clean, GuardSide side) {
    DriveOptions heap;
    DriveOptions guarded;
    guarded.guard_pages = true;
    guarded.guard_side = side;
    const std::vector<PictureRecord> expected = Decode(clean, heap);
    const std::vector<PictureRecord> got = Decode(clean, guarded);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].checksum, expected[i].checksum) << "picture at byte " << got[i].offset;

    // A few kinds of damage; the damage test runs all of them on the heap.
    const DamageCase cases[] = {
        // clang-format off
        {Damage::kBitFlips, 1e-3, 0, 21},
        {Damage::kBitFlips, 1e-2, 0, 22},
        {Damage::kTruncation, 0, 1, 23},
        {Damage::kStartCodeInSlice, 0, 3, 24},
        {Damage::kZeroedRun, 0, 3, 25},
        // clang-format on
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.Name());
        const DamagedStream damaged = MakeDamaged(clean, c);
        Decode(damaged.bytes, guarded);  // a fault ends the test binary
    }
}

TEST_P(GuardPageTest, CleanAndDamagedCopiesStayInsideTheirBuffers) {
    const std::vector<uint8_t> whole = ReadWholeFile(GetParam());
    ASSERT_FALSE(whole.empty()) << GetParam();
    const std::vector<uint8_t> clean = FirstPictures(whole, kMaxPictures);
    {
        SCOPED_TRACE("guard after the end");
        CheckInsideBuffers(clean, GuardSide::kEnd);
    }
    {
        SCOPED_TRACE("guard before the start");
        CheckInsideBuffers(clean, GuardSide::kStart);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, GuardPageTest, ::testing::ValuesIn(RobustnessStreams()),
                         [](const auto& info) { return StreamTestName(info.param); });

}  // namespace
