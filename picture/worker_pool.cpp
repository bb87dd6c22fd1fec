// The slice worker pool: one thread per worker, each decoding whole slices
// with its own CMPEGSliceDec, and the dispatcher that hands the slices of a
// picture to the lowest-numbered idle worker.
#include <string.h>

#include <cassert>
#include <new>

#include "picture/mpeg_decoder.h"
#include "slice/slice_decoder.h"

namespace {
// What top -H, ps and debuggers show for a worker.
constexpr char kWorkerThreadName[] = "zr-slice-worker";

bool IsStartCodePrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The first offset j, 0 <= j <= length - 3, at which the bytes 00 00 01
// stand, or -1. The bytes of 1 are found with memchr (which reads only the
// bytes it is given) and each is checked for the two zeros before it, so the
// first prefix found is the first one in the data.
int64_t FindStartCodePrefix(const uint8_t* data, int64_t length) {
    if (length < 3) return -1;
    const uint8_t* p = data + 2;
    const uint8_t* const end = data + length;
    while (p < end) {
        const void* one = memchr(p, 1, static_cast<size_t>(end - p));
        if (!one) return -1;
        p = static_cast<const uint8_t*>(one);
        if (p[-1] == 0 && p[-2] == 0) return (p - 2) - data;
        ++p;
    }
    return -1;
}

// Decodes the slice at start with slice_decoder, on the calling thread;
// member is the pool member the hooks (null: none) are told of.
void DecodeOneSlice(SliceDispatchHooks* hooks, CMPEGSliceDec* slice_decoder, uint32_t member,
                    const uint8_t* start, uint32_t ordinal) {
    if (hooks) hooks->slice_start(hooks->context, member, start);
    slice_decoder->slice_ordinal = ordinal;
    slice_decoder->DecodeSlice(start);
}

// Without a forward reference (a host record with a null luma address, or
// stores that could not be allocated) a non-intra macroblock whose prediction
// cannot be formed keeps what the output held, and nothing can stand in for
// it. Where damaged slices overlap, a later slice may have written those
// samples before the earlier one takes the macroblock over, so the result
// would depend on the workers' timing: such pictures are decoded in stream
// order, as one worker decodes them.
bool PredictsFromHeldSamples(const PictureParameters& p) {
    const bool predicted = p.picture_coding_type == kPictureP || p.picture_coding_type == kPictureB;
    return predicted && !p.forward_ref.y;
}
}  // namespace

bool CMPEGDecoder::ProcessorLeftOver(uint32_t runnable) const {
    return processor_count > runnable + busy_workers.load(std::memory_order_relaxed);
}

uint32_t SliceWorkerThread(void* argument) {
    const SliceWorkerParams params = *static_cast<SliceWorkerParams*>(argument);
    CMPEGDecoder* const decoder = params.decoder;
    const uint32_t member = uint32_t(params.slice_start - decoder->slice_starts);
    zr::Event* const wait_list[2] = {params.start_event, params.quit_event};
    for (;;) {
        // An idle worker sleeps until it is given a slice or told to quit: no
        // time-out, so an idle pool costs no processor time. It watches for
        // the next slice first only on a processor that neither the calling
        // thread (which hands out the slices and decodes some) nor the busy
        // workers need.
        const uint32_t result =
            zr::WaitForEvents(wait_list, 2, false, zr::kInfinite, decoder->ProcessorLeftOver(1));
        if (result == zr::kWaitObject0) {
            DecodeOneSlice(decoder->dispatch_hooks, params.slice_decoder, member,
                           *params.slice_start, *params.slice_ordinal);
            [[maybe_unused]] const uint32_t busy =
                decoder->busy_workers.fetch_sub(1, std::memory_order_relaxed);
            assert(busy > 0);  // counted when the slice was handed over
            zr::SetEvent(params.idle_event);
        } else if (result == zr::kWaitObject0 + 1) {
            return 0;
        }
    }
}

void CMPEGDecoder::CreateWorkers() {
    const uint32_t n = zr::ProcessorCount();
    const uint32_t wanted = zr::WorkerPoolSize(n);
    assert(wanted >= 1 && wanted <= uint32_t(kMaxWorkers));
    processor_count = n;
    worker_count = 0;
    // A worker whose resources cannot all be had is not started, and the pool
    // stays at the workers already running. A pool of one decodes on the
    // calling thread (see HandOverSlice), so a pool meant to be one starts
    // no thread; one cut down to a single worker leaves that worker's
    // thread asleep.
    for (uint32_t k = 0; k < wanted; ++k) {
        CMPEGSliceDec* slice_decoder = new (std::nothrow) CMPEGSliceDec(this, &macroblock_claims);
        zr::Event* idle = zr::CreateEvent(true, true);
        zr::Event* start = zr::CreateEvent(false, false);
        zr::Event* quit = zr::CreateEvent(true, false);
        if (!slice_decoder || !slice_decoder->IsUsable() || !idle || !start || !quit) {
            delete slice_decoder;
            if (idle) zr::CloseEvent(idle);
            if (start) zr::CloseEvent(start);
            if (quit) zr::CloseEvent(quit);
            break;
        }
        slice_decoders[k] = slice_decoder;
        idle_events[k] = idle;
        start_events[k] = start;
        quit_events[k] = quit;
        // clang-format off
        worker_params[k] = {this, slice_decoder, &slice_starts[k], &slice_ordinals[k],
                            idle, start, quit};
        // clang-format on
        zr::Thread* thread = nullptr;
        if (wanted > 1) {
            thread = zr::CreateThread(SliceWorkerThread, &worker_params[k], kWorkerThreadName);
            if (!thread) {
                delete slice_decoder;
                zr::CloseEvent(idle);
                zr::CloseEvent(start);
                zr::CloseEvent(quit);
                slice_decoders[k] = nullptr;
                idle_events[k] = start_events[k] = quit_events[k] = nullptr;
                break;
            }
        }
        // The workers keep the calling thread's priority: above it, they
        // would take the processor from the thread that hands them their
        // slices.
        worker_threads[k] = thread;
        worker_count = k + 1;
    }
    // The calling thread's own slice decoder, for the slices it decodes while
    // every worker is busy; without it, it waits for a worker instead.
    if (worker_count > 1)
        caller_slice_decoder = new (std::nothrow) CMPEGSliceDec(this, &macroblock_claims);
    if (caller_slice_decoder && !caller_slice_decoder->IsUsable()) {
        delete caller_slice_decoder;
        caller_slice_decoder = nullptr;
    }
}

void CMPEGDecoder::DestroyWorkers() {
    // Threads are never terminated by force (unsafe with POSIX threads and the
    // C++ run-time): each is told to quit and joined. A worker ends its slice
    // on bounded data, so the join ends.
    for (uint32_t k = 0; k < worker_count; ++k) {
        zr::SetEvent(quit_events[k]);
        zr::JoinThread(worker_threads[k]);
        worker_threads[k] = nullptr;
        zr::CloseEvent(idle_events[k]);
        zr::CloseEvent(start_events[k]);
        zr::CloseEvent(quit_events[k]);
        idle_events[k] = start_events[k] = quit_events[k] = nullptr;
        delete slice_decoders[k];
        slice_decoders[k] = nullptr;
    }
    worker_count = 0;
    delete caller_slice_decoder;
    caller_slice_decoder = nullptr;
}

namespace {
// Macroblock positions reconstruction can place: coded_height counts the
// rows of a frame; a field picture has half as many.
uint32_t MacroblockPositions(const CMPEGDecoder& d) {
    return uint32_t(d.mb_width) * uint32_t(d.coded_height / 16);
}
}  // namespace

bool CMPEGDecoder::DecodeSlices() {
    if (worker_count == 0 || !picture_data) return true;
    // A sequence without usable geometry decodes nothing.
    if (mb_width == 0) return true;
    if (!macroblock_claims.BeginPicture(MacroblockPositions(*this))) return false;
    in_stream_order = PredictsFromHeldSamples(*this);

    const uint8_t* base = picture_data;
    int64_t L = picture_length;
    // The walk starts at the first slice start code of any row (00 00 01 01
    // to 00 00 01 AF), so that a picture whose first slice start code is
    // damaged still decodes the slices after it.
    uint32_t ordinal = 0;  // of the start codes handed over, in stream order
    int64_t i = 0;
    for (;; ++i) {
        if (i > L - 4) goto wait_all;
        if (IsStartCodePrefix(base + i) && IsSliceStartCode(base[i + 3])) break;
    }
    for (;;) {
        const uint8_t* s = base + i;
        L = L - i - 4;
        const uint8_t* q = s + 4;
        HandOverSlice(s, ordinal++);

        // Every further start code is handed over; the slice decoder rejects
        // the ones that are not slice start codes.
        const int64_t j = FindStartCodePrefix(q, L);
        if (j < 0) goto wait_all;
        i = j;
        base = q;
    }

wait_all:
    // The picture is decoded only when every worker is idle again: returning
    // earlier would report a picture that is still being written and let the
    // next picture change the parameters under a running slice.
    if (worker_count > 1)
        zr::WaitForEvents(idle_events, worker_count, true, zr::kInfinite, ProcessorLeftOver(0));
    return true;
}

void CMPEGDecoder::HandOverSlice(const uint8_t* start, uint32_t ordinal) {
    // One worker: the calling thread decodes every slice itself, which spares
    // two thread switches per slice. So it does, one slice after the other,
    // for a picture whose output depends on the order of its slices.
    if (worker_count == 1 || in_stream_order) {
        const bool own = worker_count > 1 && caller_slice_decoder;
        const uint32_t member = own ? worker_count : 0;
        if (dispatch_hooks) dispatch_hooks->hand_over(dispatch_hooks->context, member, start);
        DecodeOneSlice(dispatch_hooks, own ? caller_slice_decoder : slice_decoders[0], member,
                       start, ordinal);
        return;
    }
    // The lowest idle worker gets the slice. With none idle the calling
    // thread decodes it itself rather than sleep until a worker is done;
    // without a slice decoder of its own it waits, spinning first only on a
    // processor that no busy worker needs.
    uint32_t result = zr::WaitForEvents(idle_events, worker_count, false, 0);
    if (result >= zr::kWaitObject0 + worker_count) {
        if (caller_slice_decoder) {
            if (dispatch_hooks)
                dispatch_hooks->hand_over(dispatch_hooks->context, worker_count, start);
            DecodeOneSlice(dispatch_hooks, caller_slice_decoder, worker_count, start, ordinal);
            return;
        }
        result = zr::WaitForEvents(idle_events, worker_count, false, zr::kInfinite,
                                   ProcessorLeftOver(0));
    }
    // A wait without a time-out on valid events ends with one of them.
    const uint32_t k = result - zr::kWaitObject0;
    assert(k < worker_count && slice_decoders[k]);
    slice_starts[k] = start;
    slice_ordinals[k] = ordinal;
    if (dispatch_hooks) dispatch_hooks->hand_over(dispatch_hooks->context, k, start);
    busy_workers.fetch_add(1, std::memory_order_relaxed);
    zr::ResetEvent(idle_events[k]);
    zr::SetEvent(start_events[k]);
}
