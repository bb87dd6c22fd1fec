// SPDX-License-Identifier: BSD-2-Clause
// The code tables against the standard's codes, peek by peek: for every
// 16-bit window content each lookup must find the one code that begins it,
// with its run, level and length, in both table forms; and the tables must
// hold exactly the standard's number of codes.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "slice/coef_tables.h"
#include "unit/coef_code_lists.h"

namespace {

using namespace zrtest::coef_codes;

struct Expected {
    uint32_t value;
    int length;
    int run, level;
};

Expected FromBits(const std::string& bits, int run, int level) {
    uint32_t value = 0;
    for (char c : bits) value = value * 2 + (c == '1');
    return {value, int(bits.size()), run, level};
}

enum class Variant { kB14General, kB14FirstCoefficient, kB15 };

// The codes a lookup of the given variant can find.
std::vector<Expected> ExpectedCodes(Variant variant) {
    std::vector<Expected> codes;
    const std::vector<Code> b14 = TableB14();
    if (variant == Variant::kB15) {
        for (const Code& c : TableB15()) codes.push_back(FromBits(c.bits, c.run, c.level));
        // The shared arrays of 12 to 16 bits also reach the Table B-14 codes
        // of the pairs that Table B-15 codes shorter.
        for (const Code& c : b14)
            if (c.bits.size() >= 12)
                for (const Code& d : TableB15())
                    if (d.run == c.run && d.level == c.level && d.bits != c.bits)
                        codes.push_back(FromBits(c.bits, c.run, c.level));
        codes.push_back(FromBits("0110", int(kCoefEndOfBlock), 0));
    } else {
        for (const Code& c : b14) {
            if (variant == Variant::kB14FirstCoefficient && c.run == 0 && c.level == 1)
                codes.push_back(FromBits("1", 0, 1));
            else
                codes.push_back(FromBits(c.bits, c.run, c.level));
        }
        if (variant == Variant::kB14General)
            codes.push_back(FromBits("10", int(kCoefEndOfBlock), 0));
    }
    codes.push_back(FromBits("000001", int(kCoefEscape), 0));
    return codes;
}

struct Found {
    int run, level, length;  // length 0: no code
};

// The documented windows, read from the record form.
Found LookupRecords(uint32_t p, bool first) {
    const CoefRecordTableSet& t = CoefRecordTables;
    const CoefRecord* r = nullptr;
    // clang-format off
    if (p >= 0x4000) r = first ? &t.first_coefficient[p >> 12] : &t.codes_1_to_4[p >> 12];
    else if (p >= 0x0400) r = &t.codes_5_to_8[p >> 8];
    else if (p >= 0x0200) r = &t.codes_10[p >> 6];
    else if (p >= 0x0100) r = &t.codes_12[p >> 4];
    else if (p >= 0x0080) r = &t.codes_13[p >> 3];
    else if (p >= 0x0040) r = &t.codes_14[p >> 2];
    else if (p >= 0x0020) r = &t.codes_15[p >> 1];
    else if (p >= 0x0010) r = &t.codes_16[p];
    // clang-format on
    if (!r) return {0, 0, 0};
    return {r->run, r->level, r->length};
}

// The documented windows, read from the byte form; lengths the window fixes
// are not stored.
Found LookupBytes(uint32_t p, Variant variant) {
    const CoefByteTableSet& t = CoefByteTables;
    if (variant == Variant::kB15) {
        if (p >= 0x0400)
            return {t.b15_2_to_8_run[p >> 8], t.b15_2_to_8_level[p >> 8],
                    t.b15_2_to_8_length[p >> 8]};
        if (p >= 0x0200)
            return {t.b15_9_to_10_run[p >> 6], t.b15_9_to_10_level[p >> 6],
                    t.b15_9_to_10_length[p >> 6]};
    } else {
        if (p >= 0x4000 && variant == Variant::kB14FirstCoefficient) {
            const uint32_t i = (p >> 12) - 4;
            return {t.b14_first_run[i], t.b14_first_level[i], t.b14_first_length[i]};
        }
        if (p >= 0x4000)
            return {t.b14_1_to_4_run[p >> 12], t.b14_1_to_4_level[p >> 12],
                    t.b14_1_to_4_length[p >> 12]};
        if (p >= 0x0400)
            return {t.b14_5_to_8_run[p >> 8], t.b14_5_to_8_level[p >> 8],
                    t.b14_5_to_8_length[p >> 8]};
        if (p >= 0x0200) return {t.b14_10_run[p >> 6], t.b14_10_level[p >> 6], 10};
    }
    if (p >= 0x0100) return {t.long_12_run[p >> 4], t.long_12_level[p >> 4], 12};
    if (p >= 0x0080) return {t.long_13_run[p >> 3], t.long_13_level[p >> 3], 13};
    if (p >= 0x0040) return {0, t.long_14_level[p >> 2], 14};
    if (p >= 0x0020) return {t.long_15_run[p >> 1], t.long_15_level[p >> 1], 15};
    if (p >= 0x0010) return {t.long_16_run[p], t.long_16_level[p], 16};
    return {0, 0, 0};
}

struct Lookup {
    const char* name;
    Variant variant;
    bool records;
    size_t codes;  // distinct codes reachable
};

// Shown in the test's name and failures in place of the struct's bytes.
void PrintTo(const Lookup& lookup, std::ostream* os) {
    static const char* const kVariants[] = {"B14 general", "B14 first coefficient", "B15"};
    *os << lookup.name << " (" << kVariants[static_cast<int>(lookup.variant)] << ", "
        << (lookup.records ? "records" : "bytes") << ", " << lookup.codes << " codes)";
}

class CoefTablesTest : public ::testing::TestWithParam<Lookup> {};

TEST_P(CoefTablesTest, EveryPeekFindsTheCodeThatBeginsIt) {
    const Lookup& lookup = GetParam();
    const std::vector<Expected> codes = ExpectedCodes(lookup.variant);
    ASSERT_EQ(codes.size(), lookup.codes);
    std::set<std::tuple<int, int, int>> seen;
    for (uint32_t p = 0; p < 65536; ++p) {
        const Found f = lookup.records
                            ? LookupRecords(p, lookup.variant == Variant::kB14FirstCoefficient)
                            : LookupBytes(p, lookup.variant);
        const Expected* want = nullptr;
        for (const Expected& c : codes)
            if ((p >> (16 - c.length)) == c.value) want = &c;
        if (!want) {  // only twelve leading zeros begin no code
            ASSERT_LT(p, 0x10u);
            continue;
        }
        ASSERT_GE(p, 0x10u);
        ASSERT_EQ(f.length, want->length) << lookup.name << " peek " << p;
        ASSERT_EQ(f.run, want->run) << lookup.name << " peek " << p;
        ASSERT_EQ(f.level, want->level) << lookup.name << " peek " << p;
        seen.insert({f.run, f.level, f.length});
    }
    EXPECT_EQ(seen.size(), lookup.codes) << lookup.name;
}

INSTANTIATE_TEST_SUITE_P(
    AllLookups, CoefTablesTest,
    ::testing::Values(Lookup{"B14Records", Variant::kB14General, true, 113},
                      Lookup{"B14FirstRecords", Variant::kB14FirstCoefficient, true, 112},
                      Lookup{"B14Bytes", Variant::kB14General, false, 113},
                      Lookup{"B14FirstBytes", Variant::kB14FirstCoefficient, false, 112},
                      Lookup{"B15Bytes", Variant::kB15, false, 123}),
    [](const ::testing::TestParamInfo<Lookup>& info) { return info.param.name; });

// The packed form, as the coefficient loops index it: for every content of
// the first 17 bits (a code of up to 16 bits and its sign), the entry must
// hold the code that begins them, its sign and the bits to consume.
TEST(CoefPackedTablesTest, EveryWindowFindsTheCodeAndSign) {
    const struct {
        const char* name;
        Variant variant;
        uint32_t short_codes, long_codes;
        bool doubled;  // level field 2 * level + 1
    } lookups[] = {
        {"B14", Variant::kB14General, kPackedB14, kPackedB14Long, false},
        {"B14NonIntra", Variant::kB14General, kPackedB14NonIntra, kPackedB14NonIntraLong, true},
        {"B14First", Variant::kB14FirstCoefficient, kPackedB14First, kPackedB14NonIntraLong, true},
        {"B15", Variant::kB15, kPackedB15, kPackedB15Long, false},
    };
    for (const auto& lookup : lookups) {
        const std::vector<Expected> codes = ExpectedCodes(lookup.variant);
        for (uint32_t w = 0; w < (1u << 17); ++w) {
            const uint32_t i = w >> 8;
            // clang-format off
            const uint32_t e = CoefPackedTables.entries[i >= 8 ? lookup.short_codes + i
                                                                : lookup.long_codes + (w & 2047)];
            // clang-format on
            const Expected* want = nullptr;
            for (const Expected& c : codes)
                if ((w >> (17 - c.length)) == c.value) want = &c;
            const std::string what = std::string(lookup.name) + " window " + std::to_string(w);
            if (!want) {  // twelve leading zeros
                ASSERT_LT(w, 0x20u) << what;
                ASSERT_EQ(CoefPackedLength(e), 0u) << what;
                ASSERT_EQ(CoefPackedKind(e), kCoefNoCode) << what;
                continue;
            }
            if (want->run >= int(kCoefEndOfBlock)) {
                ASSERT_EQ(CoefPackedLength(e), 0u) << what;
                ASSERT_EQ(CoefPackedKind(e), uint32_t(want->run)) << what;
                ASSERT_EQ(CoefPackedLevel(e), uint32_t(want->length)) << what;
                continue;
            }
            ASSERT_EQ(CoefPackedLength(e), uint32_t(want->length + 1)) << what;
            ASSERT_EQ(CoefPackedAdvance(e), uint32_t(want->run + 1)) << what;
            ASSERT_EQ(CoefPackedLevel(e),
                      lookup.doubled ? 2 * uint32_t(want->level) + 1 : uint32_t(want->level))
                << what;
            ASSERT_EQ(CoefPackedSign(e), (w >> (16 - want->length)) & 1) << what;
        }
    }
}

TEST(CoefCodeListsTest, BothTablesCodeTheSamePairs) {
    std::set<std::pair<int, int>> b14, b15;
    for (const Code& c : TableB14()) b14.insert({c.run, c.level});
    for (const Code& c : TableB15()) b15.insert({c.run, c.level});
    EXPECT_EQ(b14.size(), 111u);
    EXPECT_EQ(b14, b15);
}

TEST(DcSizeTablesTest, EveryPeekFindsItsSizeCode) {
    for (bool luma : {true, false}) {
        for (uint32_t p = 0; p < 1024; ++p) {  // 10 bits: the longest size code
            const uint32_t s = p >> 5;
            const DcSizeEntry& e = luma ? (s < 31 ? DcSizeLumaTables.short_codes[s]
                                                  : DcSizeLumaTables.long_codes[(p >> 1) & 15])
                                        : (s < 31 ? DcSizeChromaTables.short_codes[s]
                                                  : DcSizeChromaTables.long_codes[p & 31]);
            int want_size = -1, want_length = 0;
            for (int size = 0; size < 12; ++size) {
                const Expected c = FromBits(luma ? kDcSizeLuma[size] : kDcSizeChroma[size], 0, 0);
                if ((p >> (10 - c.length)) == c.value) {
                    want_size = size;
                    want_length = c.length;
                }
            }
            ASSERT_GE(want_size, 0);
            ASSERT_EQ(e.size, want_size) << (luma ? "luma " : "chroma ") << p;
            ASSERT_EQ(e.length, want_length) << (luma ? "luma " : "chroma ") << p;
        }
    }
}

}  // namespace
