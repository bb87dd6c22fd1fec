// SPDX-License-Identifier: BSD-2-Clause
// CZrMpegKernelDecoder: the reference-counted decoder object a host holds per
// stream. Keeps the host's sequence records and the parsed picture records,
// chooses the planes of each picture and delegates the decoding to its
// CMPEGDecoder.
#ifndef ZR_MODULE_KERNEL_DECODER_H
#define ZR_MODULE_KERNEL_DECODER_H

#include <stdint.h>

#include "picture/records.h"
#include "zrzizare/kernel_codec.h"

class CMPEGDecoder;

// The decoder's own black reference (luma 16, chroma 128), used when the host
// passes none. Planes are 64-byte aligned.
struct PlaneBufferSet {
    uint8_t* planes[3] = {};
    uint32_t capacities[3] = {};
};

class CZrMpegKernelDecoder : public IZrMpegKernelDecoder {
public:
    CZrMpegKernelDecoder();
    // Virtual through the base on every platform but a hand-laid table's,
    // where ScalarDeletingDestructor is the one way in.
    ~CZrMpegKernelDecoder();
    CZrMpegKernelDecoder(const CZrMpegKernelDecoder&) = delete;
    CZrMpegKernelDecoder& operator=(const CZrMpegKernelDecoder&) = delete;

#if ZR_TABLE_SLOT0_BY_HAND
    void* ZR_THISCALL ScalarDeletingDestructor(unsigned flags) override;
#endif
    int32_t Release() override;
    void FinalRelease() override;
    void SetSequence(const MpegSequenceInfo* seq, const MpegSequenceExtInfo* ext,
                     int32_t frame_store_flag) override;
    void GetPlaneSizes(int32_t* luma_size, int32_t* cb_size, int32_t* cr_size) override;
    int32_t DecodePicture(const uint8_t* data, uint32_t length, const FramePlanes* output,
                          const FramePlanes* forward, const FramePlanes* backward) override;
    int32_t GetChromaFormat() override;
    int32_t GetFieldOrder() override;
    int32_t IsWiderThan720() override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;

    // Reads the picture header and the MPEG-2 extensions into the picture
    // records and hands them to the CMPEGDecoder. 0 only for a null address.
    int32_t ParsePictureHeader(const uint8_t* data, uint32_t length);
    // Fills a substitute reference with black, (re)allocating it when it is
    // too small. 0 when a plane cannot be allocated (the set is then empty).
    int32_t EnsurePlaneBuffers(PlaneBufferSet* set);
    // Whether the output frame of the picture just parsed shares a byte with
    // a host reference record (false for an absent reference).
    bool OutputAliasesReference(const FramePlanes& output, const FramePlanes& reference) const;
    // Sets the CMPEGDecoder's second_field for the picture just prepared:
    // 1 when it completes the field pair the previous picture opened.
    void PairFields();

    CMPEGDecoder* mpeg_decoder = nullptr;
    MpegSequenceInfo sequence_info;
    MpegSequenceExtInfo sequence_ext_info;
    MpegPictureHeaderInfo picture_header_info;
    MpegPictureCodingExtInfo picture_coding_ext_info;
    MpegQuantMatrixExtInfo quant_matrix_ext_info;
    PlaneBufferSet forward_buffers;
    PlaneBufferSet backward_buffers;
    // picture_structure (1 top, 2 bottom) and picture_coding_type of the
    // previous picture when it was a first field; 0 when no pair is open.
    int32_t open_field_structure = 0;
    int32_t open_field_type = 0;
};

#endif  // ZR_MODULE_KERNEL_DECODER_H
