// SPDX-License-Identifier: BSD-2-Clause
// motion_vectors(s) and motion_vector(r, s) (ISO/IEC 13818-2 6.2.5.2, 7.6.3;
// ISO/IEC 11172-2 2.4.4.2 with the same arithmetic), read through any window
// with Peek and Flush (slice/wide_bits.h): motion_code and motion_residual,
// the predictors PMV with their wrap-around, field vectors in frame pictures,
// MPEG-1 full-sample vectors and dmvector.
#ifndef ZR_SLICE_MOTION_VECTOR_SYNTAX_H
#define ZR_SLICE_MOTION_VECTOR_SYNTAX_H

#include <stdint.h>

#include "slice/macroblock_tables.h"
#include "slice/slice_decoder.h"
#include "slice/wide_bits.h"

// r_size is f_code - 1 as read from the stream: 0 to 8 for valid streams, but
// f_code 0 (forbidden) gives -1, a negative shift and a read of -1 bits, and
// reserved values reach 14. The value is kept within 0..14, so f_code 0 acts
// as f_code 1 and every shift and residual read stays defined; valid streams
// are unaffected.
inline int ClampRSize(int r_size) {
    if (r_size < 0) return 0;
    if (r_size > 14) return 14;
    return r_size;
}

// motion_code alone. One look at 11 bits resolves the leading bit, tables A
// to C and the sign bit. An invalid code (length 0) consumes only its
// leading 0.
template <class Bits>
ZR_WIDE_INLINE int32_t ReadMotionCode(CMPEGSliceDec* slice, Bits& bits) {
    const ShortVlc e = MotionCode2048.e[bits.Peek(11)];
    if (e.length == 0) {
        bits.Flush(1);
        slice->fault_flag = 1;
        return 0;
    }
    bits.Flush(e.length);
    return e.value;
}

// motion_code and its motion_residual (r bits, read when r and the code are
// not 0) with one consumption: a code takes at most 11 bits and r is at most
// 14, within the 25 bits every window has valid. The bits are consumed
// without a reload (ReadMotionVector reloads once after both components).
template <class Bits>
ZR_WIDE_INLINE void ReadMotionCodeAndResidual(CMPEGSliceDec* slice, Bits& bits, int r,
                                              int32_t* motion_code, int32_t* motion_residual) {
    const uint32_t window = bits.Peek(25) << 7;
    const ShortVlc e = MotionCode2048.e[window >> 21];
    *motion_residual = 0;
    if (e.length == 0) {
        bits.Skip(1);
        slice->fault_flag = 1;
        *motion_code = 0;
        return;
    }
    *motion_code = e.value;
    int length = e.length;
    if (r != 0 && e.value != 0) {
        *motion_residual = static_cast<int32_t>((window << length) >> (32 - r));
        length += r;
    }
    bits.Skip(length);
}

// One motion_vector(r, s) with its flags as constants: the common
// frame-format vector then carries no tests for dual prime, field vectors or
// full-sample vectors. Both components with their dmvector take at most
// 2 * (11 + 14 + 2) = 54 bits: the wide window, reloaded before every
// vector (57 bits valid), consumes them by shifts alone and reloads once at
// the end; the members' window reloads at every consumption anyway.
template <bool kDmv, bool kFieldInFrame, bool kFullPel, class Bits>
ZR_WIDE_INLINE void ReadMotionVector(CMPEGSliceDec* slice, Bits& bits, int32_t* vector,
                                     int32_t* dmvector, int r_size_h, int r_size_v) {
    for (int t = 0; t < 2; ++t) {
        const int r = ClampRSize(t == 0 ? r_size_h : r_size_v);
        int32_t motion_code, motion_residual;
        ReadMotionCodeAndResidual(slice, bits, r, &motion_code, &motion_residual);

        // A field vector in a frame picture is predicted from, and stored
        // as, the vertical predictor in frame lines.
        if (kFieldInFrame && t == 1) vector[1] >>= 1;
        int32_t p = vector[t];
        if (kFullPel) p >>= 1;
        const int32_t lim = 16 << r;
        if (motion_code > 0) {
            p += ((motion_code - 1) << r) + motion_residual + 1;
            if (p >= lim) p -= 2 * lim;
        } else if (motion_code < 0) {
            p -= ((-motion_code - 1) << r) + motion_residual + 1;
            if (p < -lim) p += 2 * lim;
        }
        if (kFullPel) p *= 2;
        vector[t] = p;
        if (kFieldInFrame && t == 1) vector[1] = p * 2;

        if (kDmv) {  // dmvector: 0, 10 (+1) or 11 (-1)
            const uint32_t code = bits.Peek(2);
            if (code < 2) {
                bits.Skip(1);
                dmvector[t] = 0;
            } else {
                bits.Skip(2);
                dmvector[t] = code == 3 ? -1 : 1;
            }
        }
    }
    bits.Refill();
}

// motion_vectors(s) for MPEG-2, its flags as constants.
template <bool kDmv, bool kFieldInFrame, class Bits>
ZR_WIDE_INLINE void ReadMotionVectorsAs(CMPEGSliceDec* slice, Bits& bits, int s, int32_t* PMV,
                                        int32_t* dmvector, int32_t* motion_vertical_field_select,
                                        int motion_vector_count, int mv_format, int r_size_h,
                                        int r_size_v) {
    int32_t* first = &PMV[2 * s];       // PMV[0][s]
    int32_t* second = &PMV[4 + 2 * s];  // PMV[1][s]
    if (motion_vector_count == 1) {
        if (mv_format == 0 && !kDmv) {
            const int32_t select = static_cast<int32_t>(bits.Get(1));
            motion_vertical_field_select[s] = select;      // [0][s]
            motion_vertical_field_select[2 + s] = select;  // [1][s]
        }
        ReadMotionVector<kDmv, kFieldInFrame, false>(slice, bits, first, dmvector, r_size_h,
                                                     r_size_v);
        second[0] = first[0];
        second[1] = first[1];
    } else {
        motion_vertical_field_select[s] = static_cast<int32_t>(bits.Get(1));
        ReadMotionVector<kDmv, kFieldInFrame, false>(slice, bits, first, dmvector, r_size_h,
                                                     r_size_v);
        motion_vertical_field_select[2 + s] = static_cast<int32_t>(bits.Get(1));
        ReadMotionVector<kDmv, kFieldInFrame, false>(slice, bits, second, dmvector, r_size_h,
                                                     r_size_v);
    }
}

// motion_vectors(s) for MPEG-2 (CMPEGSliceDec::DecodeMotionVectors).
template <class Bits>
ZR_WIDE_INLINE void ReadMotionVectors(CMPEGSliceDec* slice, Bits& bits, int s, int32_t* PMV,
                                      int32_t* dmvector, int32_t* motion_vertical_field_select,
                                      int motion_vector_count, int mv_format, int r_size_h,
                                      int r_size_v, int dmv, int field_in_frame) {
    if (dmv) {
        if (field_in_frame)
            ReadMotionVectorsAs<true, true>(slice, bits, s, PMV, dmvector,
                                            motion_vertical_field_select, motion_vector_count,
                                            mv_format, r_size_h, r_size_v);
        else
            ReadMotionVectorsAs<true, false>(slice, bits, s, PMV, dmvector,
                                             motion_vertical_field_select, motion_vector_count,
                                             mv_format, r_size_h, r_size_v);
    } else if (field_in_frame) {
        ReadMotionVectorsAs<false, true>(slice, bits, s, PMV, dmvector,
                                         motion_vertical_field_select, motion_vector_count,
                                         mv_format, r_size_h, r_size_v);
    } else {
        ReadMotionVectorsAs<false, false>(slice, bits, s, PMV, dmvector,
                                          motion_vertical_field_select, motion_vector_count,
                                          mv_format, r_size_h, r_size_v);
    }
}

#endif  // ZR_SLICE_MOTION_VECTOR_SYNTAX_H
