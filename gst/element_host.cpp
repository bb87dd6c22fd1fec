// SPDX-License-Identifier: BSD-2-Clause
#include "gst/element_host.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "common/mpeg_codes.h"
#include "host/decode/picture_rules.h"
#include "host/output/output.h"

GST_DEBUG_CATEGORY_EXTERN(zr_mpeg_dec_debug);
#define GST_CAT_DEFAULT zr_mpeg_dec_debug

namespace zrgst {

namespace {

// The module: ZRZIZARE_MODULE when set, else beside the plugin as installed
// (the library folder above the plugin folder), else in the build tree.
std::string ModulePath() {
    if (const char* forced = getenv("ZRZIZARE_MODULE"))
        return forced;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname)
        return ZR_MODULE_NAME;
    std::string plugin = info.dli_fname;
    std::string folder = plugin.substr(0, plugin.rfind('/') + 1);
    for (const char* relative : {ZRGST_MODULE_FROM_PLUGIN, ZRGST_MODULE_FROM_BUILD_PLUGIN}) {
        std::string candidate = folder + relative + "/" + ZR_MODULE_NAME;
        if (access(candidate.c_str(), F_OK) == 0)
            return candidate;
    }
    return folder + ZRGST_MODULE_FROM_PLUGIN + "/" + ZR_MODULE_NAME;
}

GstVideoFormat FormatOf(int chroma_format) {
    switch (chroma_format) {
    case 0: return GST_VIDEO_FORMAT_Y444;
    case 1: return GST_VIDEO_FORMAT_Y42B;
    default: return GST_VIDEO_FORMAT_I420;
    }
}

bool Interlaced(const zrdec::SequenceHeader& seq) {
    return seq.has_extension && seq.ext.progressive_sequence != 1;
}

// Where chroma samples sit against luma: MPEG-2 4:2:0 on the even luma
// columns and between two luma rows, MPEG-1 4:2:0 in the middle of four luma
// samples, 4:2:2 (and 4:4:4) on luma samples (ISO/IEC 13818-2 6.1.1.8,
// ISO/IEC 11172-2 2.4.1).
GstVideoChromaSite SiteOf(int chroma_format) {
    switch (chroma_format) {
    case 3: return GST_VIDEO_CHROMA_SITE_MPEG2;
    case 2: return GST_VIDEO_CHROMA_SITE_JPEG;
    default: return GST_VIDEO_CHROMA_SITE_COSITED;
    }
}

// The stream's colour (zrdec::ColourOf: what it says, or the default of
// its standard) in limited range.
GstVideoColorimetry ColorimetryOf(const zrdec::Colour& colour) {
    GstVideoColorimetry c;
    c.range = GST_VIDEO_COLOR_RANGE_16_235;
    c.matrix = gst_video_color_matrix_from_iso(colour.matrix);
    c.transfer = gst_video_transfer_function_from_iso(colour.transfer);
    c.primaries = gst_video_color_primaries_from_iso(colour.primaries);
    return c;
}

bool SameColour(const zrdec::SequenceHeader& a, const zrdec::SequenceHeader& b) {
    const zrdec::Colour x = zrdec::ColourOf(a), y = zrdec::ColourOf(b);
    return x.primaries == y.primaries && x.transfer == y.transfer && x.matrix == y.matrix;
}

}  // namespace

// The host's part of one of the loop's frame stores: the frame whose output
// buffer it is, mapped when its layout is the module's (else the store uses
// the loop's memory, copied into the output buffer when the frame leaves).
struct ElementHost::Store {
    GstVideoCodecFrame* frame = nullptr;  // held between Attach and Detach
    GstVideoFrame mapped{};
    bool is_mapped = false;
};

ElementHost::ElementHost(GstVideoDecoder* element)
    : element_(element), damage_([this](const zrdec::Status& what) {
          first_damage_ = what.Message();
          return true;  // never stop: damaged pictures are concealed
      }) {}

ElementHost::~ElementHost() { Close(); }

bool ElementHost::Open() {
    if (loader_)
        return true;
    auto loader = std::make_unique<zrdec::ModuleLoader>();
    const zrdec::Status loaded = loader->Load(ModulePath());
    if (!loaded.ok()) {
        GST_ELEMENT_ERROR(element_, LIBRARY, INIT, (nullptr),
                          ("%s", loaded.Message(loader->path()).c_str()));
        return false;
    }
    loader_ = std::move(loader);
    return true;
}

void ElementHost::Close() {
    Stop();  // the decoder goes before the module that made it
    loader_.reset();
}

bool ElementHost::Start() {
    if (!decoder_) {
        if (!Open())
            return false;
        const zrdec::Status made = loader_->CreateDecoder(decoder_);
        if (!made.ok()) {
            GST_ELEMENT_ERROR(element_, LIBRARY, INIT, (nullptr),
                              ("%s", made.Message(loader_->path()).c_str()));
            return false;
        }
    }
    if (!loop_) {
        loop_ = std::make_unique<zrdec::DecodeLoop>(decoder_, [this](const zrdec::DisplayFrame& f) {
            Output(f);
            return true;  // a refused push ends the buffer's pictures (flow_), not the loop
        });
        loop_->set_store_host(this);
        loop_->set_damage(&damage_);
        // Concealment copies on the streaming thread, as before the loop.
        loop_->set_copy_helpers(0);
    }
    return true;
}

void ElementHost::Stop() {
    ReportDamage();
    if (loop_)
        loop_->Drop();
    loop_.reset();
    stores_.clear();
    have_group_ = false;
    dvd_spread_.Reset();
    time_code_periods_.Reset();
    if (decoder_)
        decoder_->Release();
    decoder_ = nullptr;
    if (input_state_)
        gst_video_codec_state_unref(input_state_);
    input_state_ = nullptr;
    have_sequence_ = negotiated_ = false;
}

void ElementHost::Fail(const std::string& what) {
    GST_ELEMENT_ERROR(element_, STREAM, DECODE, (nullptr), ("%s", what.c_str()));
}

bool ElementHost::SetFormat(GstVideoCodecState* state) {
    if (input_state_)
        gst_video_codec_state_unref(input_state_);
    input_state_ = gst_video_codec_state_ref(state);
    if (!state->codec_data)
        return true;
    GstMapInfo map;
    if (!gst_buffer_map(state->codec_data, &map, GST_MAP_READ))
        return false;
    bool taken = false;
    GstFlowReturn ret = ReadBuffer(map.data, map.size, nullptr, &taken);
    gst_buffer_unmap(state->codec_data, &map);
    return ret == GST_FLOW_OK;
}

GstFlowReturn ElementHost::HandleFrame(GstVideoCodecFrame* frame) {
    // The frame may be finished and gone before the buffer is read to its
    // end (a B picture leaves at once).
    GstBuffer* input = gst_buffer_ref(frame->input_buffer);
    GstMapInfo map;
    if (!gst_buffer_map(input, &map, GST_MAP_READ)) {
        gst_buffer_unref(input);
        gst_video_decoder_release_frame(element_, frame);
        return GST_FLOW_OK;
    }
    bool taken = false;
    flow_ = GST_FLOW_OK;
    passed_over_ = false;
    GstFlowReturn ret = ReadBuffer(map.data, map.size, frame, &taken);
    gst_buffer_unmap(input, &map);
    gst_buffer_unref(input);
    // A buffer without a picture of its own (headers only, a second field,
    // a B picture left out, a damaged picture) gives no frame.
    // One that key-frames-only passed over is dropped: the base class then
    // counts it in the timestamps it gives the frames after it.
    if (!taken && passed_over_)
        gst_video_decoder_drop_frame(element_, frame);
    else if (!taken)
        gst_video_decoder_release_frame(element_, frame);
    return ret != GST_FLOW_OK ? ret : flow_;
}

// The units of one buffer: sequence headers, group headers and pictures.
// A damaged header is skipped with what follows it, as zrdec's reader does.
GstFlowReturn ElementHost::ReadBuffer(const uint8_t* b, size_t n, GstVideoCodecFrame* frame,
                                      bool* frame_taken) {
    for (size_t at = zrdec::FindStartCode(b, n, 0); at < n;) {
        const uint8_t code = b[at + 3];
        size_t end = n;
        zrdec::Status read;
        if (code == zrdec::kSequenceHeaderCode) {
            zrdec::SequenceHeader seq;
            if ((read = zrdec::ReadSequenceUnit(b, n, at, seq, end)).ok()) {
                GstFlowReturn ret = Sequence(seq);
                if (ret != GST_FLOW_OK)
                    return ret;
                at = end;
                continue;
            }
        } else if (code == zrdec::kPictureStartCode) {
            zrdec::EsUnit unit;
            unit.kind = zrdec::EsUnit::kPicture;
            unit.has_group = have_group_;
            unit.group = group_;
            have_group_ = false;
            int last_row = 0;
            read = zrdec::ReadPictureUnit(b, n, at, sequence_.has_extension, unit.picture, end,
                                          last_row);
            if (read.ok()) {
                unit.data = b + at;
                unit.length = end - at;
                if (frame && KeyFramePass(unit.picture))
                    Picture(unit, frame, frame_taken);
                else if (frame)
                    PassOver(unit.picture);
                at = end;
                continue;
            }
        } else if (code == zrdec::kGroupStartCode) {
            have_group_ = zrdec::ParseGroupHeader(b + at + 4, n - at - 4, group_).ok();
            if (have_group_)
                zrdec::ReadGroupUserData(b, n, at, group_);
            at = zrdec::FindStartCode(b, n, at + 4);
            continue;
        } else {
            at = zrdec::FindStartCode(b, n, at + 4);
            continue;
        }
        // The offset is within the buffer, not the stream: it stays in the text.
        damage_.SkippedHeader(zrdec::Status::Error("byte " + std::to_string(read.offset()) +
                                                   " of a buffer: " + read.what() +
                                                   "; skipped with what follows it"));
        GST_WARNING_OBJECT(
            element_, "byte %" G_GUINT64_FORMAT " of a buffer: %s; skipped with what follows it",
            read.offset(), read.what().c_str());
        at = zrdec::FindStartCode(b, n, at + 4);
    }
    return GST_FLOW_OK;
}

// In key-frames-only mode, whether a picture is decoded: an I or D picture,
// or the second field of an I first field (which may be a P field).
bool ElementHost::KeyFramePass(const zrdec::PictureHeader& pic) {
    if (!key_frames_only_) {
        pass_second_field_ = false;
        return true;
    }
    const bool field = pic.picture_structure != kFramePicture;
    if (pass_second_field_ && field) {
        pass_second_field_ = false;
        return true;
    }
    pass_second_field_ = false;
    if (pic.picture_coding_type != kPictureI && pic.picture_coding_type != kPictureD)
        return false;
    pass_second_field_ = field;
    return true;
}

// A picture key-frames-only leaves out: its frame is dropped (HandleFrame).
// The key frame held leaves before the first reference picture after it,
// once the B pictures shown before it are dropped, so that frames leave
// (and are dropped) in display order and the base class's timestamps for
// streams without them stay right.
void ElementHost::PassOver(const zrdec::PictureHeader& pic) {
    passed_over_ = true;
    if (zrdec::IsReferencePicture(pic) && loop_)
        loop_->Finish();
}

GstFlowReturn ElementHost::Sequence(const zrdec::SequenceHeader& seq) {
    // The loop installs the sequence; with a new geometry the frames held
    // leave first, at the old size, and the frame stores are new.
    const zrdec::PlaneGeometry before = loop_->geometry();
    const uint32_t refused = loop_->counts().refused_sequences;
    zrdec::EsUnit unit;
    unit.sequence = seq;
    const bool first_refused = !loop_->Sequence(unit).ok();
    if (first_refused || loop_->counts().refused_sequences != refused) {
        int64_t bytes = 0;
        const zrdec::Status size = zrdec::FrameStoreBytes(seq, bytes);
        std::string why = size.what();
        if (size.ok()) {
            zrdec::PlaneGeometry g;
            zrdec::QueryGeometry(decoder_, g);
            why = "the decoder cannot use the sequence (" + std::to_string(g.width) + "x" +
                  std::to_string(g.height) + ")";
        }
        // A first sequence that cannot be used leaves nothing to decode.
        if (first_refused) {
            Fail(why);
            return GST_FLOW_ERROR;
        }
        // A later one is skipped with its pictures, as zrdec skips it: the
        // frames decoded before it have left, and decoding goes on at the
        // next sequence that can be used.
        GST_ELEMENT_WARNING(element_, STREAM, DECODE, (nullptr),
                            ("a sequence header skipped with its pictures: %s", why.c_str()));
        return GST_FLOW_OK;
    }
    const zrdec::PlaneGeometry& g = loop_->geometry();
    const bool same = have_sequence_ && g.luma_size == before.luma_size &&
                      g.chroma_size == before.chroma_size && g.width == before.width &&
                      g.height == before.height && g.chroma_format == before.chroma_format;
    if (!same)
        negotiated_ = false;
    const bool caps_change =
        have_sequence_ &&
        (Interlaced(seq) != Interlaced(sequence_) ||
         seq.info.frame_rate_code != sequence_.info.frame_rate_code ||
         seq.info.aspect_ratio_information != sequence_.info.aspect_ratio_information ||
         !SameColour(seq, sequence_));
    if (caps_change)
        negotiated_ = false;
    sequence_ = seq;
    have_sequence_ = true;
    return negotiated_ ? GST_FLOW_OK : Negotiate();
}

// Source caps from the sequence: format, size, pixel aspect ratio, frame
// rate, interlacing (mixed: each buffer says whether it is interlaced and
// which field comes first), chroma siting and colorimetry.
GstFlowReturn ElementHost::Negotiate() {
    const zrdec::PlaneGeometry& geometry = loop_->geometry();
    const zrdec::VideoFormat f = zrdec::DescribeVideo(
        sequence_, zrdec::PictureHeader{}, geometry.width, geometry.height, geometry.chroma_format);
    GstVideoCodecState* out = gst_video_decoder_set_interlaced_output_state(
        element_, FormatOf(geometry.chroma_format),
        Interlaced(sequence_) ? GST_VIDEO_INTERLACE_MODE_MIXED
                              : GST_VIDEO_INTERLACE_MODE_PROGRESSIVE,
        f.width, f.height, input_state_);
    GstVideoInfo* info = &out->info;
    if (f.rate_num && f.rate_den) {
        GST_VIDEO_INFO_FPS_N(info) = static_cast<gint>(f.rate_num);
        GST_VIDEO_INFO_FPS_D(info) = static_cast<gint>(f.rate_den);
    }
    if (f.aspect_num && f.aspect_den) {
        GST_VIDEO_INFO_PAR_N(info) = static_cast<gint>(f.aspect_num);
        GST_VIDEO_INFO_PAR_D(info) = static_cast<gint>(f.aspect_den);
    }
    GST_VIDEO_INFO_CHROMA_SITE(info) = SiteOf(geometry.chroma_format);
    GST_VIDEO_INFO_COLORIMETRY(info) = ColorimetryOf(f.colour);
    gst_video_codec_state_unref(out);
    // A reference frame leaves when the next reference has arrived: one
    // frame period later at most.
    if (f.rate_num && f.rate_den) {
        const GstClockTime period = gst_util_uint64_scale(GST_SECOND, f.rate_den, f.rate_num);
        gst_video_decoder_set_latency(element_, period, period);
    }
    if (!gst_video_decoder_negotiate(element_)) {
        GST_ELEMENT_ERROR(element_, CORE, NEGOTIATION, (nullptr),
                          ("downstream refuses %dx%d", f.width, f.height));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    negotiated_ = true;
    return GST_FLOW_OK;
}

// The loop follows zrdec's rules (host/decode/picture_rules.h): a B picture
// whose forward reference is not held is left out, and so is the second field
// of a first field left out; after a flush P and B pictures wait for an I
// picture (DecodeLoop::Drop).
void ElementHost::Picture(const zrdec::EsUnit& unit, GstVideoCodecFrame* frame, bool* frame_taken) {
    if (!have_sequence_ || flow_ != GST_FLOW_OK)
        return;
    const bool was_stopped = loop_->stopped();
    frame_ = frame;
    frame_taken_ = frame_taken;
    loop_->set_conceal(conceal_);
    loop_->set_keep_broken_b(keep_broken_b_);
    const uint64_t damaged_before = damage_.counts().pictures;
    loop_->Picture(unit, true);
    if (damage_.counts().pictures != damaged_before) {
        damaged_.push_back({loop_->counts().pictures - 1, zrdec::IsReferencePicture(unit.picture)});
        if (damaged_.size() > kDamagedKept)
            damaged_.pop_front();
    }
    frame_ = nullptr;
    frame_taken_ = nullptr;
    // The loop stops only when it cannot allocate a frame store.
    if (loop_->stopped()) {
        if (!was_stopped)
            Fail(loop_->error().Message());
        flow_ = GST_FLOW_ERROR;
    }
}

// A new frame's store: the buffer's frame, its output buffer mapped when
// the layout allows. One frame per buffer: a second picture that would
// need a store of its own is left out.
zrdec::FrameStoreHost::Answer ElementHost::Attach(const zrdec::PictureHeader&, void*& tag,
                                                  FramePlanes& planes) {
    if (*frame_taken_) {
        GST_WARNING_OBJECT(element_, "a second picture in one buffer: left out");
        return kLeaveOut;
    }
    GstFlowReturn ret = gst_video_decoder_allocate_output_frame(element_, frame_);
    if (ret != GST_FLOW_OK) {
        flow_ = ret;
        return kLeaveOut;
    }
    if (!tag) {
        stores_.push_back(std::make_unique<Store>());
        tag = stores_.back().get();
    }
    Store* store = static_cast<Store*>(tag);
    store->frame = frame_;
    *frame_taken_ = true;
    return MapOutput(store, planes) ? kHostPlanes : kLoopMemory;
}

// A store neither referenced, nor waiting to leave, nor waiting for its
// second field gives up its frame.
void ElementHost::Detach(void* tag) {
    Store* store = static_cast<Store*>(tag);
    if (store->is_mapped)
        gst_video_frame_unmap(&store->mapped);
    store->is_mapped = false;
    if (store->frame)
        gst_video_codec_frame_unref(store->frame);
    store->frame = nullptr;
}

void ElementHost::Forget(void* tag) {
    for (auto it = stores_.begin(); it != stores_.end(); ++it)
        if (it->get() == tag) {
            stores_.erase(it);
            return;
        }
}

// Maps the output buffer as the store when its planes are the module's:
// rows of the decoder's pitches, each plane on a 16-byte boundary and room
// for every coded row, the planes apart.
bool ElementHost::MapOutput(Store* store, FramePlanes& planes) {
    const zrdec::PlaneGeometry& geometry = loop_->geometry();
    GstVideoCodecState* state = gst_video_decoder_get_output_state(element_);
    if (!state)
        return false;
    GstVideoFrame& vf = store->mapped;
    bool mapped = gst_video_frame_map(
        &vf, &state->info, store->frame->output_buffer,
        static_cast<GstMapFlags>(static_cast<int>(GST_MAP_READWRITE) |
                                 static_cast<int>(GST_VIDEO_FRAME_MAP_FLAG_NO_REF)));
    gst_video_codec_state_unref(state);
    if (!mapped)
        return false;
    const size_t size[3] = {static_cast<size_t>(geometry.luma_size),
                            static_cast<size_t>(geometry.chroma_size),
                            static_cast<size_t>(geometry.chroma_size)};
    const int pitch[3] = {geometry.coded_width, geometry.chroma_width, geometry.chroma_width};
    bool fits = GST_VIDEO_FRAME_N_PLANES(&vf) == 3 && gst_buffer_n_memory(vf.buffer) == 1;
    const uint8_t* base = static_cast<const uint8_t*>(vf.map[0].data);
    const uint8_t* limit = base + vf.map[0].size;
    uint8_t* plane[3];
    for (int i = 0; fits && i < 3; ++i) {
        plane[i] = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, i));
        fits = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, i) == pitch[i] &&
               (reinterpret_cast<uintptr_t>(plane[i]) & 15) == 0 && plane[i] >= base &&
               static_cast<size_t>(limit - plane[i]) >= size[i];
    }
    for (int i = 0; fits && i < 3; ++i)
        for (int j = 0; fits && j < 3; ++j)
            fits = i == j || plane[i] + size[i] <= plane[j] || plane[j] + size[j] <= plane[i];
    if (!fits) {
        gst_video_frame_unmap(&vf);
        GST_LOG_OBJECT(element_,
                       "output buffer layout differs (strides %d %d %d, offsets %zu %zu %zu, "
                       "%zu bytes): decoding into own memory",
                       GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0), GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 1),
                       GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 2), GST_VIDEO_FRAME_PLANE_OFFSET(&vf, 0),
                       GST_VIDEO_FRAME_PLANE_OFFSET(&vf, 1), GST_VIDEO_FRAME_PLANE_OFFSET(&vf, 2),
                       vf.map[0].size);
        return false;
    }
    store->is_mapped = true;
    planes = {plane[0], plane[1], plane[2]};
    return true;
}

// Per frame: interlaced unless the frame is progressive, the first field
// (TFF), repeat_first_field (RFF); only in interlaced sequences, where the
// caps say that each buffer tells.
void ElementHost::SetBufferFlags(GstBuffer* buffer, const zrdec::SequenceHeader& sequence,
                                 const zrdec::PictureHeader& first) const {
    if (!Interlaced(sequence))
        return;
    const bool field_picture = first.picture_structure != kFramePicture;
    if (field_picture || !first.progressive_frame)
        GST_BUFFER_FLAG_SET(buffer, GST_VIDEO_BUFFER_FLAG_INTERLACED);
    if (field_picture ? first.picture_structure == kTopField : first.top_field_first != 0)
        GST_BUFFER_FLAG_SET(buffer, GST_VIDEO_BUFFER_FLAG_TFF);
    if (first.repeat_first_field)
        GST_BUFFER_FLAG_SET(buffer, GST_VIDEO_BUFFER_FLAG_RFF);
}

// The visible picture of a store in its own memory into the output buffer.
bool ElementHost::CopyOut(const zrdec::DisplayFrame& shown, GstVideoCodecFrame* frame) {
    const zrdec::PlaneGeometry& geometry = *shown.geometry;
    GstVideoCodecState* state = gst_video_decoder_get_output_state(element_);
    if (!state)
        return false;
    GstVideoFrame vf;
    bool mapped = gst_video_frame_map(&vf, &state->info, frame->output_buffer, GST_MAP_WRITE);
    gst_video_codec_state_unref(state);
    if (!mapped)
        return false;
    int chroma_width = 0, chroma_height = 0;
    zrdec::VisibleChromaSize(geometry.chroma_format, geometry.width, geometry.height, chroma_width,
                             chroma_height);
    const uint8_t* from[3] = {shown.frame.plane[0], shown.frame.plane[1], shown.frame.plane[2]};
    const int pitch[3] = {geometry.coded_width, geometry.chroma_width, geometry.chroma_width};
    const int width[3] = {geometry.width, chroma_width, chroma_width};
    const int height[3] = {geometry.height, chroma_height, chroma_height};
    for (int i = 0; i < 3; ++i) {
        uint8_t* to = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, i));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, i);
        for (int row = 0; row < height[i]; ++row)
            memcpy(to + row * stride, from[i] + row * pitch[i], static_cast<size_t>(width[i]));
    }
    gst_video_frame_unmap(&vf);
    return true;
}

// A frame leaving the loop in display order; the loop then detaches its
// store.
bool ElementHost::Corrupted(const zrdec::DisplayFrame& shown) const {
    const bool pair = shown.first_picture.picture_structure != kFramePicture;
    for (const DamagedPicture& d : damaged_) {
        if (d.number == shown.picture || (pair && d.number == shown.picture + 1))
            return true;
        if (d.reference && d.number >= shown.needs_from && d.number < shown.picture)
            return true;
    }
    return false;
}

void ElementHost::ReportDamage() {
    if (!damage_.any())
        return;
    const std::string summary = damage_.SummaryText(conceal_);
    GST_ELEMENT_WARNING(
        element_, STREAM, DECODE, ("%s", summary.c_str()),
        ("%s; %llu frames marked corrupted; the first damage: %s", summary.c_str(),
         static_cast<unsigned long long>(corrupted_frames_), first_damage_.c_str()));
    damage_ = zrdec::DamageReport([this](const zrdec::Status& what) {
        first_damage_ = what.Message();
        return true;
    });
    first_damage_.clear();
    corrupted_frames_ = 0;
}

// The frame's time code: its group's time_code (that of the group's first
// frame in display order, temporal_reference 0) advanced by the frame
// periods of the sequence's rate shown before the frame in the group
// (GroupPeriods: a time code counts frames as shown, so a soft-telecined
// frame with a repeated field moves the next one on by one and a half);
// drop-frame as the group says, where the rate has it (30000/1001 and
// 60000/1001).
void ElementHost::AddTimeCode(GstBuffer* buffer, const zrdec::DisplayFrame& shown,
                              const zrdec::GroupHeader& group) {
    const uint32_t period = time_code_periods_.Next(shown).first;
    uint32_t num = 0, den = 0;
    zrdec::SequenceRate(*shown.sequence, num, den);
    if (!num || !den)
        return;
    int flags = GST_VIDEO_TIME_CODE_FLAGS_NONE;
    if (group.drop_frame && den == 1001 && (num == 30000 || num == 60000))
        flags |= GST_VIDEO_TIME_CODE_FLAGS_DROP_FRAME;
    if (Interlaced(*shown.sequence))
        flags |= GST_VIDEO_TIME_CODE_FLAGS_INTERLACED;
    GstVideoTimeCode code;
    gst_video_time_code_init(&code, num, den, nullptr, static_cast<GstVideoTimeCodeFlags>(flags),
                             group.hours, group.minutes, group.seconds, group.pictures, 0);
    if (gst_video_time_code_is_valid(&code)) {
        gst_video_time_code_add_frames(&code, period);
        gst_buffer_add_video_time_code_meta(buffer, &code);
    }
    gst_video_time_code_clear(&code);
}

// The frame's captions as zrdec's --captions takes them (FrameCaptions):
// its picture's A/53 or SCTE-20 caption data, else the DVD pairs that the
// shared rule gives it. Captions the frame's coded picture brought already
// (mpegvideoparse attaches A/53 ones) are not doubled.
void ElementHost::AddCaptions(GstVideoCodecFrame* frame, const zrdec::DisplayFrame& shown) {
    const zrdec::DvdCaptionSpread::Pairs pairs = zrdec::FrameCaptions(shown, dvd_spread_);
    if (!pairs.count || gst_buffer_get_meta(frame->input_buffer, GST_VIDEO_CAPTION_META_API_TYPE))
        return;
    gst_buffer_add_video_caption_meta(frame->output_buffer, GST_VIDEO_CAPTION_TYPE_CEA708_RAW,
                                      pairs.triplets, 3 * pairs.count);
}

void ElementHost::Output(const zrdec::DisplayFrame& shown) {
    const Store* store = static_cast<const Store*>(shown.tag);
    GstVideoCodecFrame* frame = store->frame;
    SetBufferFlags(frame->output_buffer, *shown.sequence, shown.first_picture);
    if (shown.has_group)
        AddTimeCode(frame->output_buffer, shown, shown.group);
    AddCaptions(frame, shown);
    if (Corrupted(shown)) {
        // The frame's flag is what GstVideoDecoder's discard-corrupted-frames
        // reads; the buffer's is what downstream sees.
        GST_VIDEO_CODEC_FRAME_FLAG_SET(frame, GST_VIDEO_CODEC_FRAME_FLAG_CORRUPTED);
        GST_BUFFER_FLAG_SET(frame->output_buffer, GST_BUFFER_FLAG_CORRUPTED);
        ++corrupted_frames_;
    }
    if (!store->is_mapped && !CopyOut(shown, frame)) {
        gst_video_decoder_drop_frame(element_, gst_video_codec_frame_ref(frame));
    } else {
        GstFlowReturn ret =
            gst_video_decoder_finish_frame(element_, gst_video_codec_frame_ref(frame));
        if (ret != GST_FLOW_OK && flow_ == GST_FLOW_OK)
            flow_ = ret;
    }
}

void ElementHost::Flush() {
    if (loop_)
        loop_->Drop();
    have_group_ = false;
    dvd_spread_.Reset();
    time_code_periods_.Reset();
}

GstFlowReturn ElementHost::Drain() {
    flow_ = GST_FLOW_OK;
    if (loop_)
        loop_->Finish();
    return flow_;
}

GstFlowReturn ElementHost::Finish() {
    const GstFlowReturn ret = Drain();
    ReportDamage();
    return ret;
}

bool ElementHost::DecideAllocation(GstQuery* query) {
    GstBufferPool* pool = nullptr;
    guint size = 0, min = 0, max = 0;
    if (gst_query_get_n_allocation_pools(query) == 0)
        return true;
    gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    if (!pool)
        return true;
    GstStructure* config = gst_buffer_pool_get_config(pool);
    GstCaps* caps = nullptr;
    gst_buffer_pool_config_get_params(config, &caps, nullptr, nullptr, nullptr);
    GstVideoInfo info;
    // Padded buffers go only where the strides and offsets of GstVideoMeta
    // are read. Offering GstVideoMeta alone does not show that: y4menc (as
    // every encoder built on GstVideoEncoder) offers it by default and then
    // writes the whole buffer, padding and all. Downstream that also takes
    // GstVideoCropMeta (the video sinks, and converters passing their query
    // through) maps frames by their metadata; everything else gets buffers in
    // the plain layout of the caps, which the picture is copied into.
    const bool meta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr) &&
                      gst_query_find_allocation_meta(query, GST_VIDEO_CROP_META_API_TYPE, nullptr);
    if (have_sequence_ && loop_ && caps && gst_video_info_from_caps(&info, caps) && meta &&
        gst_buffer_pool_has_option(pool, GST_BUFFER_POOL_OPTION_VIDEO_ALIGNMENT)) {
        // Padding to whole macroblocks on the right and at the bottom; with
        // it the strides are the module's pitches and each plane starts on
        // a 16-byte boundary.
        const zrdec::PlaneGeometry& geometry = loop_->geometry();
        GstVideoAlignment align;
        gst_video_alignment_reset(&align);
        align.padding_right = static_cast<guint>(geometry.coded_width - geometry.width);
        align.padding_bottom = static_cast<guint>(geometry.coded_height - geometry.height);
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_ALIGNMENT);
        gst_buffer_pool_config_set_video_alignment(config, &align);
        if (gst_video_info_align(&info, &align))
            size = MAX(size, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)));
        gst_buffer_pool_config_set_params(config, caps, size, min, max);
    }
    const bool ok = gst_buffer_pool_set_config(pool, config);
    gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
    gst_object_unref(pool);
    return ok;
}

}  // namespace zrgst
