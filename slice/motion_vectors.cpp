// SPDX-License-Identifier: BSD-2-Clause
// Motion vector decoding through the slice decoder's own window (the syntax
// is in slice/motion_vector_syntax.h), and the dual-prime vector derivation
// (ISO/IEC 13818-2 7.6.3.6).
#include "common/mpeg_codes.h"
#include "slice/motion_vector_syntax.h"
#include "slice/picture_parameters.h"
#include "slice/slice_decoder.h"
#include "slice/wide_bits.h"

namespace {
// Halving with rounding away from zero, of a and of 3a (7.6.3.6).
int32_t HalfAway(int32_t a) { return (a + (a > 0 ? 1 : 0)) >> 1; }
int32_t ThreeHalvesAway(int32_t a) { return (3 * a + (a > 0 ? 1 : 0)) >> 1; }
}  // namespace

int32_t CMPEGSliceDec::DecodeMotionCode() {
    MemberBits bits(this);
    return ReadMotionCode(this, bits);
}

void CMPEGSliceDec::DecodeMotionVector(int32_t* vector, int32_t* dmvector, int r_size_h,
                                       int r_size_v, int dmv, int field_in_frame,
                                       int full_pel_vector) {
    MemberBits b(this);
    switch ((dmv ? 4 : 0) + (field_in_frame ? 2 : 0) + (full_pel_vector ? 1 : 0)) {
    case 0:
        ReadMotionVector<false, false, false>(this, b, vector, dmvector, r_size_h, r_size_v);
        break;
    case 1:
        ReadMotionVector<false, false, true>(this, b, vector, dmvector, r_size_h, r_size_v);
        break;
    case 2:
        ReadMotionVector<false, true, false>(this, b, vector, dmvector, r_size_h, r_size_v);
        break;
    case 3:
        ReadMotionVector<false, true, true>(this, b, vector, dmvector, r_size_h, r_size_v);
        break;
    case 4:
        ReadMotionVector<true, false, false>(this, b, vector, dmvector, r_size_h, r_size_v);
        break;
    case 5:
        ReadMotionVector<true, false, true>(this, b, vector, dmvector, r_size_h, r_size_v);
        break;
    case 6:
        ReadMotionVector<true, true, false>(this, b, vector, dmvector, r_size_h, r_size_v);
        break;
    default:
        ReadMotionVector<true, true, true>(this, b, vector, dmvector, r_size_h, r_size_v);
        break;
    }
}

void CMPEGSliceDec::DecodeMotionVectors(int s, int32_t* PMV, int32_t* dmvector,
                                        int32_t* motion_vertical_field_select,
                                        int motion_vector_count, int mv_format, int r_size_h,
                                        int r_size_v, int dmv, int field_in_frame) {
    MemberBits bits(this);
    ReadMotionVectors(this, bits, s, PMV, dmvector, motion_vertical_field_select,
                      motion_vector_count, mv_format, r_size_h, r_size_v, dmv, field_in_frame);
}

void CMPEGSliceDec::DeriveDualPrimeVectors(int32_t* dual_prime_vectors, int32_t mvx, int32_t mvy,
                                           const int32_t* dmvector) {
    const PictureParameters& picture = *parent;
    int32_t* v0 = &dual_prime_vectors[0];
    int32_t* v1 = &dual_prime_vectors[2];
    if (picture.picture_structure == kFramePicture) {
        // k 0: top field from the bottom reference field; k 1: the reverse.
        // The field further in time gets 3/2 of the vector, the nearer 1/2.
        if (picture.picture_coding_ext_info.top_field_first) {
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
        v0[1] = HalfAway(mvy) + dmvector[1] + (picture.picture_structure == kTopField ? -1 : 1);
    }
}
