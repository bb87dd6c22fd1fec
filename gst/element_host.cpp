#include "gst/element_host.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/output.h"
#include "host/picture_rules.h"

GST_DEBUG_CATEGORY_EXTERN(zr_mpeg_dec_debug);
#define GST_CAT_DEFAULT zr_mpeg_dec_debug

namespace zrgst {

namespace {

constexpr size_t kStoreAlignment = 64;  // the decoder needs 16

size_t AlignUp(size_t n) { return (n + kStoreAlignment - 1) & ~(kStoreAlignment - 1); }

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

}  // namespace

// A frame store: the output buffer of a GstVideoCodecFrame, mapped, when its
// layout is the module's; else memory of its own, copied into the output
// buffer when the frame leaves.
struct ElementHost::Store {
    ~Store() { free(memory); }
    GstVideoCodecFrame* frame = nullptr;  // held while the store is in use
    GstVideoFrame mapped{};
    bool is_mapped = false;
    uint8_t* memory = nullptr;
    FramePlanes planes{};
    zrdec::PictureHeader first_picture;
    bool is_reference = false;
    bool awaiting_output = false;
};

ElementHost::ElementHost(GstVideoDecoder* element) : element_(element) {}

ElementHost::~ElementHost() { Stop(); }

bool ElementHost::Start() {
    std::string error;
    if (!decoder_) {
        if (!loader_.Load(ModulePath(), error) || !(decoder_ = loader_.CreateDecoder(error))) {
            GST_ELEMENT_ERROR(element_, LIBRARY, INIT, (nullptr), ("%s", error.c_str()));
            return false;
        }
    }
    return true;
}

void ElementHost::Stop() {
    DropAll();
    stores_.clear();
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
    GstFlowReturn ret = ReadBuffer(map.data, map.size, frame, &taken);
    gst_buffer_unmap(input, &map);
    gst_buffer_unref(input);
    // A buffer without a picture of its own (headers only, a second field,
    // a B picture left out, a damaged picture) gives no frame.
    if (!taken)
        gst_video_decoder_release_frame(element_, frame);
    return ret != GST_FLOW_OK ? ret : flow_;
}

// The units of one buffer: sequence headers, group headers and pictures.
// A damaged header is skipped with what follows it, as zrdec's reader does.
GstFlowReturn ElementHost::ReadBuffer(const uint8_t* b, size_t n, GstVideoCodecFrame* frame,
                                      bool* frame_taken) {
    std::string what;
    for (size_t at = zrdec::FindStartCode(b, n, 0); at < n;) {
        const uint8_t code = b[at + 3];
        size_t end = n, fault = at;
        if (code == zrdec::kSequenceHeaderCode) {
            zrdec::SequenceHeader seq;
            if (zrdec::ReadSequenceUnit(b, n, at, seq, end, fault, what)) {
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
            if (zrdec::ReadPictureUnit(b, n, at, sequence_.has_extension, unit.picture, end,
                                       last_row, fault, what)) {
                unit.data = b + at;
                unit.length = end - at;
                if (frame)
                    Picture(unit, frame, frame_taken);
                at = end;
                continue;
            }
        } else if (code == zrdec::kGroupStartCode) {
            have_group_ = zrdec::ParseGroupHeader(b + at + 4, n - at - 4, group_, what);
            at = zrdec::FindStartCode(b, n, at + 4);
            continue;
        } else {
            at = zrdec::FindStartCode(b, n, at + 4);
            continue;
        }
        if (concealed_++ == 0)
            GST_ELEMENT_WARNING(element_, STREAM, DECODE, (nullptr),
                                ("byte %zu of a buffer: %s; skipped with what follows it", fault,
                                 what.c_str()));
        at = zrdec::FindStartCode(b, n, at + 4);
    }
    return GST_FLOW_OK;
}

GstFlowReturn ElementHost::Sequence(const zrdec::SequenceHeader& seq) {
    std::string what;
    if (zrdec::FrameStoreBytes(seq, what) < 0) {
        Fail(what);
        return GST_FLOW_ERROR;
    }
    decoder_->SetSequence(&seq.info, seq.has_extension ? &seq.ext : nullptr, 0);
    zrdec::PlaneGeometry g;
    if (!zrdec::QueryGeometry(decoder_, g)) {
        Fail("the decoder cannot use the sequence (" + std::to_string(g.width) + "x" +
             std::to_string(g.height) + ")");
        return GST_FLOW_ERROR;
    }
    const bool same = have_sequence_ && g.luma_size == geometry_.luma_size &&
                      g.chroma_size == geometry_.chroma_size && g.width == geometry_.width &&
                      g.height == geometry_.height && g.chroma_format == geometry_.chroma_format;
    if (!same) {
        // New frame stores for the new geometry; what the old ones hold
        // leaves first, at the old size.
        OutputAll();
        stores_.clear();
        negotiated_ = false;
    }
    const bool caps_change =
        have_sequence_ && (Interlaced(seq) != Interlaced(sequence_) ||
                           seq.info.frame_rate_code != sequence_.info.frame_rate_code ||
                           seq.info.aspect_ratio_information !=
                               sequence_.info.aspect_ratio_information);
    if (caps_change)
        negotiated_ = false;
    sequence_ = seq;
    geometry_ = g;
    have_sequence_ = true;
    return negotiated_ ? GST_FLOW_OK : Negotiate();
}

// Source caps from the sequence: format, size, pixel aspect ratio, frame
// rate, interlacing (mixed: each buffer says whether it is interlaced and
// which field comes first) and chroma siting.
GstFlowReturn ElementHost::Negotiate() {
    const zrdec::VideoFormat f = zrdec::DescribeVideo(
        sequence_, zrdec::PictureHeader{}, geometry_.width, geometry_.height,
        geometry_.chroma_format);
    GstVideoCodecState* out = gst_video_decoder_set_interlaced_output_state(
        element_, FormatOf(geometry_.chroma_format),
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
    GST_VIDEO_INFO_CHROMA_SITE(info) = geometry_.chroma_format == 3
                                           ? GST_VIDEO_CHROMA_SITE_MPEG2
                                           : GST_VIDEO_CHROMA_SITE_JPEG;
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

// A B picture whose forward reference is not held is left out, and so is
// the second field of a first field left out (zrdec's rule); after a flush
// P and B pictures wait for an I picture.
bool ElementHost::SkipsPicture(const zrdec::PictureHeader& pic, bool second_field) {
    if (need_intra_) {
        if (pic.picture_coding_type != 1 && pic.picture_coding_type != 4)
            return true;
        need_intra_ = false;
    }
    const bool is_b = !zrdec::IsReferencePicture(pic);
    const bool pair_of_skipped = zrdec::CompletesFieldPair(skipped_field_, true, pic);
    skipped_field_ = 0;
    if (!is_b || second_field)
        return false;
    if (pair_of_skipped)
        return true;
    if (b_references_)
        return false;
    CloseOpenField();
    if (pic.picture_structure != 3)
        skipped_field_ = pic.picture_structure;
    return true;
}

void ElementHost::Picture(const zrdec::EsUnit& unit, GstVideoCodecFrame* frame,
                          bool* frame_taken) {
    if (!have_sequence_ || flow_ != GST_FLOW_OK)
        return;
    const zrdec::PictureHeader& pic = unit.picture;
    const int structure = pic.picture_structure;
    const bool is_b = !zrdec::IsReferencePicture(pic);
    const bool second_field =
        zrdec::CompletesFieldPair(open_field_ ? open_structure_ : 0, open_is_b_, pic);
    if (SkipsPicture(pic, second_field))
        return;
    const Store* forward = nullptr;
    const Store* backward = nullptr;
    Store* store = nullptr;
    if (second_field) {
        // Both fields share one frame store; see DecodeLoop::Picture.
        store = open_field_;
        open_field_ = nullptr;
        if (is_b) {
            forward = older_;
            backward = newer_;
        } else if (pic.picture_coding_type == 2) {
            forward = older_;
        }
    } else {
        CloseOpenField();
        if (*frame_taken) {
            GST_WARNING_OBJECT(element_, "a second picture in one buffer: left out");
            return;
        }
        store = Acquire(frame);
        if (!store)
            return;
        *frame_taken = true;
        store->first_picture = pic;
        const int source = zrdec::ConcealmentReference(pic, older_ != nullptr);
        if (source)
            Conceal(store, source == 1 ? older_ : newer_);
        if (is_b) {
            forward = older_;
            backward = newer_;
            store->awaiting_output = true;
        } else {
            if (pic.picture_coding_type == 2)
                forward = newer_;
            if (newer_ && newer_->awaiting_output)
                Output(newer_);
            ReleaseReference(older_);
            older_ = newer_;
            newer_ = store;
            b_references_ = zrdec::BPicturesHaveReferences(unit, older_ != nullptr);
            store->is_reference = true;
            store->awaiting_output = true;
        }
        if (structure != 3) {
            open_field_ = store;
            open_structure_ = structure;
            open_is_b_ = is_b;
        }
    }
    FramePlanes output = FieldPlanes(store, structure);
    decoder_->DecodePicture(unit.data, static_cast<uint32_t>(unit.length), &output,
                            forward ? &forward->planes : nullptr,
                            backward ? &backward->planes : nullptr);
    if (is_b && !open_field_)
        Output(store);
}

ElementHost::Store* ElementHost::Acquire(GstVideoCodecFrame* frame) {
    Store* store = nullptr;
    for (auto& s : stores_)
        if (!s->frame && !s->is_reference && !s->awaiting_output && s.get() != open_field_) {
            store = s.get();
            break;
        }
    if (!store) {
        stores_.push_back(std::make_unique<Store>());
        store = stores_.back().get();
    }
    GstFlowReturn ret = gst_video_decoder_allocate_output_frame(element_, frame);
    if (ret != GST_FLOW_OK) {
        flow_ = ret;
        return nullptr;
    }
    store->frame = frame;
    if (MapOutput(store) || OwnMemory(store))
        return store;
    Fail("cannot allocate a frame store of " +
         std::to_string(geometry_.luma_size + 2 * int64_t{geometry_.chroma_size}) + " bytes");
    flow_ = GST_FLOW_ERROR;
    store->frame = nullptr;
    return nullptr;
}

// Maps the output buffer as the store when its planes are the module's:
// rows of the decoder's pitches, each plane on a 16-byte boundary and room
// for every coded row, the planes apart.
bool ElementHost::MapOutput(Store* store) {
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
    const size_t size[3] = {static_cast<size_t>(geometry_.luma_size),
                            static_cast<size_t>(geometry_.chroma_size),
                            static_cast<size_t>(geometry_.chroma_size)};
    const int pitch[3] = {geometry_.coded_width, geometry_.chroma_width, geometry_.chroma_width};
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
                       GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 2),
                       GST_VIDEO_FRAME_PLANE_OFFSET(&vf, 0), GST_VIDEO_FRAME_PLANE_OFFSET(&vf, 1),
                       GST_VIDEO_FRAME_PLANE_OFFSET(&vf, 2), vf.map[0].size);
        return false;
    }
    store->is_mapped = true;
    store->planes = {plane[0], plane[1], plane[2]};
    return true;
}

bool ElementHost::OwnMemory(Store* store) {
    const size_t luma = AlignUp(static_cast<size_t>(geometry_.luma_size));
    const size_t chroma = AlignUp(static_cast<size_t>(geometry_.chroma_size));
    if (!store->memory) {
        void* memory = nullptr;
        if (posix_memalign(&memory, kStoreAlignment, luma + 2 * chroma) != 0)
            return false;
        store->memory = static_cast<uint8_t*>(memory);
        // Black, so that what a damaged picture leaves unwritten is defined.
        memset(store->memory, 16, luma);
        memset(store->memory + luma, 128, 2 * chroma);
    }
    store->planes = {store->memory, store->memory + luma, store->memory + luma + chroma};
    return true;
}

// The store starts as a copy of the reference, black when there is none.
void ElementHost::Conceal(Store* store, const Store* source) {
    const size_t luma = static_cast<size_t>(geometry_.luma_size);
    const size_t chroma = static_cast<size_t>(geometry_.chroma_size);
    if (source) {
        memcpy(store->planes.y, source->planes.y, luma);
        memcpy(store->planes.cb, source->planes.cb, chroma);
        memcpy(store->planes.cr, source->planes.cr, chroma);
    } else {
        memset(store->planes.y, 16, luma);
        memset(store->planes.cb, 128, chroma);
        memset(store->planes.cr, 128, chroma);
    }
}

FramePlanes ElementHost::FieldPlanes(const Store* store, int picture_structure) const {
    FramePlanes planes = store->planes;
    if (picture_structure == 2) {
        planes.y += geometry_.coded_width;
        planes.cb += geometry_.chroma_width;
        planes.cr += geometry_.chroma_width;
    }
    return planes;
}

// Per frame: interlaced unless the frame is progressive, the first field
// (TFF), repeat_first_field (RFF); only in interlaced sequences, where the
// caps say that each buffer tells.
void ElementHost::SetBufferFlags(GstBuffer* buffer, const zrdec::PictureHeader& first) const {
    if (!Interlaced(sequence_))
        return;
    const bool field_picture = first.picture_structure != 3;
    if (field_picture || !first.progressive_frame)
        GST_BUFFER_FLAG_SET(buffer, GST_VIDEO_BUFFER_FLAG_INTERLACED);
    if (field_picture ? first.picture_structure == 1 : first.top_field_first != 0)
        GST_BUFFER_FLAG_SET(buffer, GST_VIDEO_BUFFER_FLAG_TFF);
    if (first.repeat_first_field)
        GST_BUFFER_FLAG_SET(buffer, GST_VIDEO_BUFFER_FLAG_RFF);
}

// The visible picture of a store in its own memory into the output buffer.
bool ElementHost::CopyOut(Store* store) {
    GstVideoCodecState* state = gst_video_decoder_get_output_state(element_);
    if (!state)
        return false;
    GstVideoFrame vf;
    bool mapped = gst_video_frame_map(&vf, &state->info, store->frame->output_buffer,
                                      GST_MAP_WRITE);
    gst_video_codec_state_unref(state);
    if (!mapped)
        return false;
    int chroma_width = 0, chroma_height = 0;
    zrdec::VisibleChromaSize(geometry_.chroma_format, geometry_.width, geometry_.height,
                             chroma_width, chroma_height);
    const uint8_t* from[3] = {store->planes.y, store->planes.cb, store->planes.cr};
    const int pitch[3] = {geometry_.coded_width, geometry_.chroma_width, geometry_.chroma_width};
    const int width[3] = {geometry_.width, chroma_width, chroma_width};
    const int height[3] = {geometry_.height, chroma_height, chroma_height};
    for (int i = 0; i < 3; ++i) {
        uint8_t* to = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, i));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, i);
        for (int row = 0; row < height[i]; ++row)
            memcpy(to + row * stride, from[i] + row * pitch[i], static_cast<size_t>(width[i]));
    }
    gst_video_frame_unmap(&vf);
    return true;
}

void ElementHost::Output(Store* store) {
    store->awaiting_output = false;
    GstVideoCodecFrame* frame = store->frame;
    SetBufferFlags(frame->output_buffer, store->first_picture);
    if (!store->is_mapped && !CopyOut(store)) {
        gst_video_decoder_drop_frame(element_, gst_video_codec_frame_ref(frame));
    } else {
        GstFlowReturn ret =
            gst_video_decoder_finish_frame(element_, gst_video_codec_frame_ref(frame));
        if (ret != GST_FLOW_OK && flow_ == GST_FLOW_OK)
            flow_ = ret;
    }
    Recycle(store);
}

// A store neither referenced, nor waiting to leave, nor waiting for its
// second field gives up its frame.
void ElementHost::Recycle(Store* store) {
    if (!store || store->is_reference || store->awaiting_output || store == open_field_)
        return;
    if (store->is_mapped)
        gst_video_frame_unmap(&store->mapped);
    store->is_mapped = false;
    if (store->frame)
        gst_video_codec_frame_unref(store->frame);
    store->frame = nullptr;
}

void ElementHost::ReleaseReference(Store* store) {
    if (!store)
        return;
    store->is_reference = false;
    Recycle(store);
}

// A first field whose pair did not come: its frame is complete as it is.
void ElementHost::CloseOpenField() {
    Store* store = open_field_;
    if (!store)
        return;
    open_field_ = nullptr;
    if (open_is_b_)
        Output(store);
}

void ElementHost::OutputAll() {
    CloseOpenField();
    if (newer_ && newer_->awaiting_output)
        Output(newer_);
    ReleaseReference(older_);
    ReleaseReference(newer_);
    older_ = newer_ = nullptr;
    b_references_ = false;
    skipped_field_ = 0;
}

void ElementHost::DropAll() {
    open_field_ = older_ = newer_ = nullptr;
    for (auto& store : stores_) {
        store->is_reference = store->awaiting_output = false;
        Recycle(store.get());
    }
    b_references_ = false;
    skipped_field_ = 0;
    have_group_ = false;
}

void ElementHost::Flush() {
    DropAll();
    need_intra_ = true;
}

GstFlowReturn ElementHost::Drain() {
    flow_ = GST_FLOW_OK;
    OutputAll();
    return flow_;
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
    const bool meta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    if (have_sequence_ && caps && gst_video_info_from_caps(&info, caps) && meta &&
        gst_buffer_pool_has_option(pool, GST_BUFFER_POOL_OPTION_VIDEO_ALIGNMENT)) {
        // Padding to whole macroblocks on the right and at the bottom; with
        // it the strides are the module's pitches and each plane starts on
        // a 16-byte boundary.
        GstVideoAlignment align;
        gst_video_alignment_reset(&align);
        align.padding_right = static_cast<guint>(geometry_.coded_width - geometry_.width);
        align.padding_bottom = static_cast<guint>(geometry_.coded_height - geometry_.height);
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
