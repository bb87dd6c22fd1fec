// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/decode_loop.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

#include "common/mpeg_codes.h"
#include "host/decode/frame_threads.h"
#include "host/decode/picture_rules.h"

namespace zrdec {

namespace {

constexpr size_t kStoreAlignment = 64;  // the decoder needs 16; 64 suits cache lines

size_t AlignUp(size_t n) { return (n + kStoreAlignment - 1) & ~(kStoreAlignment - 1); }

// The three planes of `from` onto those of `to`.
void PlaneRanges(const FramePlanes& to, const FramePlanes& from, size_t luma, size_t chroma,
                 CopyRange ranges[3]) {
    ranges[0] = {to.y, from.y, luma};
    ranges[1] = {to.cb, from.cb, chroma};
    ranges[2] = {to.cr, from.cr, chroma};
}

// The first picture a frame's decoding needs: the earliest that its
// references need, or the frame itself when it has none (an I frame, whose
// second field, if P, predicts from the first: a group of pictures starts
// at it). Reading one of several references that is missing (a B picture
// whose group is closed) needs nothing.
template <typename Store>
uint32_t NeedsFrom(uint32_t picture, const Store* forward, const Store* backward) {
    uint32_t first = picture;
    for (const Store* reference : {forward, backward})
        if (reference && reference->needs_from < first)
            first = reference->needs_from;
    return first;
}

// Whether `next` repeats `current` field for field (the records have fixed
// layouts with their reserved bytes, read into zeroed records).
bool RepeatsSequence(const SequenceHeader& next, const SequenceHeader& current) {
    return memcmp(&next.info, &current.info, sizeof next.info) == 0 &&
           next.has_extension == current.has_extension &&
           memcmp(&next.ext, &current.ext, sizeof next.ext) == 0 &&
           next.has_display_extension == current.has_display_extension &&
           next.video_format == current.video_format &&
           next.has_colour_description == current.has_colour_description &&
           next.colour_primaries == current.colour_primaries &&
           next.transfer_characteristics == current.transfer_characteristics &&
           next.matrix_coefficients == current.matrix_coefficients &&
           next.display_horizontal_size == current.display_horizontal_size &&
           next.display_vertical_size == current.display_vertical_size;
}

}  // namespace

struct DecodeLoop::FrameStore {
    ~FrameStore() { free(memory); }
    uint8_t* memory = nullptr;  // own memory; null while only a host's planes were used
    FramePlanes planes{};       // the planes in use: in `memory`, or the host's
    PictureHeader first_picture;
    bool has_group = false;  // see DisplayFrame
    uint32_t group_number = 0;
    GroupHeader group;
    uint32_t picture = 0;  // see DisplayFrame
    uint32_t needs_from = 0;
    bool is_reference = false;
    bool awaiting_output = false;
    void* tag = nullptr;    // the FrameStoreHost's
    bool attached = false;  // the host holds it (between Attach and Detach)
    // With frame threads: the last job writing into it, and every job
    // that may still write or read it (done ones dropped when waited for).
    uint64_t writer = 0;
    mutable std::vector<uint64_t> users;
    bool leaving = false;  // in `leaving_`: left in display order, not yet shown
    // The loop's store on one thread (see `shadows_`) whose bytes this one
    // holds, -1 none; and, once acquired, what it must start as when no
    // concealment overwrites it whole: a copy of `stale` (left as it is
    // when null and `stale_black` is false), or black.
    int shadow = -1;
    const FrameStore* stale = nullptr;
    bool stale_black = false;
};

bool QueryGeometry(IZrMpegKernelDecoder* decoder, PlaneGeometry& g) {
    g = PlaneGeometry{};
    int32_t luma = 0, cb = 0, cr = 0;
    decoder->GetPlaneSizes(&luma, &cb, &cr);
    g.width = decoder->GetWidth();
    g.height = decoder->GetHeight();
    g.chroma_format = decoder->GetChromaFormat();
    g.luma_size = luma;
    g.chroma_size = cb;
    if (luma <= 0 || cb <= 0 || cr != cb || g.width <= 0 || g.height <= 0 || g.chroma_format < 0)
        return false;
    int64_t coded_width = 16 * ((static_cast<int64_t>(g.width) + 15) / 16);
    if (coded_width > luma || luma % coded_width != 0)
        return false;
    g.coded_width = static_cast<int>(coded_width);
    g.coded_height = static_cast<int>(luma / coded_width);
    g.chroma_width = g.chroma_format == 0 ? g.coded_width : g.coded_width / 2;
    if (cb % g.chroma_width != 0)
        return false;
    g.chroma_height = cb / g.chroma_width;
    int visible_cw, visible_ch;
    VisibleChromaSize(g.chroma_format, g.width, g.height, visible_cw, visible_ch);
    return g.coded_height >= g.height && g.chroma_height >= visible_ch;
}

DecodeLoop::DecodeLoop(IZrMpegKernelDecoder* decoder, Sink sink)
    : decoder_(decoder), sink_(std::move(sink)) {}

DecodeLoop::~DecodeLoop() {
    SettlePrefetch();
    AwaitJobs();
    ClearStores();
}

void DecodeLoop::set_frame_threads(FrameThreads* threads, bool small_pictures_too) {
    given_threads_ = threads && threads->size() > 1 ? threads : nullptr;
    threads_ = given_threads_;
    small_pictures_threaded_ = small_pictures_too;
}

// How the decoder given this picture pairs it: as the loop does, but for a
// first field that the loop closed and the decoder did not (see
// decoder_open_structure_).
void DecodeLoop::FollowDecoderPairing(const PictureHeader& picture) {
    const bool second = CompletesFieldPair(decoder_open_structure_, decoder_open_is_b_, picture);
    decoder_open_structure_ =
        picture.picture_structure != kFramePicture && !second ? picture.picture_structure : 0;
    decoder_open_is_b_ = !IsReferencePicture(picture);
}

// Pictures of at most kInlineMacroblocks are decoded on the calling thread
// even with frame threads, unless asked otherwise: handing one to another
// thread and hearing back costs more than decoding it (100,000 12x12
// pictures took 2.3 s on three frame threads, 0.11 s on one; 176x144, 0.36
// s against 0.31 s). From SIF up the balance depends on the bits a picture
// carries, and frame threads stay. Called with a new geometry, when no job
// is left.
void DecodeLoop::ChooseFrameThreads() {
    const int macroblocks = ((geometry_.width + 15) / 16) * ((geometry_.height + 15) / 16);
    const bool worth_it = small_pictures_threaded_ || macroblocks > kInlineMacroblocks;
    FrameThreads* const chosen = given_threads_ && worth_it ? given_threads_ : nullptr;
    // decoder_open_structure_ follows the decoder of last_thread_ on frame
    // threads (no other holds a field open) and decoder_ here.
    if (chosen && !threads_) {
        // Back from pictures decoded here by decoder_: last_thread_ is its.
        for (int i = 0; i < chosen->size(); ++i)
            if (chosen->decoder(i) == decoder_)
                last_thread_ = next_thread_ = i;
    } else if (!chosen && threads_ && threads_->decoder(last_thread_) != decoder_) {
        decoder_open_structure_ = 0;
    }
    threads_ = chosen;
}

// Nothing decodes into the store or reads it any more.
void DecodeLoop::AwaitIdle(FrameStore* store) {
    if (!threads_)
        return;
    for (uint64_t job : store->users)
        threads_->Wait(job);
    store->users.clear();
}

void DecodeLoop::AwaitJobs() {
    if (!threads_)
        return;
    threads_->WaitAll();
    for (auto& store : stores_)
        store->users.clear();
}

// Every frame store goes, each one the host still holds detached first.
void DecodeLoop::ClearStores() {
    AwaitJobs();
    shadows_.clear();
    if (store_host_)
        for (auto& store : stores_) {
            if (store->attached)
                store_host_->Detach(store->tag);
            store_host_->Forget(store->tag);
        }
    stores_.clear();
}

Status FrameStoreBytes(const SequenceHeader& seq, int64_t& bytes, int64_t limit) {
    bytes = -1;
    int64_t width = seq.info.horizontal_size_value & 0xFFF;
    int64_t height = seq.info.vertical_size_value & 0xFFF;
    int chroma_format = 1;
    if (seq.has_extension) {
        width |= static_cast<int64_t>(seq.ext.horizontal_size_extension) << 12;
        height |= static_cast<int64_t>(seq.ext.vertical_size_extension) << 12;
        chroma_format = seq.ext.chroma_format;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width < 1 || height < 1 || width > 16383 || height > 16383)
        return Status::Error("picture size " + size + " is outside 1x1 .. 16383x16383");
    // Rows are whole macroblocks; interlaced pictures have an even number
    // of macroblock rows, so 32 lines is the upper bound of the rounding.
    int64_t luma = ((width + 15) & ~int64_t{15}) * ((height + 31) & ~int64_t{31});
    int64_t total = chroma_format == 3 ? 3 * luma : chroma_format == 2 ? 2 * luma : luma * 3 / 2;
    if (total > limit)
        return Status::Error("picture size " + size + " needs frame stores of " +
                             std::to_string((total + (int64_t{1} << 20) - 1) >> 20) +
                             " MiB, more than the " + std::to_string(limit >> 20) +
                             " MiB this host accepts");
    bytes = total;
    return {};
}

// A sequence that cannot be decoded. Before any usable one there is nothing
// to go on with; after one, a hostile or damaged header must not end the
// decode of what follows: the frames held leave first, since nothing after
// this header may predict from them across it.
Status DecodeLoop::Refuse(const EsUnit& unit, const std::string& what) {
    const Status where = Status::AtByte(unit.offset, what);
    if (!have_sequence_)
        return where;
    SettlePrefetch();
    FlushAll();
    ShowDecoded(true);
    refused_ = true;
    if (counts_.refused_sequences++ == 0)
        first_refusal_ = where;
    return {};
}

std::string DecodeLoop::refused_text(const std::string& name) const {
    const uint32_t n = counts_.refused_sequences;
    if (n == 0)
        return "";
    const std::string pictures = std::to_string(counts_.refused_pictures) +
                                 (counts_.refused_pictures == 1 ? " picture" : " pictures");
    if (n == 1)
        return first_refusal_.Message(name) + "; skipped that sequence and its " + pictures;
    return first_refusal_.Message(name) + "; skipped that sequence and " + std::to_string(n - 1) +
           " more that cannot be decoded, " + pictures + " in all";
}

Status DecodeLoop::Sequence(const EsUnit& unit) {
    // With frame threads, a header that repeats the sequence in force (as
    // streams do at every group) changes no decoder: each holds that
    // sequence, and none holds matrices a picture loaded (that decoder
    // would go back to the sequence's). Taking it again would wait for
    // every frame decoding ahead, at each repetition; so the frames go on
    // decoding and leave as they are done.
    if (threads_ && have_sequence_ && !refused_ && !matrices_pinned_ &&
        RepeatsSequence(unit.sequence, sequence_)) {
        ++counts_.sequences;
        return {};
    }
    // The frames leaving show the sequence they were decoded in; the sink
    // may stop at one of them, and then this header is not seen.
    const bool sink_stopped = sink_stopped_;
    ShowDecoded(true);
    if (sink_stopped_ && !sink_stopped)
        return {};
    SequenceHeader next = unit.sequence;
    int64_t bytes = 0;
    const Status size = FrameStoreBytes(next, bytes, max_store_bytes_);
    if (!size.ok())
        return Refuse(unit, size.what());
    SettlePrefetch();
    AwaitJobs();  // no decoder takes a sequence while it decodes
    matrices_pinned_ = false;
    decoder_->SetSequence(&next.info, next.has_extension ? &next.ext : nullptr, 0);
    for (int i = 0; threads_ && i < threads_->size(); ++i)
        if (threads_->decoder(i) != decoder_)
            threads_->decoder(i)->SetSequence(&next.info, next.has_extension ? &next.ext : nullptr,
                                              0);
    PlaneGeometry g;
    if (!QueryGeometry(decoder_, g))
        return Refuse(unit, "the decoder cannot use this sequence (" + std::to_string(g.width) +
                                "x" + std::to_string(g.height) + ")");
    ++counts_.sequences;
    refused_ = false;
    bool same = have_sequence_ && g.luma_size == geometry_.luma_size &&
                g.chroma_size == geometry_.chroma_size && g.width == geometry_.width &&
                g.height == geometry_.height && g.chroma_format == geometry_.chroma_format;
    if (!same) {
        // New frame stores for the new geometry; what the old ones hold for
        // display leaves first.
        FlushAll();
        ShowDecoded(true);
        ClearStores();
        spare_.reset();
        if (have_sequence_)
            ++counts_.size_changes;
    }
    sequence_ = next;
    geometry_ = g;
    have_sequence_ = true;
    if (!same)
        ChooseFrameThreads();
    if (!same || !marks_)
        marks_ = std::make_shared<const MacroblockMarks>(g.coded_width, g.coded_height,
                                                         g.chroma_width, g.chroma_height);
    const PictureShape shape = ShapeOf(PictureHeader{});
    frame_rows_ =
        MacroblockRows(shape.height, shape.mpeg2, shape.progressive_sequence, kFramePicture);
    return {};
}

bool DecodeLoop::AllocateStore(FrameStore& store, bool black) const {
    if (store.memory) {
        // Planes of the host's were in use: its own memory again.
        store.planes = PlanesIn(store.memory);
        return true;
    }
    size_t luma = AlignUp(static_cast<size_t>(geometry_.luma_size));
    size_t chroma = AlignUp(static_cast<size_t>(geometry_.chroma_size));
    void* memory = nullptr;
    if (posix_memalign(&memory, kStoreAlignment, luma + 2 * chroma) != 0)
        return false;
    store.memory = static_cast<uint8_t*>(memory);
    // Black, so that areas a damaged picture leaves unwritten are defined.
    // The spare needs none: it is always written whole before anything
    // reads it.
    if (black) {
        memset(store.memory, 16, luma);
        memset(store.memory + luma, 128, 2 * chroma);
    }
    store.planes = PlanesIn(store.memory);
    return true;
}

FramePlanes DecodeLoop::PlanesIn(uint8_t* memory) const {
    const size_t luma = AlignUp(static_cast<size_t>(geometry_.luma_size));
    const size_t chroma = AlignUp(static_cast<size_t>(geometry_.chroma_size));
    return FramePlanes{memory, memory + luma, memory + luma + chroma};
}

// A frame store for a new frame: one that holds nothing needed, else a new
// one. With a store host, the host says where its planes are.
// With frame threads, frames wait in `leaving_` and decode ahead, so more
// stores are in use than on one thread, and another store may be taken.
// Where a picture leaves macroblocks unwritten (damage, concealment off, an
// I picture) it must show what the store of a decode on one thread held:
// `shadows_` follows that decode's choices, each entry the store now holding
// its bytes, kept until they are copied on or the store is reused as is.
DecodeLoop::FrameStore* DecodeLoop::AcquireBeside() {
    int shadow = -1;
    for (size_t i = 0; i < shadows_.size(); ++i) {
        const FrameStore* s = shadows_[i];
        if (!s->is_reference && (!s->awaiting_output || s->leaving) && s != open_field_) {
            shadow = static_cast<int>(i);
            break;
        }
    }
    FrameStore* held = shadow >= 0 ? shadows_[shadow] : nullptr;
    FrameStore* store = nullptr;
    if (held && !held->awaiting_output) {
        store = held;  // the same bytes: as on one thread
    } else {
        for (auto& s : stores_)
            if (!s->is_reference && !s->awaiting_output && s.get() != open_field_ &&
                s->shadow < 0) {
                store = s.get();
                break;
            }
        if (!store) {
            auto fresh = std::make_unique<FrameStore>();
            if (!AllocateStore(*fresh, true))
                return nullptr;
            stores_.push_back(std::move(fresh));
            store = stores_.back().get();
        }
    }
    AwaitIdle(store);
    store->stale = held == store ? nullptr : held;
    store->stale_black = !held;
    if (held)
        held->shadow = -1;
    if (shadow < 0) {
        shadow = static_cast<int>(shadows_.size());
        shadows_.push_back(nullptr);
    }
    shadows_[shadow] = store;
    store->shadow = shadow;
    return store;
}

DecodeLoop::Acquired DecodeLoop::Acquire(const PictureHeader& pic, FrameStore** out) {
    if (threads_ && !store_host_) {
        *out = AcquireBeside();
        return *out ? Acquired::kStore : Acquired::kFailed;
    }
    FrameStore* store = nullptr;
    for (auto& s : stores_)
        if (!s->is_reference && !s->awaiting_output && s.get() != open_field_) {
            store = s.get();
            break;
        }
    if (!store) {
        auto fresh = std::make_unique<FrameStore>();
        // Without a host, the memory comes with the store.
        if (!store_host_ && !AllocateStore(*fresh, true))
            return Acquired::kFailed;
        stores_.push_back(std::move(fresh));
        store = stores_.back().get();
    }
    AwaitIdle(store);
    if (store_host_) {
        switch (store_host_->Attach(pic, store->tag, store->planes)) {
        case FrameStoreHost::kLeaveOut: return Acquired::kLeftOut;
        case FrameStoreHost::kLoopMemory:
            if (!AllocateStore(*store, true)) {
                store_host_->Detach(store->tag);
                return Acquired::kFailed;
            }
            break;
        case FrameStoreHost::kHostPlanes: break;
        }
        store->attached = true;
    }
    *out = store;
    return Acquired::kStore;
}

FramePlanes DecodeLoop::FieldPlanes(const FrameStore* store, int picture_structure) const {
    FramePlanes planes = store->planes;
    if (picture_structure == kBottomField) {
        // A bottom field starts one plane row into the frame.
        planes.y += geometry_.coded_width;
        planes.cb += geometry_.chroma_width;
        planes.cr += geometry_.chroma_width;
    }
    return planes;
}

FrameCopier& DecodeLoop::Copier() {
    if (!copier_)
        copier_ = std::make_unique<FrameCopier>(copy_helpers_ < 0 ? FrameCopier::DefaultHelpers()
                                                                  : copy_helpers_);
    return *copier_;
}

void DecodeLoop::Conceal(FrameStore* store, const FrameStore* source) {
    const size_t luma = static_cast<size_t>(geometry_.luma_size);
    const size_t chroma = static_cast<size_t>(geometry_.chroma_size);
    if (source && source == prefetched_from_) {
        // The copy was made into the spare while the previous picture
        // decoded, from this same reference, unchanged since. The store's
        // own bytes were about to be overwritten whole: it takes the spare's
        // memory and leaves its own as the next spare.
        copier_->Wait();
        prefetched_from_ = nullptr;
        std::swap(store->memory, spare_->memory);
        std::swap(store->planes, spare_->planes);
        return;
    }
    SettlePrefetch();
    if (source) {
        CopyWhole(store, source);
    } else {
        memset(store->planes.y, 16, luma);
        memset(store->planes.cb, 128, chroma);
        memset(store->planes.cr, 128, chroma);
    }
}

// The whole copy, split across the copier's threads; a copy in the
// background for the next picture goes on.
void DecodeLoop::CopyWhole(FrameStore* store, const FrameStore* source) {
    CopyRange ranges[3];
    PlaneRanges(store->planes, source->planes, static_cast<size_t>(geometry_.luma_size),
                static_cast<size_t>(geometry_.chroma_size), ranges);
    Copier().CopyNow(ranges, 3);
}

PictureShape DecodeLoop::ShapeOf(const PictureHeader& pic) const {
    return zrdec::ShapeOf(sequence_, pic);
}

// Whether a concealed picture is marked instead of copied (see
// macroblock_marks.h): a frame picture (a field leaves the other field's
// lines to a picture that may never come), whose every reference is a frame
// the loop holds (a missing one makes the decoder predict from black, or
// nothing where its black planes cannot be had), and whose slices look
// whole (damage the survey sees would only be decoded twice).
bool DecodeLoop::Marks(const PictureHeader& pic, const FrameStore* forward,
                       const FrameStore* backward, const FrameStore* source) const {
    if (!mark_instead_of_copy_ || !marks_ || !source || pic.picture_structure != kFramePicture)
        return false;
    if (!forward || (pic.picture_coding_type == kPictureB && !backward))
        return false;
    return marks_->Fits(frame_rows_);
}

DecodeLoop::MarkCounts DecodeLoop::mark_counts() const {
    MarkCounts counts = mark_counts_;
    counts.decoded_again += decoded_again_on_threads_->load();
    return counts;
}

// The reference a P or B frame (or first field) arriving now would start
// from, or null; `second_field` tells that it completes the open field pair
// instead (no copy then).
const DecodeLoop::FrameStore* DecodeLoop::ConcealSource(const PictureHeader& pic,
                                                        bool* second_field) const {
    *second_field = CompletesFieldPair(open_field_ ? open_structure_ : 0, open_is_b_, pic);
    if (*second_field)
        return nullptr;
    switch (ConcealmentReference(pic, older_ != nullptr)) {
    case 1: return older_;
    case 2: return newer_;
    default: return nullptr;
    }
}

// Called just before `decoding` is handed to the decoder, with every
// reference already in place for the next picture. When the next picture
// will start as a copy of a reference other than the one being decoded, that
// reference is complete and nothing writes to it until the next picture: a
// helper copies it into the spare meanwhile.
void DecodeLoop::PrefetchConcealment(const PictureHeader& next, const FrameStore* decoding) {
    bool second_field = false;
    const FrameStore* source = ConcealSource(next, &second_field);
    if (!source || source == decoding || store_host_ || threads_)
        return;
    if (!IsReferencePicture(next) && !b_references_ && !keep_broken_b_)
        return;  // a B picture that will be left out
    const bool is_b = !IsReferencePicture(next);
    if (Marks(next, is_b ? older_ : newer_, is_b ? newer_ : nullptr, source))
        return;  // it will most likely be marked, not copied
    FrameCopier& copier = Copier();
    const size_t bytes =
        static_cast<size_t>(geometry_.luma_size) + 2 * static_cast<size_t>(geometry_.chroma_size);
    if (!copier.UsesHelpers(bytes))
        return;  // one processor, or a small frame: the copy costs the same now
    if (!spare_) {
        auto spare = std::make_unique<FrameStore>();
        if (!AllocateStore(*spare, false))
            return;
        spare_ = std::move(spare);
    }
    CopyRange ranges[3];
    PlaneRanges(spare_->planes, source->planes, static_cast<size_t>(geometry_.luma_size),
                static_cast<size_t>(geometry_.chroma_size), ranges);
    copier.CopyInBackground(ranges, 3);
    prefetched_from_ = source;
}

// A copy in the spare that no picture took: waited for and dropped, before
// anything could write to its reference or free it.
void DecodeLoop::SettlePrefetch() {
    if (copier_)
        copier_->Wait();
    prefetched_from_ = nullptr;
}

// A frame leaves in display order. With frame threads it waits in
// `leaving_` until its decode is done (see ShowDecoded).
void DecodeLoop::Output(FrameStore* store) {
    if (threads_ && !stopped_) {
        store->leaving = true;
        leaving_.push_back(Leaving{store, counts_});
        return;
    }
    Show(store, !stopped_);
}

// The frames waiting to leave whose decode is done, in their order; with
// `all`, every one, waited for. The sink sees the counts as they were when
// the frame left, and when it stops the loop, those counts stay: the
// pictures handed over after it count as they would had the loop stopped
// then.
void DecodeLoop::ShowDecoded(bool all) {
    while (!leaving_.empty()) {
        Leaving leaving = leaving_.front();
        if (!all && !threads_->Done(leaving.store->writer))
            return;
        threads_->Wait(leaving.store->writer);
        leaving_.pop_front();
        PictureCounts now = counts_;
        counts_ = leaving.counts;
        counts_.frames = now.frames;
        const bool was_stopped = sink_stopped_;
        Show(leaving.store, !sink_stopped_);
        if (was_stopped || !sink_stopped_) {
            now.frames = counts_.frames;
            counts_ = now;
        }
    }
}

void DecodeLoop::Settle() { ShowDecoded(true); }

// The frame goes to the sink when `send`, else only back to its host.
void DecodeLoop::Show(FrameStore* store, bool send) {
    store->awaiting_output = false;
    store->leaving = false;
    if (!send) {
        Recycle(store);
        return;
    }
    DisplayFrame shown;
    shown.frame.plane[0] = store->planes.y;
    shown.frame.plane[1] = store->planes.cb;
    shown.frame.plane[2] = store->planes.cr;
    shown.frame.stride[0] = static_cast<size_t>(geometry_.coded_width);
    shown.frame.stride[1] = shown.frame.stride[2] = static_cast<size_t>(geometry_.chroma_width);
    shown.geometry = &geometry_;
    shown.sequence = &sequence_;
    shown.first_picture = store->first_picture;
    shown.has_group = store->has_group;
    shown.group_number = store->group_number;
    if (store->has_group)
        shown.group = store->group;
    shown.picture = store->picture;
    shown.needs_from = store->needs_from;
    shown.tag = store->tag;
    ++counts_.frames;
    if (!sink_(shown))
        stopped_ = sink_stopped_ = true;
    Recycle(store);
}

void DecodeLoop::Release(FrameStore* store) {
    if (!store)
        return;
    store->is_reference = false;
    Recycle(store);
}

// A store that holds nothing needed any more goes back to its host.
void DecodeLoop::Recycle(FrameStore* store) {
    if (!store->attached || store->is_reference || store->awaiting_output || store == open_field_)
        return;
    AwaitIdle(store);
    store->attached = false;
    store_host_->Detach(store->tag);
}

// A first field whose pair did not come: its frame is complete as it is.
void DecodeLoop::CloseOpenField() {
    FrameStore* store = open_field_;
    if (!store)
        return;
    open_field_ = nullptr;
    if (open_is_b_)
        Output(store);
}

void DecodeLoop::FlushAll() {
    CloseOpenField();
    if (newer_ && newer_->awaiting_output)
        Output(newer_);
    Release(older_);
    Release(newer_);
    older_ = newer_ = nullptr;
    b_references_ = false;
    skipped_field_ = 0;
}

// A B picture whose forward reference the loop does not hold is left out,
// and so is the second field of a first field left out; true for those.
// The count is of frames: a field pair is one.
bool DecodeLoop::SkipsB(const PictureHeader& pic, bool second_field) {
    if (need_intra_) {
        if (pic.picture_coding_type != kPictureI && pic.picture_coding_type != kPictureD)
            return true;
        need_intra_ = false;
    }
    const int structure = pic.picture_structure;
    const bool is_b = !IsReferencePicture(pic);
    const bool pair_of_skipped = CompletesFieldPair(skipped_field_, true, pic);
    skipped_field_ = 0;
    if (!is_b || second_field)
        return false;
    if (pair_of_skipped)
        return true;
    if (b_references_ || keep_broken_b_)
        return false;
    // A reference first field still waiting for its pair has none now.
    CloseOpenField();
    ++counts_.skipped_b;
    if (structure != kFramePicture)
        skipped_field_ = structure;
    return true;
}

// Reports the picture when its slices or references show damage; false when
// the report says to stop.
bool DecodeLoop::CheckDamage(const EsUnit& unit, const SliceSurvey& survey,
                             bool missing_reference) {
    const PictureHeader& pic = unit.picture;
    if (!survey.damaged() && !missing_reference)
        return true;
    // The frames before it leave first: the sink may stop the loop before
    // this picture, and then it is not reported.
    ShowDecoded(true);
    if (stopped_)
        return true;
    static const char kTypes[] = "?IPBD";
    std::string what = "picture " + std::to_string(counts_.pictures - 1) + " (" +
                       kTypes[pic.picture_coding_type <= kPictureD ? pic.picture_coding_type : 0] +
                       ", in decoding order) is damaged: ";
    if (missing_reference)
        what += "no reference picture precedes it";
    if (survey.damaged())
        what += (missing_reference ? "; " : "") + survey.Describe(unit.offset);
    DamageReport::PictureDamage damage;
    damage.missing_rows = survey.missing_rows;
    damage.bad_slices = survey.bad_slices;
    damage.missing_reference = missing_reference;
    damage_->Picture(unit.offset, damage, what);
    return !damage_->stopped();
}

// With frame threads, frames whose decode is done leave; a few more may
// wait, as many as there are threads decoding ahead.
void DecodeLoop::LetDecodedFramesLeave() {
    if (!threads_)
        return;
    ShowDecoded(false);
    while (leaving_.size() > 2 * static_cast<size_t>(threads_->size())) {
        threads_->Wait(leaving_.front().store->writer);
        ShowDecoded(false);
    }
}

void DecodeLoop::CountPicture(const PictureHeader& pic, bool decode) {
    const int structure = pic.picture_structure;
    ++counts_.pictures;
    if (!decode)
        ++counts_.parsed_only;
    ++counts_.by_type[pic.picture_coding_type <= kPictureD ? pic.picture_coding_type : 0];
    ++counts_.by_structure[structure <= kFramePicture ? structure : 0];
}

// The slices are surveyed for the damage report, for a picture that may be
// marked instead of copied, and for the frame thread it goes to. False when
// the damage report stops the loop.
bool DecodeLoop::SurveySlices(const EsUnit& unit, bool decode, PicturePlan& plan) {
    const PictureHeader& pic = unit.picture;
    if (!decode ||
        !(damage_ || threads_ || (conceal_ && mark_instead_of_copy_ && !plan.second_field)))
        return true;
    // A P frame or first field predicts from the newest reference; the
    // second field of a pair can predict from its first field.
    const bool missing_reference =
        !plan.second_field && pic.picture_coding_type == kPictureP && !newer_;
    const SliceSurvey& survey = surveyor_.Survey(unit.data, unit.length, ShapeOf(pic));
    // Rows that the profile lets go without a slice are left unwritten:
    // their marks would stay, and the picture be decoded twice.
    plan.slices_whole = !survey.damaged() && survey.uncoded_rows == 0;
    slice_rows_ = survey.rows - survey.missing_rows - survey.uncoded_rows;
    if (!damage_ || CheckDamage(unit, survey, missing_reference))
        return true;
    // The frame before a damaged reference picture in display order is
    // whole: it leaves before the loop stops.
    if (IsReferencePicture(pic) && !plan.second_field && newer_ && newer_->awaiting_output) {
        CloseOpenField();
        Output(newer_);
    }
    stopped_ = true;
    return false;
}

// Both fields of a pair share one frame store. For a reference pair the
// store is already the newest reference, so the one before it is what the
// second field's P prediction reads besides the first field (which the
// decoder takes from the output planes).
void DecodeLoop::TakeSecondFieldStore(const PictureHeader& pic, PicturePlan& plan) {
    plan.store = open_field_;
    open_field_ = nullptr;
    if (!IsReferencePicture(pic)) {
        plan.forward = older_;
        plan.backward = newer_;
    } else if (pic.picture_coding_type == kPictureP) {
        plan.forward = older_;
    }
}

// A frame picture or first field gets a frame store of its own, its
// references and its concealment; a reference picture moves the references
// on. False when the picture is left out or the loop stopped.
bool DecodeLoop::TakeNewStore(const EsUnit& unit, bool decode, PicturePlan& plan) {
    const PictureHeader& pic = unit.picture;
    const bool is_b = !IsReferencePicture(pic);
    CloseOpenField();
    if (stopped_)
        return false;
    FrameStore* store = nullptr;
    const Acquired acquired = Acquire(pic, &store);
    if (acquired == Acquired::kLeftOut)
        return false;
    if (acquired == Acquired::kFailed) {
        ShowDecoded(true);
        if (stopped_)
            return false;
        error_ = Status::AtByte(
            unit.offset, "cannot allocate a frame store of " +
                             std::to_string(static_cast<int64_t>(geometry_.luma_size) +
                                            2 * static_cast<int64_t>(geometry_.chroma_size)) +
                             " bytes");
        stopped_ = true;
        return false;
    }
    plan.store = store;
    store->first_picture = pic;
    store->has_group = has_group_;
    store->group_number = group_number_;
    if (has_group_)
        store->group = group_;
    // P: the reference it predicts from; B: the earlier reference, the
    // picture before it in display order.
    const int source = ConcealmentReference(pic, older_ != nullptr);
    plan.concealed = decode && conceal_ && source;
    plan.conceal_source = source == 1 ? older_ : newer_;
    // P: forward is the newer reference; B: forward the older one, backward
    // the newer.
    plan.marked = plan.concealed && plan.slices_whole &&
                  Marks(pic, is_b ? older_ : newer_, is_b ? newer_ : nullptr, plan.conceal_source);
    if (plan.concealed && !threads_ && !plan.marked)
        Conceal(store, plan.conceal_source);
    store->picture = counts_.pictures - 1;
    if (is_b) {
        plan.forward = older_;
        plan.backward = newer_;
        store->needs_from = NeedsFrom(store->picture, plan.forward, plan.backward);
        store->awaiting_output = true;
    } else {
        if (pic.picture_coding_type == kPictureP)
            plan.forward = newer_;
        store->needs_from = NeedsFrom<FrameStore>(store->picture, plan.forward, nullptr);
        // The previous reference frame is next in display order now.
        if (newer_ && newer_->awaiting_output)
            Output(newer_);
        Release(older_);
        older_ = newer_;
        newer_ = store;
        // The B pictures up to the next reference predict from these two,
        // unless the group header before this one says that their forward
        // reference is not the picture before it (broken_link) or that they
        // need none (closed_gop: backward prediction only).
        b_references_ = BPicturesHaveReferences(unit, older_ != nullptr);
        store->is_reference = true;
        store->awaiting_output = true;
        if (stopped_)
            return false;
    }
    if (pic.picture_structure != kFramePicture) {
        open_field_ = store;
        open_structure_ = pic.picture_structure;
        open_is_b_ = is_b;
    }
    return true;
}

// The picture decoded on the calling thread, with the next picture's
// concealment copy made meanwhile.
void DecodeLoop::DecodeHere(const EsUnit& unit, const PictureHeader* next,
                            const PicturePlan& plan) {
    FollowDecoderPairing(unit.picture);
    // A background copy still running would race this decode if its
    // reference were the store written now.
    if (prefetched_from_)
        SettlePrefetch();
    if (next && conceal_)
        PrefetchConcealment(*next, plan.store);
    FramePlanes output = FieldPlanes(plan.store, unit.picture.picture_structure);
    const auto decode = [&] {
        return decoder_->DecodePicture(unit.data, static_cast<uint32_t>(unit.length), &output,
                                       plan.forward ? &plan.forward->planes : nullptr,
                                       plan.backward ? &plan.backward->planes : nullptr);
    };
    int32_t result;
    if (plan.marked) {
        ++mark_counts_.marked;
        bool again = false;
        result = marks_->DecodeMarked(
            plan.store->planes, plan.conceal_source->planes, frame_rows_, decode,
            [&] { CopyWhole(plan.store, plan.conceal_source); }, &again);
        mark_counts_.decoded_again += again;
    } else {
        result = decode();
    }
    if (picture_hook_)
        ReportDecoded(unit, plan.store, plan.forward, plan.backward, plan.second_field, result);
}

void DecodeLoop::Picture(const EsUnit& unit, bool decode, const PictureHeader* next) {
    LetDecodedFramesLeave();
    if (unit.has_group) {
        has_group_ = true;
        ++group_number_;
        group_ = unit.group;
    }
    if (stopped_ || !have_sequence_)
        return;
    if (refused_) {
        ++counts_.refused_pictures;
        return;
    }
    const PictureHeader& pic = unit.picture;
    CountPicture(pic, decode);
    PicturePlan plan;
    plan.second_field = CompletesFieldPair(open_field_ ? open_structure_ : 0, open_is_b_, pic);
    if (SkipsB(pic, plan.second_field) || !SurveySlices(unit, decode, plan))
        return;
    if (stopped_)
        return;  // the sink stopped at a frame before this picture
    if (plan.second_field)
        TakeSecondFieldStore(pic, plan);
    else if (!TakeNewStore(unit, decode, plan))
        return;

    if (threads_ && (decode || (!plan.second_field && !plan.concealed))) {
        DecodeOnThread(unit, decode, plan.store, plan.forward, plan.backward, plan.concealed,
                       plan.conceal_source, plan.second_field, plan.marked);
    } else if (decode) {
        DecodeHere(unit, next, plan);
    }
    if (!IsReferencePicture(pic) && !open_field_)
        Output(plan.store);
}

void DecodeLoop::Finish() {
    SettlePrefetch();
    FlushAll();
    ShowDecoded(true);
}

void DecodeLoop::Drop() {
    SettlePrefetch();
    // What left before the jump was shown; nothing may still decode into
    // the stores that are given up.
    ShowDecoded(true);
    AwaitJobs();
    open_field_ = older_ = newer_ = nullptr;
    for (auto& store : stores_) {
        store->is_reference = store->awaiting_output = false;
        Recycle(store.get());
    }
    b_references_ = false;
    skipped_field_ = 0;
    need_intra_ = true;
    has_group_ = false;
}

// The frame thread a picture to decode goes to, as the pictures before it
// and the decoders' open field pairs and loaded matrices decide.
int DecodeLoop::FrameThreadFor(const EsUnit& unit) {
    int thread = last_thread_;
    // A picture with enough macroblocks in the rows where its slices
    // start goes where the one before went: its decoder's slice workers
    // share it among the processors at less cost than decoders side by
    // side (which also leave a reference picture's decoder without
    // helpers while the others decode B pictures), and the loop parses
    // ahead meanwhile. MPEG-1 SIF (330 macroblocks in 15 rows) decodes
    // faster so on 4 and 8 frame threads; a picture of one slice, which
    // no worker can share, still spreads.
    const int shared = slice_rows_ * (geometry_.coded_width / 16);
    const bool shared_by_workers = shared >= kSharedMacroblocksPerFrameThread * threads_->size();
    if (!decoder_open_structure_ && !matrices_pinned_ && !shared_by_workers) {
        thread = next_thread_;
        next_thread_ = (next_thread_ + 1) % threads_->size();
    }
    // Matrices loaded by a picture are in its decoder only: up to the
    // next sequence, which every decoder takes, the pictures go there.
    if (LoadsQuantMatrices(unit.data, unit.length))
        matrices_pinned_ = true;
    last_thread_ = thread;
    FollowDecoderPairing(unit.picture);
    return thread;
}

namespace {

// A picture's work on a frame thread: its bytes, the planes it writes and
// reads, and the concealment copy made before the decode.
struct PictureJob {
    std::vector<uint8_t> bytes;
    FramePlanes output, frame, forward, backward, source;
    bool decode, has_forward, has_backward, conceal, has_source, marked;
    size_t luma, chroma;
    int rows;
    std::shared_ptr<const MacroblockMarks> marks;
    std::shared_ptr<std::atomic<uint32_t>> decoded_again;

    void CopyWhole() const {
        memcpy(frame.y, source.y, luma);
        memcpy(frame.cb, source.cb, chroma);
        memcpy(frame.cr, source.cr, chroma);
    }
    int32_t Decode(IZrMpegKernelDecoder* decoder) {
        return decoder->DecodePicture(bytes.data(), static_cast<uint32_t>(bytes.size()), &output,
                                      has_forward ? &forward : nullptr,
                                      has_backward ? &backward : nullptr);
    }
    int32_t Run(IZrMpegKernelDecoder* decoder) {
        if (marked) {
            bool again = false;
            const int32_t result = marks->DecodeMarked(
                frame, source, rows, [&] { return Decode(decoder); }, [&] { CopyWhole(); }, &again);
            *decoded_again += again;
            return result;
        }
        if (conceal) {
            if (has_source) {
                CopyWhole();
            } else {
                memset(frame.y, 16, luma);
                memset(frame.cb, 128, chroma);
                memset(frame.cr, 128, chroma);
            }
        }
        return decode ? Decode(decoder) : 0;
    }
};

}  // namespace

// The picture as a job on a frame thread: it starts once the jobs writing
// the frames it reads (references, concealment source) are done. Its bytes
// are copied, since the reader's window moves on; the concealment copy is
// made by the job, after its source is decoded and before the decode.
void DecodeLoop::DecodeOnThread(const EsUnit& unit, bool decode, FrameStore* store,
                                const FrameStore* forward, const FrameStore* backward, bool conceal,
                                const FrameStore* source, bool second_field, bool marked) {
    const int structure = unit.picture.picture_structure;
    // A frame store that no concealment overwrites whole starts as the
    // store on one thread would hold it.
    const FrameStore* stale = nullptr;
    bool black = false;
    if (!second_field && !conceal) {
        stale = store->stale;
        black = store->stale_black;
    }
    store->stale = nullptr;
    store->stale_black = false;
    if (!decode) {
        // Parsed only: its frame still shows those bytes.
        if (!stale && !black)
            return;
        forward = backward = nullptr;
        conceal = true;
        source = stale;
        stale = nullptr;
    } else if (stale || black) {
        conceal = true;
        source = stale;
    }
    const int thread = decode ? FrameThreadFor(unit) : last_thread_;

    auto job = std::make_shared<PictureJob>();
    job->decode = decode;
    if (decode)
        job->bytes.assign(unit.data, unit.data + unit.length);
    job->output = FieldPlanes(store, structure);
    job->frame = store->planes;
    job->has_forward = forward != nullptr;
    job->has_backward = backward != nullptr;
    job->forward = forward ? forward->planes : FramePlanes{};
    job->backward = backward ? backward->planes : FramePlanes{};
    job->conceal = conceal;
    job->has_source = source != nullptr;
    job->source = source ? source->planes : FramePlanes{};
    job->luma = static_cast<size_t>(geometry_.luma_size);
    job->chroma = static_cast<size_t>(geometry_.chroma_size);
    job->marked = marked && decode && conceal && source;
    job->rows = frame_rows_;
    if (job->marked) {
        ++mark_counts_.marked;
        job->marks = marks_;
        job->decoded_again = decoded_again_on_threads_;
    }
    auto result = std::make_shared<int32_t>(0);
    const uint64_t after[4] = {forward ? forward->writer : 0, backward ? backward->writer : 0,
                               conceal && source ? source->writer : 0, store->writer};
    const uint64_t id = threads_->Submit(
        thread, [job, result](IZrMpegKernelDecoder* decoder) { *result = job->Run(decoder); },
        after, 4);
    store->writer = id;
    store->users.push_back(id);
    for (const FrameStore* read : {forward, backward, conceal ? source : nullptr})
        if (read)
            read->users.push_back(id);
    if (decode && picture_hook_) {
        threads_->Wait(id);
        ReportDecoded(unit, store, forward, backward, second_field, *result);
    }
}

// What the picture hook is told of a picture once it is decoded.
void DecodeLoop::ReportDecoded(const EsUnit& unit, const FrameStore* store,
                               const FrameStore* forward, const FrameStore* backward,
                               bool second_field, int32_t result) {
    DecodedPicture decoded;
    decoded.unit = &unit;
    decoded.frame = store->planes;
    decoded.tag = store->tag;
    decoded.forward = forward ? &forward->planes : nullptr;
    decoded.backward = backward ? &backward->planes : nullptr;
    decoded.second_field = second_field;
    decoded.result = result;
    picture_hook_(decoded);
}

}  // namespace zrdec
