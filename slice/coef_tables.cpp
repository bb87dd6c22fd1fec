// SPDX-License-Identifier: BSD-2-Clause
#include "slice/coef_tables.h"

#include <stddef.h>

// The tables are expanded at compile time from the code lists below, written
// as in ISO/IEC 13818-2 (code bits without the sign bit). The expansion checks
// that every index of every window is covered by exactly one code, so a typo in
// a list stops the build instead of leaving a hole or an overlap.

namespace {

struct CodeDef {
    uint8_t run;
    uint8_t level;
    const char* bits;  // '0' and '1'; spaces are ignored
};

struct ParsedCode {
    uint32_t value;
    int length;
};

constexpr ParsedCode Parse(const char* bits) {
    ParsedCode code{0, 0};
    for (const char* c = bits; *c; ++c) {
        if (*c == ' ') continue;
        code.value = code.value * 2 + (*c == '1' ? 1 : 0);
        ++code.length;
    }
    return code;
}

constexpr uint8_t kEob = kCoefEndOfBlock;
constexpr uint8_t kEsc = kCoefEscape;

// Table B-14 with the general first window (10 end_of_block, 11 run 0 level 1).
constexpr CodeDef kTableB14[] = {
    {kEob, 0, "10"},
    {0, 1, "11"},
    {1, 1, "011"},
    {0, 2, "0100"},
    {2, 1, "0101"},
    {0, 3, "0010 1"},
    {3, 1, "0011 1"},
    {4, 1, "0011 0"},
    {1, 2, "0001 10"},
    {5, 1, "0001 11"},
    {6, 1, "0001 01"},
    {7, 1, "0001 00"},
    {kEsc, 0, "0000 01"},
    {0, 4, "0000 110"},
    {2, 2, "0000 100"},
    {8, 1, "0000 111"},
    {9, 1, "0000 101"},
    {0, 5, "0010 0110"},
    {0, 6, "0010 0001"},
    {1, 3, "0010 0101"},
    {3, 2, "0010 0100"},
    {10, 1, "0010 0111"},
    {11, 1, "0010 0011"},
    {12, 1, "0010 0010"},
    {13, 1, "0010 0000"},
    {0, 7, "0000 0010 10"},
    {1, 4, "0000 0011 00"},
    {2, 3, "0000 0010 11"},
    {4, 2, "0000 0011 11"},
    {5, 2, "0000 0010 01"},
    {14, 1, "0000 0011 10"},
    {15, 1, "0000 0011 01"},
    {16, 1, "0000 0010 00"},
    {0, 8, "0000 0001 1101"},
    {0, 9, "0000 0001 1000"},
    {0, 10, "0000 0001 0011"},
    {0, 11, "0000 0001 0000"},
    {1, 5, "0000 0001 1011"},
    {2, 4, "0000 0001 0100"},
    {3, 3, "0000 0001 1100"},
    {4, 3, "0000 0001 0010"},
    {6, 2, "0000 0001 1110"},
    {7, 2, "0000 0001 0101"},
    {8, 2, "0000 0001 0001"},
    {17, 1, "0000 0001 1111"},
    {18, 1, "0000 0001 1010"},
    {19, 1, "0000 0001 1001"},
    {20, 1, "0000 0001 0111"},
    {21, 1, "0000 0001 0110"},
    {0, 12, "0000 0000 1101 0"},
    {0, 13, "0000 0000 1100 1"},
    {0, 14, "0000 0000 1100 0"},
    {0, 15, "0000 0000 1011 1"},
    {1, 6, "0000 0000 1011 0"},
    {1, 7, "0000 0000 1010 1"},
    {2, 5, "0000 0000 1010 0"},
    {3, 4, "0000 0000 1001 1"},
    {5, 3, "0000 0000 1001 0"},
    {9, 2, "0000 0000 1000 1"},
    {10, 2, "0000 0000 1000 0"},
    {22, 1, "0000 0000 1111 1"},
    {23, 1, "0000 0000 1111 0"},
    {24, 1, "0000 0000 1110 1"},
    {25, 1, "0000 0000 1110 0"},
    {26, 1, "0000 0000 1101 1"},
    {0, 16, "0000 0000 0111 11"},
    {0, 17, "0000 0000 0111 10"},
    {0, 18, "0000 0000 0111 01"},
    {0, 19, "0000 0000 0111 00"},
    {0, 20, "0000 0000 0110 11"},
    {0, 21, "0000 0000 0110 10"},
    {0, 22, "0000 0000 0110 01"},
    {0, 23, "0000 0000 0110 00"},
    {0, 24, "0000 0000 0101 11"},
    {0, 25, "0000 0000 0101 10"},
    {0, 26, "0000 0000 0101 01"},
    {0, 27, "0000 0000 0101 00"},
    {0, 28, "0000 0000 0100 11"},
    {0, 29, "0000 0000 0100 10"},
    {0, 30, "0000 0000 0100 01"},
    {0, 31, "0000 0000 0100 00"},
    {0, 32, "0000 0000 0011 000"},
    {0, 33, "0000 0000 0010 111"},
    {0, 34, "0000 0000 0010 110"},
    {0, 35, "0000 0000 0010 101"},
    {0, 36, "0000 0000 0010 100"},
    {0, 37, "0000 0000 0010 011"},
    {0, 38, "0000 0000 0010 010"},
    {0, 39, "0000 0000 0010 001"},
    {0, 40, "0000 0000 0010 000"},
    {1, 8, "0000 0000 0011 111"},
    {1, 9, "0000 0000 0011 110"},
    {1, 10, "0000 0000 0011 101"},
    {1, 11, "0000 0000 0011 100"},
    {1, 12, "0000 0000 0011 011"},
    {1, 13, "0000 0000 0011 010"},
    {1, 14, "0000 0000 0011 001"},
    {1, 15, "0000 0000 0001 0011"},
    {1, 16, "0000 0000 0001 0010"},
    {1, 17, "0000 0000 0001 0001"},
    {1, 18, "0000 0000 0001 0000"},
    {6, 3, "0000 0000 0001 0100"},
    {11, 2, "0000 0000 0001 1010"},
    {12, 2, "0000 0000 0001 1001"},
    {13, 2, "0000 0000 0001 1000"},
    {14, 2, "0000 0000 0001 0111"},
    {15, 2, "0000 0000 0001 0110"},
    {16, 2, "0000 0000 0001 0101"},
    {27, 1, "0000 0000 0001 1111"},
    {28, 1, "0000 0000 0001 1110"},
    {29, 1, "0000 0000 0001 1101"},
    {30, 1, "0000 0000 0001 1100"},
    {31, 1, "0000 0000 0001 1011"},
};

// The first coefficient of a non-intra block: 1 is run 0, level 1; the rest of
// the first window is as in the general variant.
constexpr CodeDef kTableB14FirstCoefficient[] = {
    {0, 1, "1"},
    {1, 1, "011"},
    {0, 2, "0100"},
    {2, 1, "0101"},
};

// Table B-15 down to 10 bits. Its codes of 12 bits and more are those of
// Table B-14 and share its arrays.
// clang-format off
constexpr CodeDef kTableB15Short[] = {
    {kEob, 0, "0110"},
    {0, 1, "10"},
    {1, 1, "010"},
    {0, 2, "110"},
    {2, 1, "0010 1"},
    {0, 3, "0111"},
    {3, 1, "0011 1"},
    {4, 1, "0001 10"},
    {1, 2, "0011 0"},
    {5, 1, "0001 11"},
    {6, 1, "0000 110"},
    {7, 1, "0000 100"},
    {0, 4, "1110 0"},
    {2, 2, "0000 111"},
    {8, 1, "0000 101"},
    {9, 1, "1111 000"},
    {kEsc, 0, "0000 01"},
    {0, 5, "1110 1"},
    {0, 6, "0001 01"},
    {1, 3, "1111 001"},
    {3, 2, "0010 0110"},
    {10, 1, "1111 010"},
    {11, 1, "0010 0001"},
    {12, 1, "0010 0101"},
    {13, 1, "0010 0100"},
    {0, 7, "0001 00"},
    {1, 4, "0010 0111"},
    {2, 3, "1111 1100"},
    {4, 2, "1111 1101"},
    {5, 2, "0000 0010 0"},
    {14, 1, "0000 0010 1"},
    {15, 1, "0000 0011 1"},
    {16, 1, "0000 0011 01"},
    {0, 8, "1111 011"},
    {0, 9, "1111 100"},
    {0, 10, "0010 0011"},
    {0, 11, "0010 0010"},
    {1, 5, "0010 0000"},
    {2, 4, "0000 0011 00"},
    {0, 12, "1111 1010"},
    {0, 13, "1111 1011"},
    {0, 14, "1111 1110"},
    {0, 15, "1111 1111"},
};
// clang-format on

// dct_dc_size_luminance (Table B-12) and dct_dc_size_chrominance (Table B-13),
// listed by size.
constexpr const char* kDcSizeLuma[12] = {
    "100",   "00",     "01",      "101",      "110",       "1110",
    "11110", "111110", "1111110", "11111110", "111111110", "111111111",
};
constexpr const char* kDcSizeChroma[12] = {
    "00",     "01",      "10",       "110",       "1110",       "11110",
    "111110", "1111110", "11111110", "111111110", "1111111110", "1111111111",
};

// One lookup window: the peeks lo..hi, indexed by p >> shift.
struct Window {
    uint32_t lo;
    uint32_t hi;
    int shift;
};

constexpr Window kB14Window1 = {0x4000, 0xFFFF, 12};
constexpr Window kB14Window2 = {0x0400, 0x3FFF, 8};
constexpr Window kWindow10 = {0x0200, 0x03FF, 6};
constexpr Window kWindow12 = {0x0100, 0x01FF, 4};
constexpr Window kWindow13 = {0x0080, 0x00FF, 3};
constexpr Window kWindow14 = {0x0040, 0x007F, 2};
constexpr Window kWindow15 = {0x0020, 0x003F, 1};
constexpr Window kWindow16 = {0x0010, 0x001F, 0};
constexpr Window kB15Window1 = {0x0400, 0xFFFF, 8};

// Calls fill(index, def, length) for every sub-table index of window w that a
// code of the list covers, and counts how often each index was covered.
template <size_t N, typename Fill>
constexpr bool Expand(const CodeDef (&list)[N], const Window& w, Fill fill) {
    int covered[256] = {};
    const uint32_t first = w.lo >> w.shift;
    const uint32_t last = w.hi >> w.shift;
    for (const CodeDef& def : list) {
        const ParsedCode code = Parse(def.bits);
        const uint32_t peek_lo = code.value << (16 - code.length);
        const uint32_t peek_hi = peek_lo + (1u << (16 - code.length)) - 1;
        if (peek_lo < w.lo || peek_hi > w.hi) continue;  // another window's code
        if (code.length > 16 - w.shift) return false;    // not fixed by the index
        for (uint32_t i = peek_lo >> w.shift; i <= (peek_hi >> w.shift); ++i) {
            ++covered[i - first];
            fill(i, def, code.length);
        }
    }
    for (uint32_t i = first; i <= last; ++i)
        if (covered[i - first] != 1) return false;
    return true;
}

struct RecordBuild {
    CoefRecordTableSet tables{};
    bool complete = false;
};

template <size_t N>
constexpr bool ExpandRecords(const CodeDef (&list)[N], const Window& w, CoefRecord* out) {
    return Expand(list, w, [out](uint32_t i, const CodeDef& def, int length) {
        out[i] = CoefRecord{def.run, def.level, length};
    });
}

constexpr RecordBuild BuildRecordTables() {
    RecordBuild b;
    CoefRecordTableSet& t = b.tables;
    // The first window of the first-coefficient variant, then the codes of
    // its first window taken over from the general list.
    bool ok = ExpandRecords(kTableB14FirstCoefficient, kB14Window1, t.first_coefficient);
    ok = ExpandRecords(kTableB14, kB14Window1, t.codes_1_to_4) && ok;
    ok = ExpandRecords(kTableB14, kB14Window2, t.codes_5_to_8) && ok;
    ok = ExpandRecords(kTableB14, kWindow10, t.codes_10) && ok;
    ok = ExpandRecords(kTableB14, kWindow12, t.codes_12) && ok;
    ok = ExpandRecords(kTableB14, kWindow13, t.codes_13) && ok;
    ok = ExpandRecords(kTableB14, kWindow14, t.codes_14) && ok;
    ok = ExpandRecords(kTableB14, kWindow15, t.codes_15) && ok;
    ok = ExpandRecords(kTableB14, kWindow16, t.codes_16) && ok;
    b.complete = ok;
    return b;
}

struct ByteBuild {
    CoefByteTableSet tables{};
    bool complete = false;
};

// Writes run, level and length (each array optional) at index - base.
template <size_t N>
constexpr bool ExpandBytes(const CodeDef (&list)[N], const Window& w, uint32_t base, uint8_t* run,
                           uint8_t* level, uint8_t* length) {
    return Expand(list, w, [=](uint32_t i, const CodeDef& def, int bits) {
        if (run) run[i - base] = def.run;
        if (level) level[i - base] = def.level;
        if (length) length[i - base] = static_cast<uint8_t>(bits);
    });
}

constexpr bool RunIsZero(const uint8_t* run, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (run[i] != 0) return false;
    return true;
}

constexpr ByteBuild BuildByteTables() {
    ByteBuild b;
    CoefByteTableSet& t = b.tables;
    bool ok = ExpandBytes(kTableB14FirstCoefficient, kB14Window1, 4, t.b14_first_run,
                          t.b14_first_level, t.b14_first_length);
    // clang-format off
    ok = ExpandBytes(kTableB14, kB14Window1, 0, t.b14_1_to_4_run, t.b14_1_to_4_level,
                     t.b14_1_to_4_length) && ok;
    ok = ExpandBytes(kTableB14, kB14Window2, 0, t.b14_5_to_8_run, t.b14_5_to_8_level,
                     t.b14_5_to_8_length) && ok;
    ok = ExpandBytes(kTableB14, kWindow10, 0, t.b14_10_run, t.b14_10_level, nullptr) && ok;
    ok = ExpandBytes(kTableB15Short, kB15Window1, 0, t.b15_2_to_8_run, t.b15_2_to_8_level,
                     t.b15_2_to_8_length) && ok;
    ok = ExpandBytes(kTableB15Short, kWindow10, 0, t.b15_9_to_10_run, t.b15_9_to_10_level,
                     t.b15_9_to_10_length) && ok;
    // clang-format on
    ok = ExpandBytes(kTableB14, kWindow12, 0, t.long_12_run, t.long_12_level, nullptr) && ok;
    ok = ExpandBytes(kTableB14, kWindow13, 0, t.long_13_run, t.long_13_level, nullptr) && ok;
    // The 14-bit window stores levels only, so its runs must all be 0.
    uint8_t run_14[32] = {};
    ok = ExpandBytes(kTableB14, kWindow14, 0, run_14, t.long_14_level, nullptr) && ok;
    ok = RunIsZero(run_14, 32) && ok;
    ok = ExpandBytes(kTableB14, kWindow15, 0, t.long_15_run, t.long_15_level, nullptr) && ok;
    ok = ExpandBytes(kTableB14, kWindow16, 0, t.long_16_run, t.long_16_level, nullptr) && ok;
    b.complete = ok;
    return b;
}

template <size_t ShortN, size_t LongN>
struct DcBuild {
    DcSizeEntry short_codes[ShortN]{};
    DcSizeEntry long_codes[LongN]{};
    bool complete = false;
};

// Short table by the first 5 bits, long table by the long_bits bits after the
// prefix 11111; every index of both covered exactly once.
template <size_t LongN>
constexpr DcBuild<32, LongN> BuildDcSize(const char* const (&codes)[12], int long_bits) {
    DcBuild<32, LongN> b;
    int covered_short[32] = {};
    int covered_long[LongN] = {};
    for (int size = 0; size < 12; ++size) {
        const ParsedCode code = Parse(codes[size]);
        if (code.length < 5 || (code.value >> (code.length - 5)) != 31) {
            if (code.length > 5) return b;
            const uint32_t first = code.value << (5 - code.length);
            for (uint32_t i = first; i < first + (1u << (5 - code.length)); ++i) {
                b.short_codes[i] = DcSizeEntry{size, code.length};
                ++covered_short[i];
            }
        } else {
            const int rest = code.length - 5;
            if (rest > long_bits) return b;
            const uint32_t tail = code.value & ((1u << rest) - 1);
            const uint32_t first = tail << (long_bits - rest);
            for (uint32_t i = first; i < first + (1u << (long_bits - rest)); ++i) {
                b.long_codes[i] = DcSizeEntry{size, code.length};
                ++covered_long[i];
            }
        }
    }
    for (int i = 0; i < 31; ++i)
        if (covered_short[i] != 1) return b;
    if (covered_short[31] != 0) return b;  // 11111 continues in the long table
    for (size_t i = 0; i < LongN; ++i)
        if (covered_long[i] != 1) return b;
    b.complete = true;
    return b;
}

// The packed form. A run/level code of b bits fills the entries of its bits
// followed by each sign bit, end_of_block and escape those of their bits
// alone. Short tables: the first 9 bits, codes of up to 8 bits whose peeks lie
// in [lo, hi]. Long tables: bits 6 to 16 of the codes that begin with six
// zeros (peeks below 0x0400), whose code and sign fit in those 17 bits.
template <int kIndexBits>
struct PackedBuild {
    uint32_t entries[1 << kIndexBits]{};
    int covered[1 << kIndexBits]{};
};

// doubled: the level field holds 2 * level + 1 (the non-intra tables).
constexpr uint32_t PackedEntry(const CodeDef& def, int code_length, uint32_t sign, bool doubled) {
    if (def.run >= kCoefEndOfBlock) return uint32_t(def.run) << 8 | uint32_t(code_length) << 24;
    const uint32_t level = doubled ? 2 * uint32_t(def.level) + 1 : def.level;
    return uint32_t(code_length + 1) | uint32_t(def.run + 1) << 8 | sign << 16 | level << 24;
}

// total_bits: the bits an index stands for, counted from the window's first
// (9 for the short tables, 17 for the long ones, whose index drops the
// leading six).
template <size_t N, int kIndexBits>
constexpr void PackCodes(const CodeDef (&list)[N], uint32_t lo, uint32_t hi, int total_bits,
                         PackedBuild<kIndexBits>* b, bool doubled = false) {
    for (const CodeDef& def : list) {
        const ParsedCode code = Parse(def.bits);
        const uint32_t peek = code.value << (16 - code.length);
        if (peek < lo || peek > hi) continue;
        const bool has_sign = def.run < kCoefEndOfBlock;
        const int bits = code.length + (has_sign ? 1 : 0);
        if (bits > total_bits) continue;  // left to the long table
        for (uint32_t sign = 0; sign <= (has_sign ? 1u : 0u); ++sign) {
            const uint32_t value = has_sign ? code.value * 2 + sign : code.value;
            const uint32_t first = (value << (total_bits - bits)) & ((1u << kIndexBits) - 1);
            for (uint32_t i = first; i < first + (1u << (total_bits - bits)); ++i) {
                b->entries[i] = PackedEntry(def, code.length, sign, doubled);
                ++b->covered[i];
            }
        }
    }
}

// Indexes below `unused` get `filler`; every other index must be covered
// exactly once.
template <int kIndexBits>
constexpr bool FinishPacked(PackedBuild<kIndexBits>* b, int unused, uint32_t filler) {
    for (int i = 0; i < unused; ++i) {
        if (b->covered[i] != 0) return false;
        b->entries[i] = filler;
    }
    for (int i = unused; i < (1 << kIndexBits); ++i)
        if (b->covered[i] != 1) return false;
    return true;
}

struct PackedTablesBuild {
    CoefPackedTableSet tables{};
    bool complete = false;
};

constexpr PackedTablesBuild BuildPackedTables() {
    PackedTablesBuild out;
    PackedBuild<9> first, b14, b14_non_intra, b15;
    PackCodes(kTableB14FirstCoefficient, kB14Window1.lo, kB14Window1.hi, 9, &first, true);
    PackCodes(kTableB14, 0x0400, kB14Window1.lo - 1, 9, &first, true);
    PackCodes(kTableB14, 0x0400, 0xFFFF, 9, &b14);
    PackCodes(kTableB14, 0x0400, 0xFFFF, 9, &b14_non_intra, true);
    PackCodes(kTableB15Short, 0x0400, 0xFFFF, 9, &b15);
    // Peeks below 0x0400 go to the long tables; their short entries only
    // need to be harmless.
    constexpr uint32_t kFiller = kCoefNoCode << 8;
    bool ok = FinishPacked(&first, 8, kFiller);
    ok = FinishPacked(&b14, 8, kFiller) && ok;
    ok = FinishPacked(&b14_non_intra, 8, kFiller) && ok;
    ok = FinishPacked(&b15, 8, kFiller) && ok;
    PackedBuild<11> b14_long, b14_non_intra_long, b15_long;
    PackCodes(kTableB14, kWindow16.lo, kWindow10.hi, 17, &b14_long);
    PackCodes(kTableB14, kWindow16.lo, kWindow10.hi, 17, &b14_non_intra_long, true);
    PackCodes(kTableB15Short, kWindow10.lo, kWindow10.hi, 17, &b15_long);
    PackCodes(kTableB14, kWindow16.lo, kWindow12.hi, 17, &b15_long);
    // Indexes 0 to 31: twelve leading zeros.
    ok = FinishPacked(&b14_long, 32, kFiller) && ok;
    ok = FinishPacked(&b14_non_intra_long, 32, kFiller) && ok;
    ok = FinishPacked(&b15_long, 32, kFiller) && ok;
    uint32_t* e = out.tables.entries;
    for (int i = 0; i < 512; ++i) {
        e[kPackedB14First + i] = first.entries[i];
        e[kPackedB14 + i] = b14.entries[i];
        e[kPackedB14NonIntra + i] = b14_non_intra.entries[i];
        e[kPackedB15 + i] = b15.entries[i];
    }
    for (int i = 0; i < 2048; ++i) {
        e[kPackedB14Long + i] = b14_long.entries[i];
        e[kPackedB14NonIntraLong + i] = b14_non_intra_long.entries[i];
        e[kPackedB15Long + i] = b15_long.entries[i];
    }
    out.complete = ok;
    return out;
}

constexpr RecordBuild kRecordBuild = BuildRecordTables();
constexpr PackedTablesBuild kPackedBuild = BuildPackedTables();
constexpr ByteBuild kByteBuild = BuildByteTables();
constexpr DcBuild<32, 16> kDcLumaBuild = BuildDcSize<16>(kDcSizeLuma, 4);
constexpr DcBuild<32, 32> kDcChromaBuild = BuildDcSize<32>(kDcSizeChroma, 5);

static_assert(kRecordBuild.complete, "Table B-14 lists leave a window incomplete or overlapping");
static_assert(kByteBuild.complete,
              "Table B-14/B-15 lists leave a window incomplete or overlapping");
static_assert(kPackedBuild.complete,
              "Table B-14/B-15 lists do not cover the packed tables exactly");
static_assert(kDcLumaBuild.complete, "Table B-12 list is not a complete prefix code");
static_assert(kDcChromaBuild.complete, "Table B-13 list is not a complete prefix code");
static_assert(sizeof(kTableB14) / sizeof(kTableB14[0]) == 113, "Table B-14 has 113 codes");
static_assert(sizeof(kTableB15Short) / sizeof(kTableB15Short[0]) == 43,
              "Table B-15 has 43 codes of up to 10 bits");

template <size_t S, size_t L, typename T>
constexpr T ToTableSet(const DcBuild<S, L>& b) {
    T t{};
    for (size_t i = 0; i < S; ++i) t.short_codes[i] = b.short_codes[i];
    for (size_t i = 0; i < L; ++i) t.long_codes[i] = b.long_codes[i];
    return t;
}

}  // namespace

constinit const CoefRecordTableSet CoefRecordTables = kRecordBuild.tables;
constinit const CoefByteTableSet CoefByteTables = kByteBuild.tables;
constinit const CoefPackedTableSet CoefPackedTables = kPackedBuild.tables;
constinit const DcSizeLumaTableSet DcSizeLumaTables =
    ToTableSet<32, 16, DcSizeLumaTableSet>(kDcLumaBuild);
constinit const DcSizeChromaTableSet DcSizeChromaTables =
    ToTableSet<32, 32, DcSizeChromaTableSet>(kDcChromaBuild);
