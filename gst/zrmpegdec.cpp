// SPDX-License-Identifier: BSD-2-Clause
// The zrzizare plugin: one element, zrmpegdec, a GstVideoDecoder that
// decodes parsed MPEG-1 and MPEG-2 video with the decoder module. The work
// is ElementHost's; this file is the GObject side.
#include <gst/gst.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

#include "gst/element_host.h"

GST_DEBUG_CATEGORY(zr_mpeg_dec_debug);
#define GST_CAT_DEFAULT zr_mpeg_dec_debug

G_BEGIN_DECLS
#define ZR_TYPE_MPEG_DEC (zr_mpeg_dec_get_type())
G_DECLARE_FINAL_TYPE(ZrMpegDec, zr_mpeg_dec, ZR, MPEG_DEC, GstVideoDecoder)
G_END_DECLS

struct _ZrMpegDec {
    GstVideoDecoder parent;
    zrgst::ElementHost* host;
};

G_DEFINE_TYPE(ZrMpegDec, zr_mpeg_dec, GST_TYPE_VIDEO_DECODER)

namespace {

// primary + 1: decodebin prefers it to the other MPEG-2 video decoders.
constexpr guint kRank = GST_RANK_PRIMARY + 1;

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/mpeg, mpegversion = (int) { 1, 2 }, "
                    "systemstream = (boolean) false, parsed = (boolean) true"));

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ I420, Y42B, Y444 }")));

zrgst::ElementHost* Host(GstVideoDecoder* decoder) { return ZR_MPEG_DEC(decoder)->host; }

// NULL to READY and back: the module is loaded while the element is at
// least READY, the decoder made in Start.
gboolean Open(GstVideoDecoder* decoder) { return Host(decoder)->Open(); }

gboolean Close(GstVideoDecoder* decoder) {
    Host(decoder)->Close();
    return TRUE;
}

gboolean Start(GstVideoDecoder* decoder) { return Host(decoder)->Start(); }

gboolean Stop(GstVideoDecoder* decoder) {
    Host(decoder)->Stop();
    return TRUE;
}

gboolean SetFormat(GstVideoDecoder* decoder, GstVideoCodecState* state) {
    return Host(decoder)->SetFormat(state);
}

GstFlowReturn HandleFrame(GstVideoDecoder* decoder, GstVideoCodecFrame* frame) {
    return Host(decoder)->HandleFrame(frame);
}

gboolean Flush(GstVideoDecoder* decoder) {
    Host(decoder)->Flush();
    return TRUE;
}

GstFlowReturn Drain(GstVideoDecoder* decoder) { return Host(decoder)->Drain(); }

GstFlowReturn Finish(GstVideoDecoder* decoder) { return Host(decoder)->Finish(); }

enum { kPropConceal = 1, kPropKeepBrokenB, kPropKeyFramesOnly };

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    zrgst::ElementHost* host = ZR_MPEG_DEC(object)->host;
    switch (id) {
    case kPropConceal: host->set_conceal(g_value_get_boolean(value)); break;
    case kPropKeepBrokenB: host->set_keep_broken_b(g_value_get_boolean(value)); break;
    case kPropKeyFramesOnly: host->set_key_frames_only(g_value_get_boolean(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    const zrgst::ElementHost* host = ZR_MPEG_DEC(object)->host;
    switch (id) {
    case kPropConceal: g_value_set_boolean(value, host->conceal()); break;
    case kPropKeepBrokenB: g_value_set_boolean(value, host->keep_broken_b()); break;
    case kPropKeyFramesOnly: g_value_set_boolean(value, host->key_frames_only()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

gboolean DecideAllocation(GstVideoDecoder* decoder, GstQuery* query) {
    if (!GST_VIDEO_DECODER_CLASS(zr_mpeg_dec_parent_class)->decide_allocation(decoder, query))
        return FALSE;
    return Host(decoder)->DecideAllocation(query);
}

void Finalize(GObject* object) {
    delete ZR_MPEG_DEC(object)->host;
    G_OBJECT_CLASS(zr_mpeg_dec_parent_class)->finalize(object);
}

}  // namespace

static void zr_mpeg_dec_class_init(ZrMpegDecClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstVideoDecoderClass* decoder_class = GST_VIDEO_DECODER_CLASS(klass);
    object_class->finalize = GST_DEBUG_FUNCPTR(Finalize);
    object_class->set_property = SetProperty;
    object_class->get_property = GetProperty;
    const GParamFlags flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                       GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(
        object_class, kPropConceal,
        g_param_spec_boolean("conceal", "Conceal",
                             "Start a P or B frame as a copy of its reference, so that macroblocks "
                             "damaged slices leave unwritten show the previous picture (zrdec "
                             "--no-conceal turns it off)",
                             TRUE, flags));
    g_object_class_install_property(
        object_class, kPropKeepBrokenB,
        g_param_spec_boolean("keep-broken-b", "Keep broken B frames",
                             "Decode the B frames whose forward reference is missing (open GOP at "
                             "the start or after a seek, broken_link) instead of leaving them out "
                             "(zrdec --keep-broken-b)",
                             FALSE, flags));
    g_object_class_install_property(
        object_class, kPropKeyFramesOnly,
        g_param_spec_boolean("key-frames-only", "Key frames only",
                             "Decode only the I pictures, for scrubbing: each leaves before the "
                             "next P picture, the other frames are dropped undecoded",
                             FALSE, flags));
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "ZrZizareDAZ MPEG-1/MPEG-2 video decoder", "Codec/Decoder/Video",
        "Decodes MPEG-1 and MPEG-2 video (ISO/IEC 11172-2, 13818-2) with the ZrZizareDAZ module",
        "ZrZizareDAZ developers");
    // GST_DEBUG_FUNCPTR: the debug log names the functions, not addresses.
    decoder_class->open = GST_DEBUG_FUNCPTR(Open);
    decoder_class->close = GST_DEBUG_FUNCPTR(Close);
    decoder_class->start = GST_DEBUG_FUNCPTR(Start);
    decoder_class->stop = GST_DEBUG_FUNCPTR(Stop);
    decoder_class->set_format = GST_DEBUG_FUNCPTR(SetFormat);
    decoder_class->handle_frame = GST_DEBUG_FUNCPTR(HandleFrame);
    decoder_class->flush = GST_DEBUG_FUNCPTR(Flush);
    decoder_class->drain = GST_DEBUG_FUNCPTR(Drain);
    decoder_class->finish = GST_DEBUG_FUNCPTR(Finish);
    decoder_class->decide_allocation = GST_DEBUG_FUNCPTR(DecideAllocation);
}

static void zr_mpeg_dec_init(ZrMpegDec* self) {
    self->host = new zrgst::ElementHost(GST_VIDEO_DECODER(self));
    // One picture (or field pair) per buffer, as mpegvideoparse gives it.
    gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), TRUE);
    gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(self), TRUE);
}

GST_ELEMENT_REGISTER_DECLARE(zrmpegdec)
GST_ELEMENT_REGISTER_DEFINE_WITH_CODE(zrmpegdec, "zrmpegdec", kRank, ZR_TYPE_MPEG_DEC,
                                      GST_DEBUG_CATEGORY_INIT(zr_mpeg_dec_debug, "zrmpegdec", 0,
                                                              "ZrZizareDAZ MPEG video decoder"))

static gboolean plugin_init(GstPlugin* plugin) { return GST_ELEMENT_REGISTER(zrmpegdec, plugin); }

// The version, source and package are the CMake project's, the origin
// ZR_GST_ORIGIN's (gst/CMakeLists.txt); "BSD" is GStreamer's name for the
// BSD licences.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zrzizare,
                  "MPEG-1 and MPEG-2 video decoding with the ZrZizareDAZ module", plugin_init,
                  ZRGST_VERSION, "BSD", ZRGST_PACKAGE, ZRGST_ORIGIN)
