// CMPEGDecoder: picture-level state of one stream (record copies, and the
// PictureParameters derived from them that its slices read: geometry,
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
#include "slice/picture_parameters.h"
#include "zrzizare/kernel_codec.h"

class CMPEGDecoder;
class CMPEGSliceDec;

constexpr int kMaxWorkers = 8;

// What each worker thread receives.
struct SliceWorkerParams {
    CMPEGDecoder* decoder;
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

class CMPEGDecoder : public PictureParameters {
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
    MpegQuantMatrixExtInfo quant_matrix_ext_info;
    // The copy of the picture coding extension is one of the
    // PictureParameters, which the slices read.

    // --- Worker pool ------------------------------------------------------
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
    // The picture's slices are decoded one after the other on the calling
    // thread (see PredictsFromHeldSamples in worker_pool.cpp).
    bool in_stream_order = false;
    // The calling thread's slice decoder (pools of more than one worker).
    CMPEGSliceDec* caller_slice_decoder = nullptr;
    // The processors the pool was made for, and the workers decoding a slice
    // now: a wait spins only on a processor left over for it.
    uint32_t processor_count = 1;
    std::atomic<uint32_t> busy_workers{0};
    // Which slice writes each macroblock of the picture being decoded; the
    // slice decoders hold a pointer to it.
    MacroblockClaims macroblock_claims;
};

// The worker thread's entry point; argument is its SliceWorkerParams.
uint32_t SliceWorkerThread(void* argument);

#endif  // ZR_PICTURE_MPEG_DECODER_H
