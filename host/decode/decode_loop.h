// SPDX-License-Identifier: BSD-2-Clause
// The host's decoding loop: installs each sequence in the decoder, keeps the
// frame stores and the two reference frames, hands every picture to the
// decoder with the references that decoding order requires, and releases
// finished frames in display order. zrdec, the GStreamer element and the
// tests' picture driver all decode through it.
#ifndef ZRDEC_DECODE_LOOP_H
#define ZRDEC_DECODE_LOOP_H

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/decode/damage.h"
#include "host/decode/frame_copier.h"
#include "host/decode/macroblock_marks.h"
#include "host/decode/slice_survey.h"
#include "host/input/es_reader.h"
#include "host/output/output.h"
#include "host/status.h"
#include "zrzizare/kernel_codec.h"

namespace zrdec {

// Plane layout of a frame store, from the decoder's answers after SetSequence.
struct PlaneGeometry {
    // clang-format off
    int32_t luma_size = 0;
    int32_t chroma_size = 0;   // each of Cb and Cr
    int coded_width = 0;       // luma row pitch: 16 * ceil(width / 16)
    int coded_height = 0;
    int chroma_width = 0;      // chroma row pitch
    int chroma_height = 0;
    int width = 0;             // visible size
    int height = 0;
    int chroma_format = 3;     // GetChromaFormat's code
    // clang-format on
};

// Reads the geometry from the decoder; false when it is unusable.
bool QueryGeometry(IZrMpegKernelDecoder* decoder, PlaneGeometry& geometry);

// A frame leaving in display order.
struct DisplayFrame {
    VideoFrame frame;
    const PlaneGeometry* geometry;
    const SequenceHeader* sequence;
    PictureHeader first_picture;  // the picture (or first field) decoded into it
    // Set by the field weaver on display frames: the parity of the field
    // shown first (1 top, 2 bottom), 0 for a progressive frame.
    int first_field = 0;
    // The picture (first field) decoded into it, numbered in decoding order
    // from 0, and the first picture that decoding it needs: itself for an I
    // frame, else the first that its references need. Decoding from that
    // picture on, with the pictures before it only parsed, gives this frame
    // as a decode of the whole stream does.
    uint32_t picture = 0;
    uint32_t needs_from = 0;
    // The frame begins with the first field (or showing) of the coded frame
    // `picture`, so that picture's presentation time is the frame's.
    bool starts_coded_frame = true;
    // The group of pictures header of the group the picture belongs to (the
    // last one before it in the stream), when one was seen since the start
    // or the last Drop; `group_number` counts the groups from 1 so that two
    // groups with the same time code stay apart.
    bool has_group = false;
    uint32_t group_number = 0;
    GroupHeader group;
    // The frame store's tag from its FrameStoreHost, null without one.
    void* tag = nullptr;
};

// A picture the loop handed to the decoder, once DecodePicture returned: for
// a host that traces or checks pictures in decoding order.
struct DecodedPicture {
    // clang-format off
    const EsUnit* unit = nullptr;
    FramePlanes frame{};                    // the whole frame store it went into
    void* tag = nullptr;                    // that store's FrameStoreHost tag
    const FramePlanes* forward = nullptr;   // the references passed, null when none was
    const FramePlanes* backward = nullptr;
    bool second_field = false;              // it completed the field pair in `frame`
    int32_t result = 0;                     // DecodePicture's
    // clang-format on
};

// Frame stores whose planes the host provides: output buffers that the
// decoder writes into directly, say, or memory laid out for a test. Without
// one the loop keeps every frame store in memory of its own. The loop calls
// it from Picture, Sequence, Finish and Drop only.
class FrameStoreHost {
public:
    enum Answer {
        kHostPlanes,  // `planes` set: the host's, of the sizes of geometry(), 16-byte aligned
        kLoopMemory,  // the store's own memory (black when first allocated)
        kLeaveOut,    // the picture is left out, and the loop goes on
    };
    virtual ~FrameStoreHost() = default;
    // A frame store is about to take a new frame: a frame picture or a
    // first field. `tag` is the host's for this store: null the first time,
    // then whatever the host left in it. Unless the answer is kLeaveOut the
    // store is the host's until Detach.
    virtual Answer Attach(const PictureHeader& pic, void*& tag, FramePlanes& planes) = 0;
    // The frame is no longer needed: shown (or dropped), no reference, no
    // field waiting for its pair.
    virtual void Detach(void* tag) = 0;
    // The store is gone (a new picture size, the loop's end); its tag will
    // not be seen again.
    virtual void Forget(void* tag) { (void)tag; }
};

class FrameThreads;

struct PictureCounts {
    // clang-format off
    uint32_t by_type[5] = {0, 0, 0, 0, 0};       // index picture_coding_type, 0 unused
    uint32_t by_structure[4] = {0, 0, 0, 0};     // index picture_structure, 0 unused
    uint32_t pictures = 0;
    uint32_t frames = 0;                         // frames sent to the sink
    // B frames left out for want of their forward reference (a field pair
    // counts once); they are in the picture counts above, not in `frames`.
    uint32_t skipped_b = 0;
    // Pictures handed over with decoding off (before a --start point):
    // counted above, their frames too, but never decoded.
    uint32_t parsed_only = 0;
    uint32_t sequences = 0;                      // sequence headers
    uint32_t size_changes = 0;                   // sequences with a new geometry
    // clang-format on
    // Sequences after the first usable one that the host or the decoder
    // cannot use, skipped with their pictures (not in the counts above).
    uint32_t refused_sequences = 0;
    uint32_t refused_pictures = 0;
};

// Frame stores above this many bytes (all three planes) are refused: a
// damaged or hostile header must not make the host allocate gigabytes.
constexpr int64_t kMaxFrameStoreBytes = int64_t{192} << 20;

// The frame-store size a sequence header asks for, from its sizes alone
// (before the decoder or the host allocates anything), in `bytes`; a
// failure says what is wrong with it, naming the sizes. `limit` is the most
// accepted.
Status FrameStoreBytes(const SequenceHeader& sequence, int64_t& bytes,
                       int64_t limit = kMaxFrameStoreBytes);

class DecodeLoop {
public:
    // The sink returns false to stop the loop (enough frames, or an error).
    using Sink = std::function<bool(const DisplayFrame&)>;
    using PictureHook = std::function<void(const DecodedPicture&)>;

    DecodeLoop(IZrMpegKernelDecoder* decoder, Sink sink);
    ~DecodeLoop();
    DecodeLoop(const DecodeLoop&) = delete;
    DecodeLoop& operator=(const DecodeLoop&) = delete;

    // A sequence header: SetSequence with the extension for MPEG-2 and
    // without it for MPEG-1. A sequence that cannot be used (sizes beyond
    // kMaxFrameStoreBytes, or refused by the decoder) is a failure at the
    // header's byte when no usable one came before it; after one, the frames
    // held leave, its pictures are skipped up to the next sequence header,
    // and the loop goes on (see refused_text).
    Status Sequence(const EsUnit& unit);

    // A coded picture. With `decode` false everything happens except the
    // decoder call (reference and display bookkeeping only). `next`, when
    // known, is the header of the picture that follows (with no sequence
    // header between): its concealment copy can then be made while this
    // picture decodes. It is a hint only; what the frames hold is the same
    // with it or without it.
    void Picture(const EsUnit& unit, bool decode, const PictureHeader* next = nullptr);

    // End of stream: releases the frames still held.
    void Finish();
    // A jump in the stream (a seek): the frames held are dropped unseen,
    // and P and B pictures are left out up to the next I or D picture,
    // since what they predict from is gone.
    void Drop();

    // Concealment (on by default): a P or B frame store starts as a copy of
    // the nearest reference frame, black when there is none, so macroblocks
    // that damaged slices leave unwritten show the previous picture.
    void set_conceal(bool on) { conceal_ = on; }
    // A P or B frame picture whose slices look whole, with every reference
    // it reads in place, is decoded without the copy: its store is marked
    // instead, and when the decode leaves a mark it is copied whole and
    // decoded again (see macroblock_marks.h). What the frames hold is the
    // same either way; off, every concealed store is copied whole before
    // its decode, as tests compare. On by default.
    void set_mark_instead_of_copy(bool on) { mark_instead_of_copy_ = on; }
    // Concealed pictures decoded without the whole copy, and those of them
    // decoded again after one because a mark was left.
    struct MarkCounts {
        uint32_t marked = 0;
        uint32_t decoded_again = 0;
    };
    MarkCounts mark_counts() const;
    // B pictures whose forward reference the loop does not hold (the
    // leading B pictures of an open GOP at the start of the stream, and
    // those after a GOP header with broken_link) are left out unless this
    // is on; on, they are decoded with the forward reference missing, as
    // the concealment source is.
    void set_keep_broken_b(bool on) { keep_broken_b_ = on; }
    // Helper threads for the concealment copies; by default one fewer than
    // the processors (none on one processor). Before the first picture.
    void set_copy_helpers(int helpers) { copy_helpers_ = helpers; }
    // Where pictures found damaged before decoding are reported: slices
    // that miss macroblock rows or whose header cannot be right, a P
    // picture without its forward reference. Null (the default): no check.
    // When the report stops, the loop stops before the damaged picture.
    void set_damage(DamageReport* damage) { damage_ = damage; }
    // Where the frame stores' planes come from (see FrameStoreHost); null,
    // the default: the loop's own memory. Before the first picture; with a
    // host, no concealment copy is made ahead of its picture (the stores'
    // memory cannot be traded).
    void set_store_host(FrameStoreHost* host) { store_host_ = host; }
    // Called for every picture decoded, in decoding order.
    void set_picture_hook(PictureHook hook) { picture_hook_ = std::move(hook); }
    // Frame threads to decode on (see frame_threads.h), each with a decoder
    // of its own; every decoder gets each sequence. Null (the default) or a
    // single thread: every picture is decoded on the calling thread by the
    // constructor's decoder. With more, a picture is decoded on a frame
    // thread once the pictures it reads are, so that the B pictures of a
    // group decode while the next reference does; the bookkeeping, the
    // concealment decisions, the damage checks and the sink stay on the
    // calling thread, in the same order and with the same frames as with
    // none. The constructor's decoder must be one of the threads' (it
    // answers the geometry). Before the first sequence; the threads must
    // outlive the loop. Not with a store host or a picture hook, whose calls
    // would come for pictures decoded ahead of the sink's stop. Sequences of
    // at most QCIF's 99 macroblocks a picture decode on the calling thread
    // all the same, unless small_pictures_too: a hand-over costs them more
    // than it gains.
    void set_frame_threads(FrameThreads* threads, bool small_pictures_too = false);
    // Waits for the pictures being decoded and sends the frames that a
    // decode on the calling thread would have sent by now: for a host that
    // leaves the loop before Finish (interrupted, or stopped at damage). No
    // effect without frame threads.
    void Settle();
    // Sequences whose frame stores need more bytes are refused (see
    // Sequence); kMaxFrameStoreBytes by default.
    void set_max_frame_store_bytes(int64_t bytes) { max_store_bytes_ = bytes; }

    bool stopped() const { return stopped_; }
    // Why the loop stopped by itself, at the byte of the picture; ok
    // otherwise.
    const Status& error() const { return error_; }
    const PictureCounts& counts() const { return counts_; }
    // A warning for the sequences skipped (the first one's reason and
    // place, and how many), naming the stream `name`; empty when none was.
    std::string refused_text(const std::string& name) const;
    const PlaneGeometry& geometry() const { return geometry_; }

private:
    struct FrameStore;

    Status Refuse(const EsUnit& unit, const std::string& what);
    // What Picture decides for a picture before it decodes it.
    struct PicturePlan {
        FrameStore* store = nullptr;
        const FrameStore* forward = nullptr;
        const FrameStore* backward = nullptr;
        const FrameStore* conceal_source = nullptr;
        bool second_field = false;
        bool concealed = false;
        bool marked = false;  // concealed, with marks instead of the copy
        bool slices_whole = false;
    };
    void LetDecodedFramesLeave();
    void CountPicture(const PictureHeader& pic, bool decode);
    bool SurveySlices(const EsUnit& unit, bool decode, PicturePlan& plan);
    void TakeSecondFieldStore(const PictureHeader& pic, PicturePlan& plan);
    bool TakeNewStore(const EsUnit& unit, bool decode, PicturePlan& plan);
    void DecodeHere(const EsUnit& unit, const PictureHeader* next, const PicturePlan& plan);
    bool SkipsB(const PictureHeader& pic, bool second_field);
    bool CheckDamage(const EsUnit& unit, const SliceSurvey& survey, bool missing_reference);
    PictureShape ShapeOf(const PictureHeader& pic) const;
    bool Marks(const PictureHeader& pic, const FrameStore* forward, const FrameStore* backward,
               const FrameStore* source) const;
    void CopyWhole(FrameStore* store, const FrameStore* source);
    void ReportDecoded(const EsUnit& unit, const FrameStore* store, const FrameStore* forward,
                       const FrameStore* backward, bool second_field, int32_t result);
    enum class Acquired { kStore, kLeftOut, kFailed };
    Acquired Acquire(const PictureHeader& pic, FrameStore** store);
    FramePlanes PlanesIn(uint8_t* memory) const;
    void ClearStores();
    void Output(FrameStore* store);
    void Release(FrameStore* store);
    void Recycle(FrameStore* store);
    void CloseOpenField();
    void FlushAll();
    FramePlanes FieldPlanes(const FrameStore* store, int picture_structure) const;
    void Conceal(FrameStore* store, const FrameStore* source);
    const FrameStore* ConcealSource(const PictureHeader& pic, bool* second_field) const;
    void PrefetchConcealment(const PictureHeader& next, const FrameStore* decoding);
    void SettlePrefetch();
    bool AllocateStore(FrameStore& store, bool black) const;
    FrameCopier& Copier();
    FrameStore* AcquireBeside();
    int FrameThreadFor(const EsUnit& unit);
    void DecodeOnThread(const EsUnit& unit, bool decode, FrameStore* store,
                        const FrameStore* forward, const FrameStore* backward, bool conceal,
                        const FrameStore* source, bool second_field, bool marked);
    void Show(FrameStore* store, bool send);
    void ShowDecoded(bool all);
    void AwaitIdle(FrameStore* store);
    void AwaitJobs();

    IZrMpegKernelDecoder* decoder_;
    Sink sink_;
    SequenceHeader sequence_;
    PlaneGeometry geometry_;
    bool has_group_ = false;  // the group of the pictures now coming
    uint32_t group_number_ = 0;
    GroupHeader group_;
    bool have_sequence_ = false;
    bool refused_ = false;  // in a sequence that was skipped
    Status first_refusal_;  // at the byte of the first one
    std::vector<std::unique_ptr<FrameStore>> stores_;
    FrameStore* older_ = nullptr;       // forward reference of B pictures
    FrameStore* newer_ = nullptr;       // backward reference of B, forward of P
    FrameStore* open_field_ = nullptr;  // first field waiting for its pair
    int open_structure_ = 0;
    bool open_is_b_ = false;
    // Whether B pictures arriving now have both their references: set when
    // each reference frame arrives (see Picture).
    bool b_references_ = false;
    int skipped_field_ = 0;  // structure of a left-out B first field, else 0
    bool keep_broken_b_ = false;
    bool need_intra_ = false;  // after Drop, until an I or D picture
    bool stopped_ = false;
    bool conceal_ = true;
    bool mark_instead_of_copy_ = true;
    // The marks for the frame stores of the current geometry, shared with
    // the jobs on frame threads; null before a sequence.
    std::shared_ptr<const MacroblockMarks> marks_;
    int frame_rows_ = 0;  // macroblock rows of a frame picture of the sequence
    // The second decodes are counted by the jobs on frame threads.
    MarkCounts mark_counts_;
    std::shared_ptr<std::atomic<uint32_t>> decoded_again_on_threads_ =
        std::make_shared<std::atomic<uint32_t>>(0);
    // The next picture's concealment copy, made into `spare_` while the
    // current picture decodes; the store the next picture gets then trades
    // its memory for the spare's (see PrefetchConcealment).
    std::unique_ptr<FrameStore> spare_;
    const FrameStore* prefetched_from_ = nullptr;  // null: no copy in the spare
    int copy_helpers_ = -1;                        // -1: FrameCopier::DefaultHelpers
    std::unique_ptr<FrameCopier> copier_;
    Status error_;
    PictureCounts counts_;
    DamageReport* damage_ = nullptr;
    SliceSurveyor surveyor_;
    FrameStoreHost* store_host_ = nullptr;
    PictureHook picture_hook_;
    int64_t max_store_bytes_ = kMaxFrameStoreBytes;
    // With frame threads: where the next frame picture goes (round robin),
    // and the thread of the last picture decoded when that was a first
    // field: the picture after it goes there too, since a decoder tells a
    // second field from the picture it decoded before.
    FrameThreads* threads_ = nullptr;        // the frame threads this sequence uses
    FrameThreads* given_threads_ = nullptr;  // those set_frame_threads gave
    bool small_pictures_threaded_ = false;
    static constexpr int kInlineMacroblocks = 99;  // QCIF, 176x144
    void ChooseFrameThreads();
    int next_thread_ = 0;
    // Rows of the last picture surveyed in which a slice starts (0: not
    // surveyed), and the least macroblocks in such rows per frame thread of
    // a picture kept on one decoder for its slice workers to share.
    int slice_rows_ = 0;
    static constexpr int kSharedMacroblocksPerFrameThread = 32;
    int last_thread_ = 0;
    // The field pair left open in last_thread_'s decoder: the structure of
    // the last picture decoded when that decoder took it as a first field
    // (else 0), and whether it was a B field. A decoder pairs a field with
    // the picture it decoded before it (see "Field pairs" in
    // kernel_codec.h), and so does the loop, but for a first field that the
    // loop closes unseen by the decoder: at a size change, before a B
    // picture left out, at a jump. The decoder then takes the next field of
    // the other parity as its pair, so the picture after that first field
    // goes to the same decoder, whatever the loop made of it: each decoder
    // pairs fields as the one decoder of --frame-threads 1 does, and no
    // other holds a field open.
    int decoder_open_structure_ = 0;
    bool decoder_open_is_b_ = false;
    void FollowDecoderPairing(const PictureHeader& picture);
    // A picture loaded quantiser matrices into last_thread_'s decoder.
    bool matrices_pinned_ = false;
    // Frames that have left in display order but wait for their decode to
    // finish before the sink sees them, each with the counts as they were
    // when it left (what the sink may read, and what the loop keeps if the
    // sink stops at it).
    struct Leaving {
        FrameStore* store;
        PictureCounts counts;
    };
    std::deque<Leaving> leaving_;
    // The stores a decode on one thread would have, in its order: each the
    // store that now holds its bytes (see AcquireBeside).
    std::vector<FrameStore*> shadows_;
    bool sink_stopped_ = false;  // the sink said stop
};

}  // namespace zrdec

#endif  // ZRDEC_DECODE_LOOP_H
