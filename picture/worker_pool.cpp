// SPDX-License-Identifier: BSD-2-Clause
// The slice worker pool: one thread per worker, each with its own
// CMPEGSliceDec, and the dispatch of a picture's slices. The calling thread
// lists the picture's start codes in groups of whole macroblock rows, wakes
// as many workers as the groups and the processors make worth it, once each,
// and every thread, the calling one too, claims the next group from a shared
// counter and decodes its slices in stream order until none is left. A
// worker costs one wake-up per picture, whatever the number of slices.
#include <cassert>
#include <new>

#include "picture/mpeg_decoder.h"
#include "slice/slice_decoder.h"

namespace {
// What top -H, ps and debuggers show for a worker.
constexpr char kWorkerThreadName[] = "zr-slice-worker";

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

// Macroblock rows that hold at least `macroblocks` macroblocks (0: a group
// for every slice).
uint32_t RowsPerGroup(uint32_t macroblocks, int32_t mb_width) {
    const uint32_t width = mb_width > 0 ? uint32_t(mb_width) : 1;
    return (macroblocks + width - 1) / width;
}

// The threads decoding slices now, of every decoder in the process: calling
// threads inside DecodeSlices and the workers they woke. Decoders on threads
// of their own (a host decoding several pictures or streams at once) share
// the processors, and a decoder wakes workers only for the processors the
// others leave it.
std::atomic<uint32_t> g_decoding_threads{0};
// The decoder whose calling thread last shared a picture out: while it is
// the only one, its workers are woken for its next picture soon after they
// finish this one's share.
std::atomic<const CMPEGDecoder*> g_last_sharing{nullptr};

// How long a waiting thread watches its events before it sleeps, where a
// processor is left over for it. A worker that has finished its share waits
// for the next picture, which comes after the host's work between pictures
// and the header parsing (some tens of microseconds on 576 and 1080 lines):
// caught spinning, it saves the calling thread the system call that wakes
// it and itself the wake-up (576i on four processors: 10 % of the decode).
// With other decoders sharing pictures out in turn (a host's frame threads),
// their calling threads need the processors, and it sleeps at once. The
// calling thread's wait for the last workers of a picture spins briefly.
constexpr uint32_t kNextPictureSpinUs = 60;
constexpr uint32_t kLastWorkersSpinUs = 10;
}  // namespace

bool CMPEGDecoder::ProcessorLeftOver() const {
    return processor_count > g_decoding_threads.load(std::memory_order_relaxed);
}

uint32_t CMPEGDecoder::NextPictureSpin() const {
    const bool alone = g_last_sharing.load(std::memory_order_relaxed) == this;
    return alone && ProcessorLeftOver() ? kNextPictureSpinUs : 0;
}

bool SliceWorker::Start(CMPEGDecoder* owner, uint32_t index, bool with_thread) {
    decoder = owner;
    member = index;
    slice_decoder = new (std::nothrow) CMPEGSliceDec(owner, &owner->macroblock_claims);
    idle_event = zr::CreateEvent(true, true);
    start_event = zr::CreateEvent(false, false);
    quit_event = zr::CreateEvent(true, false);
    bool ready =
        slice_decoder && slice_decoder->IsUsable() && idle_event && start_event && quit_event;
    // The workers keep the calling thread's priority: above it, they would
    // take the processor from the thread that lists their slices and decodes
    // its share of them.
    if (ready && with_thread) {
        thread = zr::CreateThread(SliceWorkerThread, this, kWorkerThreadName);
        ready = thread != nullptr;
    }
    if (!ready) Stop();
    return ready;
}

void SliceWorker::Stop() {
    // Threads are never terminated by force (unsafe with POSIX threads and the
    // C++ run-time): the thread is told to quit and joined. A worker ends its
    // slices on bounded data, so the join ends.
    if (thread) {
        zr::SetEvent(quit_event);
        zr::JoinThread(thread);
        thread = nullptr;
    }
    for (zr::Event** event : {&idle_event, &start_event, &quit_event}) {
        if (*event) zr::CloseEvent(*event);
        *event = nullptr;
    }
    delete slice_decoder;
    slice_decoder = nullptr;
}

uint32_t SliceWorkerThread(void* argument) {
    SliceWorker* const worker = static_cast<SliceWorker*>(argument);
    CMPEGDecoder* const decoder = worker->decoder;
    zr::Event* const wait_list[2] = {worker->start_event, worker->quit_event};
    for (;;) {
        // An idle worker sleeps until it is woken for a picture or told to
        // quit: no time-out, so an idle pool costs no processor time. It
        // watches for the next picture first only on a processor that no
        // decoding thread needs.
        const uint32_t result =
            zr::WaitForEvents(wait_list, 2, false, zr::kInfinite, decoder->NextPictureSpin());
        if (result == zr::kWaitObject0) {
            decoder->DecodeGroups(worker->slice_decoder, worker->member);
            [[maybe_unused]] const uint32_t busy =
                g_decoding_threads.fetch_sub(1, std::memory_order_relaxed);
            assert(busy > 0);  // counted when the worker was woken
            // Release: the picture's samples are written before the caller's
            // wait on this event returns.
            zr::SetEvent(worker->idle_event);
        } else if (result == zr::kWaitObject0 + 1) {
            return 0;
        }
    }
}

void CMPEGDecoder::CreateWorkers(uint32_t processors) {
    const uint32_t n = processors > 0 ? processors : 1;
    const uint32_t wanted = zr::WorkerPoolSize(n);
    assert(wanted >= 1 && wanted <= uint32_t(kMaxWorkers));
    processor_count = n;
    worker_count = 0;
    // A worker whose resources cannot all be had is not started, and the pool
    // stays at the workers already running. A pool of one decodes on the
    // calling thread, so a pool meant to be one starts no thread; one cut
    // down to a single worker leaves that worker's thread asleep.
    for (uint32_t k = 0; k < wanted; ++k) {
        if (!workers[k].Start(this, k, wanted > 1)) break;
        idle_events[k] = workers[k].idle_event;
        worker_count = k + 1;
    }
    // The calling thread's own slice decoder, for its share of the groups;
    // without it the workers decode them all.
    if (worker_count > 1)
        caller_slice_decoder = new (std::nothrow) CMPEGSliceDec(this, &macroblock_claims);
    if (caller_slice_decoder && !caller_slice_decoder->IsUsable()) {
        delete caller_slice_decoder;
        caller_slice_decoder = nullptr;
    }
}

void CMPEGDecoder::DestroyWorkers() {
    for (uint32_t k = 0; k < worker_count; ++k) {
        workers[k].Stop();
        idle_events[k] = nullptr;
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

uint32_t CMPEGDecoder::WorkersToWake(uint32_t groups, uint32_t free_processors) const {
    if (groups == 0) return 0;
    // About one and a half groups a decoding thread: a woken worker starts
    // some tens of microseconds later, about a group's decoding time, so a
    // picture of three groups decodes sooner on two threads than on three.
    const uint32_t threads = groups * 2 / 3 > 1 ? groups * 2 / 3 : 1;
    uint32_t workers = caller_slice_decoder ? threads - 1 : threads;
    if (workers > worker_count) workers = worker_count;
    // Decoding threads at most the processors: a worker woken beyond them
    // would take turns on a processor with a thread that is decoding.
    if (workers > free_processors) workers = free_processors;
    // A calling thread that cannot decode needs a worker all the same.
    return workers || caller_slice_decoder ? workers : 1;
}

void CMPEGDecoder::DecodeGroups(CMPEGSliceDec* slice_decoder, uint32_t member) {
    const uint32_t groups = slice_list.group_count();
    for (;;) {
        // Relaxed: the list was written before the workers were woken, and
        // the counter only shares the groups out.
        const uint32_t g = next_group.fetch_add(1, std::memory_order_relaxed);
        if (g >= groups) return;
        const uint32_t end = slice_list.group_begin(g + 1);
        for (uint32_t n = slice_list.group_begin(g); n < end; ++n)
            DecodeOneSlice(dispatch_hooks, slice_decoder, member, slice_list.start(n), n);
    }
}

bool CMPEGDecoder::DecodeSlices() {
    if (worker_count == 0 || !picture_data) return true;
    // A sequence without usable geometry decodes nothing.
    if (mb_width == 0) return true;
    if (!macroblock_claims.BeginPicture(MacroblockPositions(*this))) return false;
    in_stream_order = PredictsFromHeldSamples(*this);

    // The calling thread decodes every slice itself, one after the other,
    // with one worker (which spares two thread switches a slice), for a
    // picture whose output depends on the order of its slices, and when
    // there is no memory for the list.
    const uint32_t caller = worker_count > 1 ? worker_count : 0;
    CMPEGSliceDec* const own =
        caller_slice_decoder ? caller_slice_decoder : workers[0].slice_decoder;
    if (worker_count == 1 || in_stream_order ||
        !slice_list.Build(picture_data, picture_length,
                          RowsPerGroup(group_macroblocks, mb_width))) {
        StartCodeWalk walk(picture_data, picture_length);
        uint32_t ordinal = 0;
        while (const uint8_t* start = walk.Next())
            DecodeOneSlice(dispatch_hooks, own, own == caller_slice_decoder ? caller : 0, start,
                           ordinal++);
        return true;
    }

    // The calling thread counts among the decoding threads while it decodes
    // its share, and each worker from its wake-up to the end of its share.
    g_last_sharing.store(this, std::memory_order_relaxed);
    const uint32_t counted = caller_slice_decoder ? 1 : 0;
    const uint32_t decoding =
        g_decoding_threads.fetch_add(counted, std::memory_order_relaxed) + counted;
    const uint32_t helpers = WorkersToWake(
        slice_list.group_count(), processor_count > decoding ? processor_count - decoding : 0);
    g_decoding_threads.fetch_add(helpers, std::memory_order_relaxed);
    next_group.store(0, std::memory_order_relaxed);
    for (uint32_t k = 0; k < helpers; ++k) {
        if (dispatch_hooks) dispatch_hooks->wake(dispatch_hooks->context, k);
        zr::ResetEvent(workers[k].idle_event);
        // Release: the list and the counter are written before the worker's
        // wait returns.
        zr::SetEvent(workers[k].start_event);
    }
    if (caller_slice_decoder) DecodeGroups(caller_slice_decoder, caller);
    g_decoding_threads.fetch_sub(counted, std::memory_order_relaxed);
    // The picture is decoded only when every worker woken is idle again:
    // returning earlier would report a picture that is still being written
    // and let the next picture change the parameters under a running slice.
    if (helpers > 0)
        zr::WaitForEvents(idle_events, helpers, true, zr::kInfinite,
                          ProcessorLeftOver() ? kLastWorkersSpinUs : 0);
    return true;
}
