// SPDX-License-Identifier: BSD-2-Clause
// The variable-length fields of the macroblock layer (ISO/IEC 13818-2 6.2.5,
// Annex B), read through any window with Peek and Flush: the slice decoder's
// own (MemberBits) or the wide one in locals (WideBits) that the macroblock
// loop keeps in registers from one macroblock to the next.
#ifndef ZR_SLICE_MACROBLOCK_SYNTAX_H
#define ZR_SLICE_MACROBLOCK_SYNTAX_H

#include <stdint.h>

#include "common/mpeg_codes.h"
#include "slice/coding_tables.h"
#include "slice/macroblock_tables.h"
#include "slice/picture_parameters.h"
#include "slice/slice_decoder.h"
#include "slice/wide_bits.h"

// An escape adds 33 per 11 bits, so a long run of escapes could push the
// increment, and the macroblock address after it, past 32 bits. Far beyond any
// picture (2^20 columns by 2^16 rows at most), the sum stops growing; such a
// macroblock lies outside the picture either way.
constexpr int32_t kIncrementLimit = 1 << 28;

// macroblock_address_increment with its macroblock_stuffing and
// macroblock_escape codes; 1 with fault_flag set for an invalid code.
template <class Bits>
ZR_WIDE_INLINE int32_t ReadMacroblockAddressIncrement(CMPEGSliceDec* d, Bits& bits) {
    int32_t increment = 0;
    uint32_t code = bits.Peek(11);
    while (code < 24) {
        if (code == 15) {  // macroblock_stuffing
            bits.Flush(11);
        } else if (code == 8) {  // macroblock_escape
            if (increment < kIncrementLimit) increment += 33;
            bits.Flush(11);
        } else {
            d->fault_flag = 1;
            return 1;
        }
        code = bits.Peek(11);
    }
    if (code >= 1024) {
        bits.Flush(1);
        return increment + 1;
    }
    const VlcEntry& entry = code >= 128 ? MacroblockAddressIncrementShort[code >> 6]
                                        : MacroblockAddressIncrementLong[code];
    bits.Flush(entry.length);
    return increment + entry.value;
}

// macroblock_type as MacroblockFlags; fault_flag set for an invalid code.
// Consumed without a reload (at most 6 bits): the caller reloads the wide
// window before it can run short.
template <class Bits>
ZR_WIDE_INLINE int32_t ReadMacroblockType(CMPEGSliceDec* d, Bits& bits) {
    switch (d->parent->picture_coding_type) {
    case kPictureI:  // Table B-2: 1 intra, 01 intra + quant
        if (bits.Peek(1)) {
            bits.Skip(1);
            return kMacroblockIntra;
        }
        if (!bits.Peek(2)) d->fault_flag = 1;
        bits.Skip(2);
        return kMacroblockIntra | kMacroblockQuant;
    case kPictureP:
    case kPictureB: {
        // The short and long tables in one: code 0 (length 0) is invalid and
        // consumes nothing.
        const ShortVlcTable<64>& table =
            d->parent->picture_coding_type == kPictureP ? MacroblockTypeP64 : MacroblockTypeB64;
        const ShortVlc e = table.e[bits.Peek(6)];
        if (e.length == 0) {
            d->fault_flag = 1;
            return 0;
        }
        bits.Skip(e.length);
        return e.value;
    }
    case kPictureD:  // ISO/IEC 11172-2 Table B.2d: the single code 1
        if (!bits.Peek(1)) d->fault_flag = 1;
        bits.Skip(1);
        return kMacroblockIntra;
    default: return 0;
    }
}

// coded_block_pattern_420 (CBP 5, CBP 8 and CBP 9 in one table);
// 0000 0000 0 (length 0) is invalid: fault_flag set, nothing consumed.
template <class Bits>
ZR_WIDE_INLINE int32_t ReadCodedBlockPattern(CMPEGSliceDec* d, Bits& bits) {
    const ShortVlc e = CodedBlockPattern512.e[bits.Peek(9)];
    if (e.length == 0) {
        d->fault_flag = 1;
        return 0;
    }
    bits.Flush(e.length);
    return e.value;
}

#endif  // ZR_SLICE_MACROBLOCK_SYNTAX_H
