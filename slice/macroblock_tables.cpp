// SPDX-License-Identifier: BSD-2-Clause
// Code tables of the macroblock layer and motion vectors, written from
// ISO/IEC 13818-2 Tables B-3, B-4, B-9 and B-10.
#include "slice/macroblock_tables.h"

#include "slice/slice_decoder.h"

namespace {
// Short names for the flags that the macroblock_type rows combine. PredictMacroblock tests the
// motion flags with a bitwise and. Any combination must also fit the int8_t of ShortVlc, because
// Short narrows it without a check.
constexpr int32_t I = kMacroblockIntra;
constexpr int32_t P = kMacroblockPattern;
constexpr int32_t B = kMacroblockMotionBackward;
constexpr int32_t F = kMacroblockMotionForward;
constexpr int32_t Q = kMacroblockQuant;
}  // namespace

// clang-format off
constexpr VlcEntry MacroblockTypePShort[8] = {
    {0, 0},
    {F, 3},                              // 001
    {P, 2}, {P, 2},                      // 01
    {F | P, 1}, {F | P, 1}, {F | P, 1}, {F | P, 1},  // 1
};

// Reached only when the first three of the six bits are 0, so the index is the whole peek. 000011
// is index 3 and gives P | Q with length 5, leaving the sixth bit in the stream.
constexpr VlcEntry MacroblockTypePLong[8] = {
    {0, 0},
    {I | Q, 6},                          // 0000 01
    {P | Q, 5}, {P | Q, 5},              // 0000 1
    {F | P | Q, 5}, {F | P | Q, 5},      // 0001 0
    {I, 5}, {I, 5},                      // 0001 1
};

constexpr VlcEntry MacroblockTypeBShort[16] = {
    {0, 0}, {0, 0},
    {F, 4},                              // 0010
    {F | P, 4},                          // 0011
    {B, 3}, {B, 3},                      // 010
    {B | P, 3}, {B | P, 3},              // 011
    {F | B, 2}, {F | B, 2}, {F | B, 2}, {F | B, 2},              // 10
    {F | B | P, 2}, {F | B | P, 2}, {F | B | P, 2}, {F | B | P, 2},  // 11
};

// The same prefixes mean other things than in P pictures: 000010 is B | P | Q in 6 bits here, but
// P | Q in 5 bits there.
constexpr VlcEntry MacroblockTypeBLong[8] = {
    {0, 0},
    {I | Q, 6},                          // 0000 01
    {B | P | Q, 6},                      // 0000 10
    {F | P | Q, 6},                      // 0000 11
    {F | B | P | Q, 5}, {F | B | P | Q, 5},  // 0001 0
    {I, 5}, {I, 5},                      // 0001 1
};

constexpr VlcEntry CodedBlockPattern5[32] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {62, 5}, {2, 5}, {61, 5}, {1, 5},    // 0100 0, 0100 1, 0101 0, 0101 1
    {56, 5}, {52, 5}, {44, 5}, {28, 5},  // 0110 0 .. 0111 1
    {40, 5}, {20, 5}, {48, 5}, {12, 5},  // 1000 0 .. 1001 1
    {32, 4}, {32, 4}, {16, 4}, {16, 4},  // 1010, 1011
    {8, 4}, {8, 4}, {4, 4}, {4, 4},      // 1100, 1101
    {60, 3}, {60, 3}, {60, 3}, {60, 3},  // 111
};

// Indexes 0 to 3 stay empty because peeks below 8 go to the 9-bit table. A peek of 000111110 (62)
// gives index 31, hence pattern 7 with 8 bits.
constexpr VlcEntry CodedBlockPattern8[64] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {58, 8}, {54, 8}, {46, 8}, {30, 8},  // 0000 0100 .. 0000 0111
    {57, 8}, {53, 8}, {45, 8}, {29, 8},  // 0000 1000 .. 0000 1011
    {38, 8}, {26, 8}, {37, 8}, {25, 8},  // 0000 1100 .. 0000 1111
    {43, 8}, {23, 8}, {51, 8}, {15, 8},  // 0001 0000 .. 0001 0011
    {42, 8}, {22, 8}, {50, 8}, {14, 8},  // 0001 0100 .. 0001 0111
    {41, 8}, {21, 8}, {49, 8}, {13, 8},  // 0001 1000 .. 0001 1011
    {35, 8}, {19, 8}, {11, 8}, {7, 8},   // 0001 1100 .. 0001 1111
    {34, 7}, {34, 7}, {18, 7}, {18, 7},  // 0010 000, 0010 001
    {10, 7}, {10, 7}, {6, 7}, {6, 7},    // 0010 010, 0010 011
    {33, 7}, {33, 7}, {17, 7}, {17, 7},  // 0010 100, 0010 101
    {9, 7}, {9, 7}, {5, 7}, {5, 7},      // 0010 110, 0010 111
    {63, 6}, {63, 6}, {63, 6}, {63, 6},  // 0011 00
    {3, 6}, {3, 6}, {3, 6}, {3, 6},      // 0011 01
    {36, 6}, {36, 6}, {36, 6}, {36, 6},  // 0011 10
    {24, 6}, {24, 6}, {24, 6}, {24, 6},  // 0011 11
};

// Index 1 is a valid code whose value is 0, so only its length of 9 tells it from the invalid
// index 0.
constexpr VlcEntry CodedBlockPattern9[8] = {
    {0, 0},
    {0, 9},                              // 0000 0000 1
    {39, 9}, {27, 9},                    // 0000 0001 0, 0000 0001 1
    {59, 9}, {55, 9},                    // 0000 0010 0, 0000 0010 1
    {47, 9}, {31, 9},                    // 0000 0011 0, 0000 0011 1
};

constexpr MotionCodeTables kMotionCodeTables = {
    // A: 1, 01, 001 after the leading 0
    {{0, 0}, {3, 3}, {2, 2}, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
    // B: 0000 11, 0001 00, 0001 01, 0001 1
    {{0, 0}, {0, 0}, {0, 0}, {7, 6}, {6, 6}, {5, 6}, {4, 5}, {4, 5}},
    // C: 0000 0110 0 .. 0000 1000 1, then 0000 1001 .. 0000 1011
    {{16, 9}, {15, 9}, {14, 9}, {13, 9}, {12, 9}, {11, 9},
     {10, 8}, {10, 8}, {9, 8}, {9, 8}, {8, 8}, {8, 8}},
};
// clang-format on

namespace {
constexpr ShortVlc Short(const VlcEntry& v) {
    return {static_cast<int8_t>(v.value), static_cast<uint8_t>(v.length)};
}

// The lookups of GetMacroblockType, GetCodedBlockPattern and DecodeMotionCode
// resolved for every possible peek.
constexpr ShortVlcTable<64> MakeMacroblockType(const VlcEntry* short_table, int short_shift,
                                               const VlcEntry* long_table) {
    // Zeroing matters: the loop skips index 0, which must keep length 0 to read as invalid.
    ShortVlcTable<64> t{};
    for (int code = 1; code < 64; ++code)
        t.e[code] = Short(code >= 8 ? short_table[code >> short_shift] : long_table[code]);
    return t;
}

constexpr ShortVlcTable<512> MakeCodedBlockPattern() {
    ShortVlcTable<512> t{};
    for (int code = 1; code < 512; ++code) {
        // The limits follow from the code lengths: 128 is the first peek whose top five bits reach
        // 8, and 8 the first whose top eight bits reach 4.
        if (code >= 128)
            t.e[code] = Short(CodedBlockPattern5[code >> 4]);
        else if (code >= 8)
            t.e[code] = Short(CodedBlockPattern8[code >> 1]);
        else
            t.e[code] = Short(CodedBlockPattern9[code]);
    }
    return t;
}

constexpr ShortVlcTable<2048> MakeMotionCode() {
    ShortVlcTable<2048> t{};
    // Starts at 0, unlike the other builders, since the null test below rejects the invalid peeks.
    for (int code = 0; code < 2048; ++code) {
        if (code >= 1024) {  // '1': motion_code 0, no sign bit
            t.e[code] = {0, 1};
            continue;
        }
        const int v = code >> 1;  // the 9 bits after the leading 0
        const VlcEntry* e = nullptr;
        // The tests must run from the largest range down. They keep the indexes to 1..7 in a, 3..7
        // in b and 0..11 in c, so no {0, 0} entry is selected.
        if (v >= 64)
            e = &kMotionCodeTables.a[v >> 6];
        else if (v >= 24)
            e = &kMotionCodeTables.b[v >> 3];
        else if (v >= 12)
            e = &kMotionCodeTables.c[v - 12];
        // Peeks 0 to 23 end here; the readers answer length 0 by consuming one bit and setting
        // fault_flag.
        if (!e) continue;                  // invalid: length 0
        const int length = 1 + e->length;  // with the leading 0; the sign bit follows
        // The sign is the bit just below the code in the 11-bit peek. For 01100000000 (768), v is
        // 384 and a[6] gives {1, 1}, so length is 2, bit 8 is set and the entry becomes {-1, 3}.
        // The longest codes have length 10 and take bit 0.
        const bool negative = (code >> (10 - length)) & 1;
        t.e[code] = {static_cast<int8_t>(negative ? -e->value : e->value),
                     static_cast<uint8_t>(length + 1)};
    }
    return t;
}
}  // namespace

// The header's extern declarations give these constants external linkage; without them constexpr
// would keep the tables local to this source. The shift reduces six bits to the short table's
// index width: 3 bits here, 4 for B pictures.
constexpr ShortVlcTable<64> MacroblockTypeP64 =
    MakeMacroblockType(MacroblockTypePShort, 3, MacroblockTypePLong);
constexpr ShortVlcTable<64> MacroblockTypeB64 =
    MakeMacroblockType(MacroblockTypeBShort, 2, MacroblockTypeBLong);
constexpr ShortVlcTable<512> CodedBlockPattern512 = MakeCodedBlockPattern();
constexpr ShortVlcTable<2048> MotionCode2048 = MakeMotionCode();
