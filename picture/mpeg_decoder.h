// CMPEGDecoder: picture-level state of one stream (record copies, geometry,
// picture coding parameters, working quantiser matrices, plane pointers) and
// the pool of worker threads that decode its slices.
#ifndef ZR_PICTURE_MPEG_DECODER_H
#define ZR_PICTURE_MPEG_DECODER_H

#include <stdint.h>

#include <atomic>

#include "common/mpeg_codes.h"
#include "picture/records.h"
#include "platform/zr_platform.h"
#include "slice/macroblock_claims.h"
#include "zrzizare/kernel_codec.h"

class CMPEGSliceDec;

constexpr int kMaxWorkers = 8;

// What each worker thread receives.
struct SliceWorkerParams {
    CMPEGSliceDec* slice_decoder;
    const uint8_t* const* slice_start;
    const uint32_t* slice_ordinal;
    zr::Event* idle_event;
    zr::Event* start_event;
    zr::Event* quit_event;
};

// Observation points for tests, null in normal use: hand-over is called on the
// dispatcher thread as a slice is given to a worker, slice_start on the
// worker's thread just before it decodes the slice. A slice the calling
// thread decodes itself is reported as worker 0's in a pool of one worker,
// otherwise as worker worker_count's.
struct SliceDispatchHooks {
    void* context;
    void (*hand_over)(void* context, uint32_t worker, const uint8_t* start);
    void (*slice_start)(void* context, uint32_t worker, const uint8_t* start);
};

class CMPEGDecoder {
public:
    CMPEGDecoder();
    virtual ~CMPEGDecoder();
    CMPEGDecoder(const CMPEGDecoder&) = delete;
    CMPEGDecoder& operator=(const CMPEGDecoder&) = delete;

    // Per sequence: copies the records (ext null for MPEG-1) and derives the
    // geometry. frame_store_flag has no effect.
    void SetSequence(const MpegSequenceInfo* seq, const MpegSequenceExtInfo* ext,
                     int32_t frame_store_flag);
    void DeriveGeometry();
    int32_t ComputeCodedHeight() const;
    // Per parsed picture header: the picture coding parameters.
    void SetPictureParameters();
    // Per decode call: working matrices and MPEG-1 motion parameters.
    void PreparePicture();

    // Worker pool.
    void CreateWorkers();
    void DestroyWorkers();
    // Decodes the slices of picture_data, on the calling thread and the
    // workers; returns when all are decoded. false when the picture could not
    // be decoded for want of memory.
    bool DecodeSlices();
    // Gives the slice to the lowest idle worker, or decodes it on the calling
    // thread (a pool of one; or every worker busy).
    void HandOverSlice(const uint8_t* start, uint32_t ordinal);
    // Whether a processor is free beyond the busy workers and runnable other
    // threads: the condition for a wait to spin before it sleeps.
    bool ProcessorLeftOver(uint32_t runnable) const;

    // --- Record copies ---------------------------------------------------
    MpegSequenceInfo sequence_info;
    MpegSequenceExtInfo sequence_ext_info;
    MpegPictureHeaderInfo picture_header_info;
    MpegPictureCodingExtInfo picture_coding_ext_info;
    MpegQuantMatrixExtInfo quant_matrix_ext_info;

    // --- Current picture and worker pool ----------------------------------
    const uint8_t* picture_data = nullptr;
    int32_t picture_length = 0;
    uint32_t worker_count = 0;
    CMPEGSliceDec* slice_decoders[kMaxWorkers] = {};
    zr::Event* idle_events[kMaxWorkers] = {};
    zr::Event* start_events[kMaxWorkers] = {};
    zr::Event* quit_events[kMaxWorkers] = {};
    const uint8_t* slice_starts[kMaxWorkers] = {};
    uint32_t slice_ordinals[kMaxWorkers] = {};  // the slice's place in the picture
    zr::Thread* worker_threads[kMaxWorkers] = {};
    SliceWorkerParams worker_params[kMaxWorkers] = {};
    SliceDispatchHooks* dispatch_hooks = nullptr;
    // The calling thread's slice decoder (pools of more than one worker).
    CMPEGSliceDec* caller_slice_decoder = nullptr;
    // The processors the pool was made for, and the workers decoding a slice
    // now: a wait spins only on a processor left over for it.
    uint32_t processor_count = 1;
    std::atomic<uint32_t> busy_workers{0};
    // Which slice writes each macroblock of the picture being decoded; the
    // slice decoders hold a pointer to it.
    MacroblockClaims macroblock_claims;

    int32_t is_mpeg2 = 1;
    int32_t second_field = 0;

    // --- Geometry and picture parameters -----------------------------------
    int32_t horizontal_size = 0;
    int32_t vertical_size = 0;
    int32_t progressive_sequence = 0;
    int32_t mb_width = 0;
    int32_t mb_height = 0;
    int32_t coded_width = 0;
    int32_t coded_height = 0;
    int32_t chroma_format = kChroma420;
    int32_t chroma_width = 0;
    int32_t chroma_height = 0;
    int32_t block_count = 0;
    int32_t intra_dc_precision = 0;
    int32_t picture_structure = kFramePicture;
    int32_t q_scale_type = 0;
    int32_t picture_coding_type = kPictureI;
    int32_t concealment_motion_vectors = 0;
    int32_t frame_pred_frame_dct = 0;
    int32_t intra_vlc_format = 0;
    int32_t alternate_scan = 0;
    int32_t f_code[2][2] = {};
    int32_t progressive_frame = 0;
    alignas(16) uint16_t intra_matrix[64];
    alignas(16) uint16_t non_intra_matrix[64];
    alignas(16) uint16_t chroma_intra_matrix[64];
    alignas(16) uint16_t chroma_non_intra_matrix[64];
    int32_t full_pel_forward_vector = 0;
    int32_t forward_f_code = 0;
    int32_t full_pel_backward_vector = 0;
    int32_t backward_f_code = 0;

    // --- Planes of the current picture -------------------------------------
    FramePlanes backward_ref = {};
    FramePlanes forward_ref = {};
    FramePlanes current_frame = {};
};

// The worker thread's entry point; argument is its SliceWorkerParams.
uint32_t SliceWorkerThread(void* argument);

#endif  // ZR_PICTURE_MPEG_DECODER_H
