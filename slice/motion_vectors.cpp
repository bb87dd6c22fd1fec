// Motion vector decoding (ISO/IEC 13818-2 6.2.5.2, 7.6.3; ISO/IEC 11172-2
// 2.4.4.2 with the same arithmetic): motion_code, the predictors PMV with
// their wrap-around, field vectors in frame pictures, MPEG-1 full-sample
// vectors, and the dual-prime vector derivation.
#include "common/mpeg_codes.h"
#include "slice/macroblock_tables.h"
#include "slice/picture_parameters.h"
#include "slice/slice_decoder.h"

namespace {
// r_size is f_code - 1 as read from the stream: 0 to 8 for valid streams, but
// f_code 0 (forbidden) gives -1, a negative shift and a read of -1 bits, and
// reserved values reach 14. The value is kept within 0..14, so f_code 0 acts
// as f_code 1 and every shift and residual read stays defined; valid streams
// are unaffected.
int ClampRSize(int r_size) {
    if (r_size < 0) return 0;
    if (r_size > 14) return 14;
    return r_size;
}

// GetBits inlined.
inline uint32_t ReadBits(CMPEGSliceDec* slice, int n) {
    const uint32_t value = slice->PeekBits(n);
    slice->FlushBits(n);
    return value;
}

// Halving with rounding away from zero, of a and of 3a (7.6.3.6).
int32_t HalfAway(int32_t a) { return (a + (a > 0 ? 1 : 0)) >> 1; }
int32_t ThreeHalvesAway(int32_t a) { return (3 * a + (a > 0 ? 1 : 0)) >> 1; }
}  // namespace

namespace {
// DecodeMotionCode, inlined into the vector decoders. One look at 11 bits
// resolves the leading bit, tables A to C and the sign bit. An invalid code
// (length 0) consumes only its leading 0.
inline int32_t MotionCode(CMPEGSliceDec* slice) {
    const ShortVlc e = MotionCode2048.e[slice->PeekBits(11)];
    if (e.length == 0) {
        slice->FlushBits(1);
        slice->fault_flag = 1;
        return 0;
    }
    slice->FlushBits(e.length);
    return e.value;
}
}  // namespace

int32_t CMPEGSliceDec::DecodeMotionCode() { return MotionCode(this); }

namespace {
// motion_code and its motion_residual (r bits, read when r and the code are
// not 0) with one consumption: a code takes at most 11 bits and r is at most
// 14, within the 25 valid bits of the window.
inline void MotionCodeAndResidual(CMPEGSliceDec* slice, int r, int32_t* motion_code,
                                  int32_t* motion_residual) {
    const uint32_t window = slice->PeekBits(25) << 7;
    const ShortVlc e = MotionCode2048.e[window >> 21];
    *motion_residual = 0;
    if (e.length == 0) {
        slice->FlushBits(1);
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
    slice->FlushBits(length);
}
}  // namespace

namespace {
// DecodeMotionVector with its flags as constants: the common frame-format
// vector then carries no tests for dual prime, field vectors or full-sample
// vectors, and the macroblock's vectors are decoded without calls.
template <bool kDmv, bool kFieldInFrame, bool kFullPel>
inline void MotionVector(CMPEGSliceDec* slice, int32_t* vector, int32_t* dmvector, int r_size_h,
                         int r_size_v) {
    for (int t = 0; t < 2; ++t) {
        const int r = ClampRSize(t == 0 ? r_size_h : r_size_v);
        int32_t motion_code, motion_residual;
        MotionCodeAndResidual(slice, r, &motion_code, &motion_residual);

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
            if (!ReadBits(slice, 1))
                dmvector[t] = 0;
            else
                dmvector[t] = ReadBits(slice, 1) ? -1 : 1;
        }
    }
}

// The motion_vectors(s) syntax of DecodeMotionVectors.
template <bool kDmv, bool kFieldInFrame>
inline void MotionVectors(CMPEGSliceDec* slice, int s, int32_t* PMV, int32_t* dmvector,
                          int32_t* motion_vertical_field_select, int motion_vector_count,
                          int mv_format, int r_size_h, int r_size_v) {
    int32_t* first = &PMV[2 * s];       // PMV[0][s]
    int32_t* second = &PMV[4 + 2 * s];  // PMV[1][s]
    if (motion_vector_count == 1) {
        if (mv_format == 0 && !kDmv) {
            const int32_t select = static_cast<int32_t>(ReadBits(slice, 1));
            motion_vertical_field_select[s] = select;      // [0][s]
            motion_vertical_field_select[2 + s] = select;  // [1][s]
        }
        MotionVector<kDmv, kFieldInFrame, false>(slice, first, dmvector, r_size_h, r_size_v);
        second[0] = first[0];
        second[1] = first[1];
    } else {
        motion_vertical_field_select[s] = static_cast<int32_t>(ReadBits(slice, 1));
        MotionVector<kDmv, kFieldInFrame, false>(slice, first, dmvector, r_size_h, r_size_v);
        motion_vertical_field_select[2 + s] = static_cast<int32_t>(ReadBits(slice, 1));
        MotionVector<kDmv, kFieldInFrame, false>(slice, second, dmvector, r_size_h, r_size_v);
    }
}
}  // namespace

void CMPEGSliceDec::DecodeMotionVector(int32_t* vector, int32_t* dmvector, int r_size_h,
                                       int r_size_v, int dmv, int field_in_frame,
                                       int full_pel_vector) {
    switch ((dmv ? 4 : 0) + (field_in_frame ? 2 : 0) + (full_pel_vector ? 1 : 0)) {
    case 0: MotionVector<false, false, false>(this, vector, dmvector, r_size_h, r_size_v); break;
    case 1: MotionVector<false, false, true>(this, vector, dmvector, r_size_h, r_size_v); break;
    case 2: MotionVector<false, true, false>(this, vector, dmvector, r_size_h, r_size_v); break;
    case 3: MotionVector<false, true, true>(this, vector, dmvector, r_size_h, r_size_v); break;
    case 4: MotionVector<true, false, false>(this, vector, dmvector, r_size_h, r_size_v); break;
    case 5: MotionVector<true, false, true>(this, vector, dmvector, r_size_h, r_size_v); break;
    case 6: MotionVector<true, true, false>(this, vector, dmvector, r_size_h, r_size_v); break;
    default: MotionVector<true, true, true>(this, vector, dmvector, r_size_h, r_size_v); break;
    }
}

void CMPEGSliceDec::DecodeMotionVectors(int s, int32_t* PMV, int32_t* dmvector,
                                        int32_t* motion_vertical_field_select,
                                        int motion_vector_count, int mv_format,
                                        int r_size_h, int r_size_v, int dmv,
                                        int field_in_frame) {
    // clang-format off
    if (dmv)
        (field_in_frame ? MotionVectors<true, true> : MotionVectors<true, false>)(
            this, s, PMV, dmvector, motion_vertical_field_select, motion_vector_count,
            mv_format, r_size_h, r_size_v);
    else if (field_in_frame)
        MotionVectors<false, true>(this, s, PMV, dmvector, motion_vertical_field_select,
                                   motion_vector_count, mv_format, r_size_h, r_size_v);
    else
        MotionVectors<false, false>(this, s, PMV, dmvector, motion_vertical_field_select,
                                    motion_vector_count, mv_format, r_size_h, r_size_v);
    // clang-format on
}

void CMPEGSliceDec::DeriveDualPrimeVectors(int32_t* dual_prime_vectors, int32_t mvx,
                                           int32_t mvy, const int32_t* dmvector) {
    const PictureParameters& d = *parent;
    int32_t* v0 = &dual_prime_vectors[0];
    int32_t* v1 = &dual_prime_vectors[2];
    if (d.picture_structure == kFramePicture) {
        // k 0: top field from the bottom reference field; k 1: the reverse.
        // The field further in time gets 3/2 of the vector, the nearer 1/2.
        if (d.picture_coding_ext_info.top_field_first) {
            v0[0] = HalfAway(mvx) + dmvector[0];
            v0[1] = HalfAway(mvy) + dmvector[1] - 1;
            v1[0] = ThreeHalvesAway(mvx) + dmvector[0];
            v1[1] = ThreeHalvesAway(mvy) + dmvector[1] + 1;
        } else {
            v0[0] = ThreeHalvesAway(mvx) + dmvector[0];
            v0[1] = ThreeHalvesAway(mvy) + dmvector[1] - 1;
            v1[0] = HalfAway(mvx) + dmvector[0];
            v1[1] = HalfAway(mvy) + dmvector[1] + 1;
        }
    } else {
        // The opposite-parity reference field: one field line up for a top
        // field, down for a bottom field.
        v0[0] = HalfAway(mvx) + dmvector[0];
        v0[1] = HalfAway(mvy) + dmvector[1] + (d.picture_structure == kTopField ? -1 : 1);
    }
}
