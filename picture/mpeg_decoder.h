// SPDX-License-Identifier: BSD-2-Clause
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
#include "picture/slice_list.h"
#include "platform/zr_platform.h"
#include "slice/macroblock_claims.h"
#include "slice/picture_parameters.h"
#include "zrzizare/kernel_codec.h"

class CMPEGDecoder;
class CMPEGSliceDec;

// The room in the pool's arrays, not the pool's size: zr::WorkerPoolSize
// (platform/processor_count.h) starts at most four workers, and
// CreateWorkers asserts that its count fits. The other four are spare.
constexpr int kMaxWorkers = 8;

// One worker of the pool: a thread with its own slice decoder and its three
// events, all owned here. Start takes all of them or none; Stop (also the
// destructor's) tells the thread to quit, joins it and releases the rest.
class SliceWorker {
public:
    SliceWorker() = default;
    ~SliceWorker() { Stop(); }
    SliceWorker(const SliceWorker&) = delete;
    SliceWorker& operator=(const SliceWorker&) = delete;

    // member: the worker's index in the pool. Without with_thread it gets no
    // thread: a pool of one decodes on the calling thread with its decoder.
    bool Start(CMPEGDecoder* owner, uint32_t member, bool with_thread);
    void Stop();

    CMPEGDecoder* decoder = nullptr;
    uint32_t member = 0;
    CMPEGSliceDec* slice_decoder = nullptr;
    // Manual reset, signalled while the worker has nothing to decode; reset
    // by the calling thread when it wakes the worker.
    zr::Event* idle_event = nullptr;
    // Automatic reset: set once for each picture the worker is to help with.
    zr::Event* start_event = nullptr;
    // Manual reset: set once to end the worker.
    zr::Event* quit_event = nullptr;
    zr::Thread* thread = nullptr;
};

// Observation points for tests, null in normal use: wake is called on the
// calling thread as it wakes a worker for the picture, slice_start on the
// thread that decodes a slice just before it decodes it. The calling thread
// is member worker_count, or 0 in a pool of one worker.
struct SliceDispatchHooks {
    void* context;
    void (*wake)(void* context, uint32_t worker);
    void (*slice_start)(void* context, uint32_t member, const uint8_t* start);
};

// Macroblocks a group of slices holds at least (whole rows of them): about
// 30 us of decoding, well above the cost of claiming a group, and small
// enough that four threads find some twenty groups in a 576-line picture.
constexpr uint32_t kGroupMacroblocks = 90;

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

    // Worker pool. The constructor creates it for the processors this
    // process may run on; tests and the fuzz targets that decode with the
    // whole pool whatever the machine destroy it and create it again for a
    // count of their own (the module's interface has no such call, so a
    // host always gets the pool of its processors). Only with no picture
    // being decoded.
    void CreateWorkers(uint32_t processors = zr::ProcessorCount());
    void DestroyWorkers();
    // Decodes the slices of picture_data, on the calling thread and the
    // workers; returns when all are decoded. false when the picture could not
    // be decoded for want of memory.
    bool DecodeSlices();
    // The workers to wake for a picture of this many groups of slices, with
    // this many processors left by the threads decoding now.
    uint32_t WorkersToWake(uint32_t groups, uint32_t free_processors) const;
    // Decodes groups of slice_list, one after the other as they are claimed,
    // until none is left.
    void DecodeGroups(CMPEGSliceDec* slice_decoder, uint32_t member);
    // Whether a processor is free beyond the threads of every decoder that
    // are decoding slices now: the condition for a wait to spin before it
    // sleeps.
    bool ProcessorLeftOver() const;
    // How long a worker that has finished its share of a picture spins
    // before it sleeps (microseconds; 0: it sleeps at once).
    uint32_t NextPictureSpin() const;

    // --- Record copies ---------------------------------------------------
    MpegSequenceInfo sequence_info;
    MpegSequenceExtInfo sequence_ext_info;
    MpegPictureHeaderInfo picture_header_info;
    MpegQuantMatrixExtInfo quant_matrix_ext_info;
    // The copy of the picture coding extension is one of the
    // PictureParameters, which the slices read.

    // --- Worker pool ------------------------------------------------------
    uint32_t worker_count = 0;
    SliceWorker workers[kMaxWorkers];
    // The workers' idle events side by side, so that one wait covers the
    // first n of them.
    zr::Event* idle_events[kMaxWorkers] = {};
    SliceDispatchHooks* dispatch_hooks = nullptr;
    // The picture's slices are decoded one after the other on the calling
    // thread (see PredictsFromHeldSamples in worker_pool.cpp).
    bool in_stream_order = false;
    // The calling thread's slice decoder (pools of more than one worker).
    CMPEGSliceDec* caller_slice_decoder = nullptr;
    // The processors the pool was made for.
    uint32_t processor_count = 1;
    // The picture's start codes and their groups, and the next group to be
    // claimed. Written by the calling thread before it wakes the workers.
    SliceList slice_list;
    std::atomic<uint32_t> next_group{0};
    // The least macroblocks of a group (tests make it 1, a row a group, or
    // 0, a slice a group).
    uint32_t group_macroblocks = kGroupMacroblocks;
    // Which slice writes each macroblock of the picture being decoded; the
    // slice decoders hold a pointer to it.
    MacroblockClaims macroblock_claims;
};

// The worker thread's entry point; argument is its SliceWorker.
uint32_t SliceWorkerThread(void* argument);

#endif  // ZR_PICTURE_MPEG_DECODER_H
