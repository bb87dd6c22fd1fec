// SPDX-License-Identifier: BSD-2-Clause
// The rules a host follows to hand pictures to the decoder: which pictures
// are references, when a field completes a pair, which B pictures have
// their forward reference and which reference a new frame store starts
// from. zrdec's decode loop and the GStreamer element both follow them.
#ifndef ZRDEC_PICTURE_RULES_H
#define ZRDEC_PICTURE_RULES_H

#include "common/mpeg_codes.h"
#include "host/input/es_reader.h"

namespace zrdec {

// I, P and D pictures are kept until the next one arrives; only B pictures
// leave at once.
inline bool IsReferencePicture(const PictureHeader& pic) {
    return pic.picture_coding_type != kPictureB;
}

// Whether a field picture is decoded as the second field of the open first
// field (`open_structure` 0 when no first field is open): it has the
// opposite parity, and a B field pairs only with a B field.
inline bool CompletesFieldPair(int open_structure, bool open_is_b, const PictureHeader& pic) {
    return open_structure != 0 && pic.picture_structure != kFramePicture &&
           pic.picture_structure != open_structure && !IsReferencePicture(pic) == open_is_b;
}

// Whether the B pictures between a reference that arrives now and the next
// one have their forward reference: the group header before the reference
// says they need none (closed_gop) or, when there is an older reference,
// does not say that it is not the one they were coded from (broken_link).
inline bool BPicturesHaveReferences(const EsUnit& reference, bool have_older) {
    return (reference.has_group && reference.group.closed_gop) ||
           (have_older && !(reference.has_group && reference.group.broken_link));
}

// Which reference a P or B frame store starts as a copy of, so that what a
// damaged picture leaves unwritten shows the previous picture: 0 none (I and
// D pictures), 1 the older reference, 2 the newer one.
inline int ConcealmentReference(const PictureHeader& pic, bool have_older) {
    if (pic.picture_coding_type == kPictureP)
        return 2;
    if (!IsReferencePicture(pic))
        return have_older ? 1 : 2;
    return 0;
}

}  // namespace zrdec

#endif  // ZRDEC_PICTURE_RULES_H
