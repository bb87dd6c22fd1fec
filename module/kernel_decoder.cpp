// SPDX-License-Identifier: BSD-2-Clause
#include "module/kernel_decoder.h"
#include "common/mpeg_codes.h"

#include <string.h>

#include <new>

#include "picture/mpeg_decoder.h"
#include "picture/picture_header.h"
#include "platform/zr_platform.h"

CZrMpegKernelDecoder::CZrMpegKernelDecoder() {
    ref_count = 1;
    owner = nullptr;
    InitSequenceInfo(&sequence_info);
    InitSequenceExtInfo(&sequence_ext_info);
    memset(&picture_header_info, 0, sizeof(picture_header_info));
    memset(&picture_coding_ext_info, 0, sizeof(picture_coding_ext_info));
    InitQuantMatrixExtInfo(&quant_matrix_ext_info);
    mpeg_decoder = new (std::nothrow) CMPEGDecoder;
    // A decoder without a single worker could decode nothing while reporting
    // success; it counts as not allocated.
    if (mpeg_decoder && mpeg_decoder->worker_count == 0) {
        delete mpeg_decoder;
        mpeg_decoder = nullptr;
    }
}

namespace {
void ReleasePlanes(PlaneBufferSet* set) {
    for (int p = 0; p < 3; ++p) {
        if (set->planes[p]) zr::AlignedFree(set->planes[p]);
        set->planes[p] = nullptr;
    }
}
}  // namespace

CZrMpegKernelDecoder::~CZrMpegKernelDecoder() {
    if (mpeg_decoder) {
        delete mpeg_decoder;
        mpeg_decoder = nullptr;
    }
    ReleasePlanes(&forward_buffers);
    ReleasePlanes(&backward_buffers);
}

#if ZR_TABLE_SLOT0_BY_HAND
// What a Microsoft compiler generates for a virtual destructor: the object
// is destroyed, and freed when bit 0 of flags asks for it (delete); the
// result is the object's address.
void* CZrMpegKernelDecoder::ScalarDeletingDestructor(unsigned flags) {
    this->~CZrMpegKernelDecoder();
    if (flags & 1) ::operator delete(this);
    return this;
}
#endif

// After its decrement a Release may no longer touch the object: another
// thread's Release can bring the count to zero and free it at any moment,
// and so can the pool owner inside its notification. So the owner is read
// while this call still holds its reference, and the result is the count
// the decrement produced.
int32_t CZrMpegKernelDecoder::Release() {
    IZrPoolOwner* const pool = owner;
    const int32_t count = zr::InterlockedDecrement(&ref_count);
    if (count == 0) {
        FinalRelease();
        DeleteThis();
        return 0;
    }
    // Only the pool holds the decoder now: tell the pool.
    if (count == 1 && pool) pool->OnElementReleased(this);
    return ClampedCount(count);
}

void CZrMpegKernelDecoder::FinalRelease() {}

void CZrMpegKernelDecoder::SetSequence(const MpegSequenceInfo* seq, const MpegSequenceExtInfo* ext,
                                       int32_t frame_store_flag) {
    // Without a sequence record there is nothing to install: the decoder
    // keeps the sequence it had.
    if (!seq) return;
    MpegQuantMatrixExtInfo& q = quant_matrix_ext_info;
    q.load_intra_quantiser_matrix = 0;
    q.load_non_intra_quantiser_matrix = 0;
    q.load_chroma_intra_quantiser_matrix = 0;
    q.load_chroma_non_intra_quantiser_matrix = 0;
    SetDefaultMatrices(q.intra_quantiser_matrix, q.non_intra_quantiser_matrix);
    SetDefaultMatrices(q.chroma_intra_quantiser_matrix, q.chroma_non_intra_quantiser_matrix);

    memcpy(&sequence_info, seq, sizeof(sequence_info));
    if (ext) memcpy(&sequence_ext_info, ext, sizeof(sequence_ext_info));
    if (mpeg_decoder)
        mpeg_decoder->SetSequence(&sequence_info, ext ? &sequence_ext_info : nullptr,
                                  frame_store_flag);

    if (sequence_info.load_intra_quantiser_matrix == 1) {
        memcpy(q.intra_quantiser_matrix, sequence_info.intra_quantiser_matrix, 64);
        memcpy(q.chroma_intra_quantiser_matrix, sequence_info.intra_quantiser_matrix, 64);
    }
    if (sequence_info.load_non_intra_quantiser_matrix == 1) {
        memcpy(q.non_intra_quantiser_matrix, sequence_info.non_intra_quantiser_matrix, 64);
        memcpy(q.chroma_non_intra_quantiser_matrix, sequence_info.non_intra_quantiser_matrix, 64);
    }
}

void CZrMpegKernelDecoder::GetPlaneSizes(int32_t* luma_size, int32_t* cb_size, int32_t* cr_size) {
    int32_t luma = 0, chroma = 0;
    if (mpeg_decoder) {
        // The geometry guarantees that both products fit 32 bits.
        luma = mpeg_decoder->coded_width * mpeg_decoder->coded_height;
        chroma = mpeg_decoder->chroma_width * mpeg_decoder->chroma_height;
    }
    // A null pointer receives nothing.
    if (luma_size) *luma_size = luma;
    if (cb_size) *cb_size = chroma;
    if (cr_size) *cr_size = chroma;
}

int32_t CZrMpegKernelDecoder::EnsurePlaneBuffers(PlaneBufferSet* set) {
    int32_t sizes[3];
    GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
    const uint8_t fill[3] = {16, 128, 128};
    bool fits = set->planes[0] != nullptr;
    for (int p = 0; p < 3; ++p)
        if (set->capacities[p] < static_cast<uint32_t>(sizes[p])) fits = false;
    if (!fits) {
        ReleasePlanes(set);
        for (int p = 0; p < 3; ++p) {
            set->capacities[p] = static_cast<uint32_t>(sizes[p]);
            set->planes[p] =
                static_cast<uint8_t*>(zr::AlignedMalloc(static_cast<uint32_t>(sizes[p]), 64));
        }
        // A set missing any plane is no reference at all: left empty, the
        // picture predicts nothing from it instead of writing through null.
        if (!set->planes[0] || !set->planes[1] || !set->planes[2]) {
            ReleasePlanes(set);
            for (int p = 0; p < 3; ++p) set->capacities[p] = 0;
            return 0;
        }
    }
    for (int p = 0; p < 3; ++p) ZrMemSet(set->planes[p], fill[p], static_cast<uint32_t>(sizes[p]));
    return 1;
}

namespace {
FramePlanes PlanesOf(const PlaneBufferSet& set) {
    return FramePlanes{set.planes[0], set.planes[1], set.planes[2]};
}

FramePlanes PresentOrNone(const FramePlanes* planes) {
    if (!planes || !planes->y) return FramePlanes{nullptr, nullptr, nullptr};
    return *planes;
}

// Whether any plane of `a` shares a byte with any plane of `b`, each plane
// of the given size from its address (compared as integers: the planes are
// unrelated objects).
bool PlanesOverlap(const FramePlanes& a, const FramePlanes& b, const uint32_t sizes[3]) {
    const uint8_t* const pa[3] = {a.y, a.cb, a.cr};
    const uint8_t* const pb[3] = {b.y, b.cb, b.cr};
    for (int i = 0; i < 3; ++i) {
        if (!pa[i]) continue;
        const uintptr_t a_begin = reinterpret_cast<uintptr_t>(pa[i]);
        for (int j = 0; j < 3; ++j) {
            if (!pb[j]) continue;
            const uintptr_t b_begin = reinterpret_cast<uintptr_t>(pb[j]);
            if (a_begin < b_begin + sizes[j] && b_begin < a_begin + sizes[i]) return true;
        }
    }
    return false;
}
}  // namespace

// The workers read the references while they write the output, so a host
// record whose planes share bytes with the output frame would have them read
// samples being written. The output frame starts one plane row above a
// bottom field's record.
bool CZrMpegKernelDecoder::OutputAliasesReference(const FramePlanes& output,
                                                  const FramePlanes& reference) const {
    if (!reference.y) return false;  // absent
    const CMPEGDecoder& d = *mpeg_decoder;
    const uint32_t sizes[3] = {uint32_t(d.coded_width) * uint32_t(d.coded_height),
                               uint32_t(d.chroma_width) * uint32_t(d.chroma_height),
                               uint32_t(d.chroma_width) * uint32_t(d.chroma_height)};
    FramePlanes frame = output;
    if (d.picture_structure == kBottomField) {
        frame.y -= d.coded_width;
        frame.cb -= d.chroma_width;
        frame.cr -= d.chroma_width;
    }
    return PlanesOverlap(frame, reference, sizes);
}

// A field picture is the second field of a frame only right after the first
// field of the opposite parity, and a B field pairs only with a B field (the
// second field of an I frame may be a P field: ISO/IEC 13818-2 6.1.1.4.1).
// Deciding it from the pair rather than by alternation keeps one lost field
// from giving every later field the wrong role.
void CZrMpegKernelDecoder::PairFields() {
    CMPEGDecoder& d = *mpeg_decoder;
    const int32_t structure = d.picture_structure;
    const int32_t type = d.picture_coding_type;
    const bool field = structure == kTopField || structure == kBottomField;
    const bool second = field && open_field_structure != 0 && open_field_structure != structure &&
                        (type == kPictureB) == (open_field_type == kPictureB);
    d.second_field = second ? 1 : 0;
    // A first field opens a pair that only the next picture can complete.
    open_field_structure = field && !second ? structure : 0;
    open_field_type = type;
}

int32_t CZrMpegKernelDecoder::ParsePictureHeader(const uint8_t* data, uint32_t length) {
    if (!data) return 0;
    CMPEGDecoder& d = *mpeg_decoder;
    ::ParsePictureHeader(data, length, d.is_mpeg2 == 1,
                         {&picture_header_info, &picture_coding_ext_info, &quant_matrix_ext_info});
    memcpy(&d.picture_header_info, &picture_header_info, sizeof(picture_header_info));
    memcpy(&d.picture_coding_ext_info, &picture_coding_ext_info, sizeof(picture_coding_ext_info));
    d.SetPictureParameters();
    memcpy(&d.quant_matrix_ext_info, &quant_matrix_ext_info, sizeof(quant_matrix_ext_info));
    return 1;
}

int32_t CZrMpegKernelDecoder::DecodePicture(const uint8_t* data, uint32_t length,
                                            const FramePlanes* output, const FramePlanes* forward,
                                            const FramePlanes* backward) {
    // Without a CMPEGDecoder, or without all three output planes, nothing
    // can be decoded: report failure instead of success.
    if (!mpeg_decoder || !output || !output->y || !output->cb || !output->cr) return 0;
    if (!ParsePictureHeader(data, length)) return 0;
    CMPEGDecoder& d = *mpeg_decoder;

    FramePlanes f{nullptr, nullptr, nullptr};
    FramePlanes b{nullptr, nullptr, nullptr};
    const uint8_t type = picture_header_info.picture_coding_type;
    const bool forward_predicted = type == kPictureP || type == kPictureB;
    // References the picture reads may not share bytes with its output.
    if (forward_predicted && forward && OutputAliasesReference(*output, *forward)) return 0;
    if (type == kPictureB && backward && OutputAliasesReference(*output, *backward)) return 0;
    if (forward_predicted) {
        if (forward)
            f = *forward;
        else if (EnsurePlaneBuffers(&forward_buffers))
            f = PlanesOf(forward_buffers);
    }
    if (type == kPictureB) {
        if (backward)
            b = *backward;
        else if (EnsurePlaneBuffers(&backward_buffers))
            b = PlanesOf(backward_buffers);
    }
    d.forward_ref = PresentOrNone(&f);
    d.backward_ref = PresentOrNone(&b);
    d.current_frame = *output;

    d.PreparePicture();
    d.picture_data = data;
    // Lengths beyond the signed range are cut to it; the bytes are never read
    // beyond data + length.
    d.picture_length = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(length);
    PairFields();
    const bool decoded = d.DecodeSlices();
    return decoded ? 1 : 0;
}

int32_t CZrMpegKernelDecoder::GetChromaFormat() {
    if (!mpeg_decoder) return 3;
    // The contract's own numbering of the layouts (see GetChromaFormat in
    // the contract header), not chroma_format's.
    switch (mpeg_decoder->chroma_format) {
    case kChroma420: return mpeg_decoder->is_mpeg2 ? 3 : 2;
    case kChroma422: return 1;
    case kChroma444: return 0;
    default: return -1;
    }
}

int32_t CZrMpegKernelDecoder::GetFieldOrder() {
    if (!mpeg_decoder) return 1;
    const CMPEGDecoder& d = *mpeg_decoder;
    if (!d.is_mpeg2 || d.progressive_sequence || d.progressive_frame) return 2;
    if (d.picture_structure != kFramePicture) return 0;
    const uint8_t tff = d.picture_coding_ext_info.top_field_first;
    return tff == 1 ? 0 : tff == 0 ? 1 : 2;
}

int32_t CZrMpegKernelDecoder::IsWiderThan720() {
    return mpeg_decoder && mpeg_decoder->horizontal_size > 720 ? 1 : 0;
}

int32_t CZrMpegKernelDecoder::GetWidth() {
    return mpeg_decoder ? mpeg_decoder->horizontal_size : 0;
}

int32_t CZrMpegKernelDecoder::GetHeight() { return mpeg_decoder ? mpeg_decoder->vertical_size : 0; }
