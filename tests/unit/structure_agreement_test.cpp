// SPDX-License-Identifier: BSD-2-Clause
// Found by fuzzing whole streams through the host's reader and decoding loop.
// The decoder takes whatever start code follows an MPEG-2 picture header as
// the picture coding extension, without checking it (its picture_structure
// included), and a host must address the output as the decoder reads the
// picture: a bottom field one plane row down. The host's reader used to look
// for the first extension with identifier 8 before the slices and call a
// picture without one a frame; for a picture without a coding extension whose
// next start code reads as a bottom field it handed over frame addresses, and
// the second field's same-frame prediction read a plane row before the
// planes. The case decodes as the host does into planes that start right
// after an inaccessible page.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/input/es_reader.h"
#include "support/picture_driver.h"

namespace {

using zrtest::GuardedBuffer;
using zrtest::GuardSide;

struct Case {
    const char* name;
    std::vector<uint8_t> (*make)();
    GuardSide side;  // where the fault would be
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The fuzzer's input, minimised: a 352x256 4:2:2 sequence, then a B and a P
// picture without coding extensions; the start codes after their headers (a
// picture start code, a slice) read as bottom fields.
std::vector<uint8_t> MissingExtensions() {
    return {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x18,
            0x5C, 0x00, 0x00, 0x01, 0x00, 0xBF, 0x9D, 0x00, 0x00, 0x01, 0x00,
            0x00, 0x92, 0x00, 0x00, 0x01, 0x01, 0x72, 0x57, 0x62};
}

class StructureAgreement : public ::testing::TestWithParam<Case> {};

// Decodes every picture as the host hands it over, in a child process so
// that a fault is a failure of this test only.
void DecodeAsTheHostDoes(const std::vector<uint8_t>& bytes, GuardSide side) {
    zrdec::EsReader reader("case", bytes);
    IZrMpegKernelDecoder* d = zrtest::CreateDecoder();
    if (!d) exit(2);
    GuardedBuffer planes[2][3];
    FramePlanes record[2] = {};
    zrdec::EsUnit unit;
    int picture = 0;
    while (reader.Next(unit) == 1) {
        if (unit.kind == zrdec::EsUnit::kSequence) {
            d->SetSequence(&unit.sequence.info,
                           unit.sequence.has_extension ? &unit.sequence.ext : nullptr, 0);
            int32_t s[3];
            d->GetPlaneSizes(&s[0], &s[1], &s[2]);
            for (int k = 0; k < 2; ++k) {
                for (int i = 0; i < 3; ++i) planes[k][i] = GuardedBuffer(size_t(s[i]), side);
                record[k] =
                    FramePlanes{planes[k][0].data(), planes[k][1].data(), planes[k][2].data()};
            }
            continue;
        }
        // Alternate frame stores; a bottom field starts a plane row down.
        FramePlanes out = record[picture++ % 2];
        if (unit.picture.picture_structure == 2) {
            const int32_t pitch = (d->GetWidth() + 15) / 16 * 16;
            out.y += pitch;
            out.cb += d->GetChromaFormat() == 0 ? pitch : pitch / 2;
            out.cr += d->GetChromaFormat() == 0 ? pitch : pitch / 2;
        }
        d->DecodePicture(unit.data, uint32_t(unit.length), &out, nullptr, nullptr);
    }
    d->Release();
    exit(0);
}

TEST_P(StructureAgreement, HostAddressingStaysInsideThePlanes) {
    const std::vector<uint8_t> bytes = GetParam().make();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DecodeAsTheHostDoes(bytes, GetParam().side), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Regression, StructureAgreement,
                         ::testing::Values(Case{"MissingCodingExtensions", MissingExtensions,
                                                GuardSide::kStart}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
