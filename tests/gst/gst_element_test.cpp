// SPDX-License-Identifier: BSD-2-Clause
// The GStreamer element zrmpegdec in real pipelines: every frame equals
// zrdec's frame of the same stream (MD5 of the visible picture), through
// mpegvideoparse and through decodebin from program and transport streams,
// after a seek, across a size change, at an open GOP and on damaged data.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/caption_fixtures.h"
#include "support/cpu_limit.h"
#include "support/stream_list.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::Quote;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunShell;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;
using zrdec_test::WriteFileBytes;

struct Frame {
    std::string md5;  // of the visible planes, one after the other
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    guint flags = 0;       // GstVideoBufferFlags of interest
    std::string timecode;  // of its GstVideoTimeCodeMeta, empty without one
    std::string captions;  // the bytes of its GstVideoCaptionMeta, one after the other
    int caption_metas = 0;
};

struct Decoded {
    std::vector<Frame> frames;
    std::string caps;                   // of the first sample
    std::string error;                  // an error message on the bus
    std::vector<std::string> warnings;  // the warnings on the bus, with their details
    std::vector<std::string> decoders;  // factories of Codec/Decoder/Video elements
    bool eos = false;
};

std::string Md5(const std::string& bytes) {
    gchar* sum = g_compute_checksum_for_data(
        G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string text = sum;
    g_free(sum);
    return text;
}

Frame FrameOf(GstSample* sample) {
    Frame f;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoFrame vf;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        !gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ))
        return f;
    std::string bytes;
    for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&vf); ++i) {
        const guint8* row = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, i));
        const int width = GST_VIDEO_FRAME_COMP_WIDTH(&vf, i);
        for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&vf, i); ++y)
            bytes.append(
                reinterpret_cast<const char*>(row) + y * GST_VIDEO_FRAME_PLANE_STRIDE(&vf, i),
                static_cast<size_t>(width));
    }
    gst_video_frame_unmap(&vf);
    f.md5 = Md5(bytes);
    f.pts = GST_BUFFER_PTS(buffer);
    gpointer state = nullptr;
    while (GstMeta* meta =
               gst_buffer_iterate_meta_filtered(buffer, &state, GST_VIDEO_CAPTION_META_API_TYPE)) {
        const GstVideoCaptionMeta* cc = reinterpret_cast<const GstVideoCaptionMeta*>(meta);
        f.captions.append(reinterpret_cast<const char*>(cc->data), cc->size);
        ++f.caption_metas;
    }
    if (GstVideoTimeCodeMeta* tc = gst_buffer_get_video_time_code_meta(buffer)) {
        gchar* text = gst_video_time_code_to_string(&tc->tc);
        f.timecode = text;
        g_free(text);
    }
    f.flags =
        GST_BUFFER_FLAGS(buffer) & (GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF |
                                    GST_VIDEO_BUFFER_FLAG_RFF | GST_BUFFER_FLAG_CORRUPTED);
    return f;
}

void ListDecoders(GstElement* pipeline, std::vector<std::string>& names) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory &&
            gst_element_factory_list_is_type(
                factory, GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO))
            names.push_back(GST_OBJECT_NAME(factory));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// Takes the warnings waiting on the bus; returns the first error message
// waiting, if any (the caller unrefs it).
GstMessage* PopMessages(GstBus* bus, Decoded& out) {
    while (GstMessage* message = gst_bus_pop_filtered(
               bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) return message;
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_warning(message, &error, &debug);
        out.warnings.push_back(std::string(error ? error->message : "") + " | " +
                               (debug ? debug : ""));
        g_clear_error(&error);
        g_free(debug);
        gst_message_unref(message);
    }
    return nullptr;
}

// Pulls samples until the end of the stream or an error.
void Collect(GstElement* pipeline, GstAppSink* sink, Decoded& out) {
    GstBus* bus = gst_element_get_bus(pipeline);
    for (;;) {
        GstMessage* message = PopMessages(bus, out);
        if (message) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            out.error = error ? error->message : "error";
            g_clear_error(&error);
            gst_message_unref(message);
            break;
        }
        GstSample* sample = gst_app_sink_try_pull_sample(sink, GST_SECOND / 10);
        if (!sample) {
            if (gst_app_sink_is_eos(sink)) {
                out.eos = true;
                break;
            }
            continue;
        }
        if (out.caps.empty()) {
            gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
            out.caps = text;
            g_free(text);
        }
        out.frames.push_back(FrameOf(sample));
        gst_sample_unref(sample);
    }
    if (GstMessage* late = PopMessages(bus, out)) gst_message_unref(late);
    gst_object_unref(bus);
}

// Answers the allocation query as a video sink does: buffers with
// GstVideoMeta and GstVideoCropMeta are welcome, so the decoder may pad its
// output buffers to the module's plane layout and decode into them.
GstPadProbeReturn AcceptVideoMeta(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION) {
        gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
        gst_query_add_allocation_meta(query, GST_VIDEO_CROP_META_API_TYPE, nullptr);
    }
    return GST_PAD_PROBE_OK;
}

enum class Sink { kPlain, kVideoMeta };

// Runs `source ! appsink`; with seek_to set, prerolls, seeks there (a
// flushing seek) and collects what follows.
Decoded RunPipeline(const std::string& source, GstClockTime seek_to = GST_CLOCK_TIME_NONE,
                    Sink kind = Sink::kPlain) {
    Decoded out;
    GError* error = nullptr;
    const std::string description =
        source + " ! appsink name=sink sync=false max-buffers=8 enable-last-sample=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        out.error = error ? error->message : "parse failed";
        g_clear_error(&error);
        return out;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (kind == Sink::kVideoMeta) {
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, AcceptVideoMeta, nullptr,
                          nullptr);
        gst_object_unref(pad);
    }
    if (GST_CLOCK_TIME_IS_VALID(seek_to)) {
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
        if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                     static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH), seek_to))
            out.error = "seek refused";
        gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (out.error.empty()) Collect(pipeline, GST_APP_SINK(sink), out);
    ListDecoders(pipeline, out.decoders);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

Decoded RunParsed(const std::string& path, Sink kind = Sink::kPlain) {
    return RunPipeline("filesrc location=" + path + " ! mpegvideoparse ! zrmpegdec",
                       GST_CLOCK_TIME_NONE, kind);
}

// zrdec's coded frames as per-frame MD5s of its y4m output (out.y4m, then
// out-2.y4m ... after size changes).
std::vector<std::string> ZrdecFrames(const std::string& path) {
    const std::string y4m = TempPath("zrdec.y4m");
    std::vector<std::string> sums;
    // The coded frames: the element marks repeated fields with
    // GST_VIDEO_BUFFER_FLAG_RFF instead of repeating them.
    EXPECT_EQ(RunZrdec({"--pulldown", "none", "-o", y4m, path}).status, 0) << path;
    for (int part = 1;; ++part) {
        const std::string file =
            part == 1 ? y4m : y4m.substr(0, y4m.size() - 4) + "-" + std::to_string(part) + ".y4m";
        std::string bytes = ReadFileBytes(file);
        remove(file.c_str());
        if (bytes.empty()) break;
        int w = 0, h = 0;
        size_t header_end = bytes.find('\n');
        const std::string header = bytes.substr(0, header_end);
        sscanf(header.c_str() + header.find(" W"), " W%d H%d", &w, &h);
        const std::string chroma = header.substr(header.find(" C") + 2);
        const size_t cw = chroma == "444" ? w : (w + 1) / 2;
        const size_t ch = chroma == "444" || chroma == "422" ? h : (h + 1) / 2;
        const size_t frame = size_t(w) * h + 2 * cw * ch;
        for (size_t at = header_end + 1; at < bytes.size();) {
            at = bytes.find('\n', at) + 1;  // FRAME
            sums.push_back(Md5(bytes.substr(at, frame)));
            at += frame;
        }
    }
    return sums;
}

std::vector<std::string> Sums(const Decoded& d) {
    std::vector<std::string> sums;
    for (const Frame& f : d.frames) sums.push_back(f.md5);
    return sums;
}

// First differing frame, for a readable failure.
std::string FirstDifference(const std::vector<std::string>& got,
                            const std::vector<std::string>& want) {
    std::string differ;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i])
            differ += (differ.empty() ? "frames differ: " : " ") + std::to_string(i);
    if (got.size() != want.size())
        differ +=
            "; " + std::to_string(got.size()) + " frames, zrdec " + std::to_string(want.size());
    return differ;
}

std::string Fixture(const std::string& name) {
    return std::string(ZR_SOURCE_DIR) + "/tests/streams/" + name;
}

std::string Bytes(const std::string& path) { return ReadFileBytes(path); }

// --- every stream ---------------------------------------------------------

class GstElementStreams : public testing::TestWithParam<std::string> {};

// Into a sink that takes plain buffers (the element decodes into its own
// frame stores and copies the picture out) and into one that takes
// GstVideoMeta (the module writes straight into the output buffers).
TEST_P(GstElementStreams, FramesEqualZrdec) {
    const std::string& path = GetParam();
    const std::vector<std::string> want = ZrdecFrames(path);
    ASSERT_FALSE(want.empty());
    for (Sink kind : {Sink::kPlain, Sink::kVideoMeta}) {
        const Decoded d = RunParsed(path, kind);
        ASSERT_TRUE(d.error.empty()) << d.error;
        ASSERT_TRUE(d.eos);
        EXPECT_EQ(FirstDifference(Sums(d), want), "")
            << path << (kind == Sink::kPlain ? "" : ", with GstVideoMeta");
    }
}

std::vector<std::string> AllStreams() {
    std::vector<std::string> paths = zrtest::RobustnessStreams();
    paths.push_back(std::string(ZR_SOURCE_DIR) + "/samples/sample.m2v");
    return paths;
}

INSTANTIATE_TEST_SUITE_P(All, GstElementStreams, testing::ValuesIn(AllStreams()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return zrtest::StreamTestName(info.param);
                         });

// --- caps and per-frame flags ---------------------------------------------

TEST(GstElement, CapsAndFlagsFollowTheHeaders) {
    struct Case {
        const char* fixture;
        const char* caps_has[3];
        guint flags;  // of the first frame
    } const kCases[] = {
        {"ff-m1v-352x240-ibbp.m1v",
         {"format=(string)I420", "interlace-mode=(string)progressive", "framerate=(fraction)25/1"},
         0},
        {"ff-m2v-352x288-422-ibbp.m2v",
         {"format=(string)Y42B", "width=(int)352", "height=(int)288"},
         0},
        {"ff-m2v-720x576-ilace-tff.m2v",
         {"interlace-mode=(string)mixed", "pixel-aspect-ratio=(fraction)",
          "chroma-site=(string)mpeg2"},
         GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF},
        {"ff-m2v-352x288-ilace-bff.m2v",
         {"interlace-mode=(string)mixed", "I420", "288"},
         GST_VIDEO_BUFFER_FLAG_INTERLACED},
    };
    for (const Case& c : kCases) {
        const Decoded d = RunParsed(Fixture(c.fixture));
        ASSERT_FALSE(d.frames.empty()) << c.fixture << d.error;
        for (const char* part : c.caps_has)
            EXPECT_NE(d.caps.find(part), std::string::npos) << c.fixture << ": " << d.caps;
        EXPECT_EQ(d.frames[0].flags, c.flags) << c.fixture;
    }
}

// Chroma siting from the chroma format (MPEG-2 4:2:0 left, MPEG-1 centred,
// 4:2:2 co-sited) and colorimetry from colour_description; without one, an
// MPEG-2 stream is BT.709 and an MPEG-1 stream has the BT.601 matrix. Where
// the stream describes its colour, the colorimetry is avdec_mpeg2video's.
TEST(GstElement, ChromaSiteAndColorimetry) {
    const std::string streams = zrdec_test::StreamsDir();
    struct Case {
        std::string path;
        const char* site;
        const char* colorimetry;  // empty: the peer's
    } const kCases[] = {
        {Fixture("ff-m1v-352x240-ibbp.m1v"), "jpeg", "2:4:0:0"},
        {Fixture("ff-m2v-720x576-ilace-tff.m2v"), "mpeg2", "bt709"},
        {Fixture("ff-m2v-352x288-422-ibbp.m2v"), "cosited", "bt709"},
        {Fixture("m2e-mpeg2-352x288-ibbp.m2v"), "mpeg2", ""},
        {streams.empty() ? "" : streams + "edge-chroma_dct_type-1.m2v", "mpeg2", ""},
        {streams.empty() ? "" : streams + "422-profile-Tek9-422-uniformVLC.m2v", "cosited", ""},
    };
    const bool have_peer =
        gst_registry_check_feature_version(gst_registry_get(), "avdec_mpeg2video", 1, 0, 0);
    for (const Case& c : kCases) {
        if (c.path.empty() || (!*c.colorimetry && !have_peer)) continue;
        SCOPED_TRACE(c.path);
        const Decoded d = RunParsed(c.path);
        ASSERT_FALSE(d.frames.empty()) << d.error;
        GstCaps* caps = gst_caps_from_string(d.caps.c_str());
        GstStructure* st = gst_caps_get_structure(caps, 0);
        EXPECT_STREQ(gst_structure_get_string(st, "chroma-site"), c.site);
        std::string expected = c.colorimetry;
        if (expected.empty()) {
            const Decoded peer =
                RunPipeline("filesrc location=" + c.path + " ! mpegvideoparse ! avdec_mpeg2video");
            ASSERT_FALSE(peer.frames.empty()) << peer.error;
            GstCaps* peer_caps = gst_caps_from_string(peer.caps.c_str());
            expected =
                gst_structure_get_string(gst_caps_get_structure(peer_caps, 0), "colorimetry");
            gst_caps_unref(peer_caps);
            EXPECT_NE(expected, "2:0:0:0");  // the stream describes its colour
        }
        EXPECT_EQ(gst_structure_get_string(st, "colorimetry") ?: "", expected);
        gst_caps_unref(caps);
    }
}

// Field pictures: each pair is one frame, marked interlaced, its first
// field's parity as TFF.
TEST(GstElement, FieldPairsAreOneFrame) {
    // Field pictures throughout, the top field first (zrdec's y4m says It).
    const std::string path = std::string(ZR_STREAMS_DIR_DEFAULT) + "/tcela-tcela-8-fp-dp.m2v";
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no reference streams";
    const Decoded d = RunParsed(path);
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(FirstDifference(Sums(d), ZrdecFrames(path)), "");
    for (const Frame& f : d.frames)
        EXPECT_EQ(f.flags, guint(GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF));
}

// repeat_first_field is a flag on the coded frame (zrdec --info counts 30
// of the 60 frames of this stream), not a repeated frame.
TEST(GstElement, RepeatFirstFieldIsAFlag) {
    const std::string path = std::string(ZR_STREAMS_DIR_DEFAULT) + "/sony-sony-ct1.m2v";
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no reference streams";
    const Decoded d = RunParsed(path);
    ASSERT_EQ(d.frames.size(), 60u) << d.error;
    size_t repeated = 0;
    for (const Frame& f : d.frames) repeated += (f.flags & GST_VIDEO_BUFFER_FLAG_RFF) != 0;
    EXPECT_EQ(repeated, 30u);
}

// --- streams made in the test from fixtures -------------------------------

// A stream that changes size and chroma format: new caps, frames equal.
TEST(GstElement, SizeChange) {
    const std::string path = TempPath("size_change.m2v");
    WriteFileBytes(path, Bytes(Fixture("ff-m2v-176x120-ibbp.m2v")) +
                             Bytes(Fixture("ff-m2v-352x288-422-ibbp.m2v")) +
                             Bytes(Fixture("ff-m1v-176x120-noise-ip.m1v")));
    const Decoded d = RunParsed(path);
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(d.frames.size(), 9u + 6u + 6u);
    EXPECT_EQ(FirstDifference(Sums(d), ZrdecFrames(path)), "");
    remove(path.c_str());
}

// A later sequence header that the host refuses (16383x16383 4:4:4 frame
// stores are beyond what it accepts) between two good ones: skipped with its
// pictures, with a warning and no error, as zrdec skips it; the frames
// before and after it are zrdec's.
TEST(GstElement, ARefusedSequenceInTheMiddleIsSkipped) {
    const std::string good = Bytes(Fixture("ff-m2v-176x120-ibbp.m2v"));
    std::string huge = good;
    const std::string sequence("\0\0\1\xb3", 4), extension("\0\0\1\xb5\x1", 5);
    for (size_t at = huge.find(sequence); at != std::string::npos;
         at = huge.find(sequence, at + 4)) {
        huge[at + 4] = huge[at + 5] = huge[at + 6] = '\xff';  // 4095x4095 in the 12 bits
        const size_t ext = huge.find(std::string("\0\0\1\xb5", 4), at + 4);
        ASSERT_NE(ext, std::string::npos);
        ASSERT_EQ(huge[ext + 4] & 0xF0, 0x10);                    // the sequence extension
        huge[ext + 5] = static_cast<char>(huge[ext + 5] | 0x07);  // 4:4:4, size extension
        huge[ext + 6] = static_cast<char>(huge[ext + 6] | 0xE0);  // 16383x16383
    }
    const std::string path = TempPath("refused_middle.m2v");
    WriteFileBytes(path, good + huge + good);
    const Decoded d = RunParsed(path);
    EXPECT_TRUE(d.error.empty()) << d.error;
    EXPECT_TRUE(d.eos);
    const std::vector<std::string> zrdec = ZrdecFrames(path);
    EXPECT_EQ(zrdec.size(), 2u * 9u);
    EXPECT_EQ(FirstDifference(Sums(d), zrdec), "");
    remove(path.c_str());
}

// A stream cut at its second GOP opens with B pictures whose forward
// reference is not there: left out, as zrdec leaves them out.
TEST(GstElement, OpenGopAtTheStart) {
    const std::string clean = Bytes(Fixture("ff-m2v-176x120-ibbp.m2v"));
    const size_t second = clean.find(std::string("\0\0\1\xb3", 4), 4);
    ASSERT_NE(second, std::string::npos);
    const std::string path = TempPath("open_gop.m2v");
    WriteFileBytes(path, clean.substr(second));
    const Decoded d = RunParsed(path);
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(d.frames.size(), 3u);  // 5 pictures, the 2 leading B left out
    EXPECT_EQ(FirstDifference(Sums(d), ZrdecFrames(path)), "");
    remove(path.c_str());
}

// Damaged slices and headers: decoded and concealed to the end, no error
// message, every frame zrdec's.
TEST(GstElement, DamagedStreamToTheEnd) {
    std::string bytes = Bytes(std::string(ZR_SOURCE_DIR) + "/samples/sample.m2v");
    uint32_t state = 12345;
    for (size_t i = 400; i < bytes.size(); i += 1 + (state >> 20)) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(bytes[i] ^ (1 << (state >> 29)));
    }
    const std::string path = TempPath("damaged.m2v");
    WriteFileBytes(path, bytes);
    // On one processor: where damaged slices overlap, what several workers
    // leave in the shared macroblocks depends on their timing.
    zrtest::CpuLimit one(1);
    const Decoded d = RunParsed(path);
    EXPECT_TRUE(d.error.empty()) << d.error;
    EXPECT_TRUE(d.eos);
    EXPECT_GT(d.frames.size(), 25u);
    EXPECT_EQ(FirstDifference(Sums(d), ZrdecFrames(path)), "");
    remove(path.c_str());
}

// An elementary stream in a program or transport stream, made with ffmpeg
// -c copy (timestamps generated at 25 frames per second).
std::string Container(const std::string& es, const std::string& format) {
    const std::string path = TempPath("container." + format);
    EXPECT_EQ(RunShell("ffmpeg -hide_banner -loglevel error -y -fflags +genpts -r 25 -i " +
                       Quote(es) + " -c copy -f " + format + " " + Quote(path))
                  .status,
              0);
    return path;
}

std::string SamplePath() { return std::string(ZR_SOURCE_DIR) + "/samples/sample.m2v"; }

// Through decodebin zrmpegdec is chosen by its rank; the frames are zrdec's.
// The sample with slices 5 to 9 of one picture cut out (coding order
// `picture`): the survey finds the rows missing and the picture is concealed.
std::string CutSlices(int picture) {
    const std::string clean = Bytes(SamplePath());
    size_t at = 0;
    for (int n = -1; n < picture;) {
        at = clean.find(std::string("\0\0\1", 3), at + 1);
        if (at == std::string::npos) return "";
        if (clean[at + 3] == 0) ++n;
    }
    std::vector<size_t> slices;
    for (size_t s = at; (s = clean.find(std::string("\0\0\1", 3), s + 1)) != std::string::npos;) {
        const unsigned code = static_cast<unsigned char>(clean[s + 3]);
        if (slices.empty() && (code == 0xB5 || code == 0xB2)) continue;  // its extensions
        if (code == 0 || code > 0xAF) break;
        slices.push_back(s);
    }
    if (slices.size() < 12) return "";
    const std::string path = TempPath("cut_slices.m2v");
    WriteFileBytes(path, clean.substr(0, slices[5]) + clean.substr(slices[10]));
    return path;
}

// A P picture missing rows: the frames marked GST_BUFFER_FLAG_CORRUPTED are
// exactly those whose pixels differ from the clean stream's (the picture,
// the frames predicted from it up to the next I picture, the B frames
// around them), one warning tells the count, discard-corrupted-frames
// leaves them out, and the rest equals zrdec's decode of the damaged file.
TEST(GstElement, ConcealedFramesAreMarkedCorrupted) {
    const std::string path = CutSlices(4);  // the second P picture
    ASSERT_FALSE(path.empty());
    const std::vector<std::string> clean = ZrdecFrames(SamplePath());
    const std::vector<std::string> damaged = ZrdecFrames(path);
    ASSERT_EQ(clean.size(), damaged.size());
    std::vector<bool> differ;
    size_t differing = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        differ.push_back(clean[i] != damaged[i]);
        differing += differ.back();
    }
    ASSERT_GT(differing, 2u);
    ASSERT_LT(differing, 15u);
    zrtest::CpuLimit one(1);
    const Decoded d = RunParsed(path);
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(FirstDifference(Sums(d), damaged), "");
    ASSERT_EQ(d.frames.size(), clean.size());
    for (size_t i = 0; i < d.frames.size(); ++i)
        EXPECT_EQ((d.frames[i].flags & GST_BUFFER_FLAG_CORRUPTED) != 0, differ[i]) << i;
    ASSERT_EQ(d.warnings.size(), 1u);
    EXPECT_NE(d.warnings[0].find("1 picture damaged, concealed"), std::string::npos)
        << d.warnings[0];
    EXPECT_NE(d.warnings[0].find(std::to_string(differing) + " frames marked corrupted"),
              std::string::npos)
        << d.warnings[0];

    const Decoded kept = RunPipeline("filesrc location=" + path +
                                     " ! mpegvideoparse ! zrmpegdec discard-corrupted-frames=true");
    ASSERT_TRUE(kept.error.empty()) << kept.error;
    std::vector<std::string> whole;
    for (size_t i = 0; i < damaged.size(); ++i)
        if (!differ[i]) whole.push_back(damaged[i]);
    EXPECT_EQ(FirstDifference(Sums(kept), whole), "");
    remove(path.c_str());

    const Decoded clean_run = RunParsed(SamplePath());
    for (const Frame& f : clean_run.frames) EXPECT_EQ(f.flags & GST_BUFFER_FLAG_CORRUPTED, 0u);
    EXPECT_TRUE(clean_run.warnings.empty());
}

// The properties that mirror zrdec's options give zrdec's frames with those
// options: conceal=false (--no-conceal) on a damaged stream, keep-broken-b
// (--keep-broken-b) on an open GOP at the start. (Concealment shows in a B
// picture: the module fills the rows a P picture misses from its reference
// by itself.)
TEST(GstElement, PropertiesMirrorZrdecOptions) {
    const std::string cut = CutSlices(2);
    ASSERT_FALSE(cut.empty());
    const std::string clean = Bytes(Fixture("ff-m2v-176x120-ibbp.m2v"));
    const size_t second = clean.find(std::string("\0\0\1\xb3", 4), 4);
    ASSERT_NE(second, std::string::npos);
    const std::string open_gop = TempPath("open_gop_kept.m2v");
    WriteFileBytes(open_gop, clean.substr(second));
    const struct {
        std::string path;
        const char* property;
        const char* option;
        size_t frames;
    } kCases[] = {
        {cut, "conceal=false", "--no-conceal", 50},
        {open_gop, "keep-broken-b=true", "--keep-broken-b", 5},
    };
    zrtest::CpuLimit one(1);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.property);
        const Decoded d = RunPipeline("filesrc location=" + c.path +
                                      " ! mpegvideoparse ! zrmpegdec " + c.property);
        ASSERT_TRUE(d.error.empty()) << d.error;
        const std::string y4m = TempPath("option.y4m");
        ASSERT_EQ(RunZrdec({"--pulldown", "none", c.option, "-o", y4m, c.path}).status, 0);
        const zrdec_test::CliResult sums =
            RunShell("ffmpeg -v error -i " + Quote(y4m) + " -f framemd5 - | grep -v '^#'");
        std::vector<std::string> want;
        std::istringstream lines(sums.out);
        for (std::string line; std::getline(lines, line);)
            want.push_back(line.substr(line.rfind(' ') + 1));
        remove(y4m.c_str());
        EXPECT_EQ(want.size(), c.frames);
        EXPECT_EQ(FirstDifference(Sums(d), want), "");
        EXPECT_NE(Sums(d), Sums(RunParsed(c.path)));  // the property changed something
    }
    remove(cut.c_str());
    remove(open_gop.c_str());
}

// key-frames-only: the I frames alone, each as zrdec decodes it, with its
// own timestamp.
TEST(GstElement, KeyFramesOnly) {
    const std::vector<std::string> all = ZrdecFrames(SamplePath());
    const Decoded every = RunParsed(SamplePath());
    const Decoded keys = RunPipeline("filesrc location=" + SamplePath() +
                                     " ! mpegvideoparse ! zrmpegdec key-frames-only=true");
    ASSERT_TRUE(keys.error.empty()) << keys.error;
    EXPECT_TRUE(keys.eos);
    // The sample's I frames, in display order (ffprobe's pict_type).
    const size_t kIntra[] = {0, 12, 24, 36, 48};
    ASSERT_EQ(keys.frames.size(), 5u);
    ASSERT_EQ(every.frames.size(), all.size());
    for (size_t k = 0; k < keys.frames.size(); ++k) {
        EXPECT_EQ(keys.frames[k].md5, all[kIntra[k]]) << k;
        EXPECT_EQ(keys.frames[k].pts, every.frames[kIntra[k]].pts) << k;
    }
}

// Every frame carries its time code: its group's advanced by its
// temporal_reference. Against ffprobe's group time codes: the first frame
// has the first, each of the others is some frame's, and each frame's is
// the one before it plus one frame, in display order (a count in coding
// order breaks that at every B picture), drop-frame at 30000/1001 as the
// groups say (00:00:59;29 is followed by 00:01:00;02).
TEST(GstElement, TimeCodesFollowTheGroups) {
    const std::string drop = TempPath("drop_frame.m2v");
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i 'testsrc=s=176x144:r=30000/1001:d=1' "
                       "-c:v mpeg2video -g 6 -bf 2 -timecode '00:00:59;25' " +
                       Quote(drop))
                  .status,
              0);
    for (const std::string& path : {SamplePath(), drop}) {
        SCOPED_TRACE(path);
        const zrdec_test::CliResult probe = RunShell(
            "ffprobe -v error -show_frames -show_entries frame_side_data=timecode "
            "-of csv=p=0 " +
            Quote(path) + " | grep -o '[0-9][0-9]:[0-9][0-9]:[0-9][0-9][:;][0-9]*' | uniq");
        std::vector<std::string> groups;
        std::istringstream lines(probe.out);
        for (std::string line; std::getline(lines, line);) groups.push_back(line);
        ASSERT_GE(groups.size(), 4u) << probe.out;
        const Decoded d = RunParsed(path);
        ASSERT_TRUE(d.error.empty()) << d.error;
        ASSERT_FALSE(d.frames.empty());
        EXPECT_EQ(d.frames[0].timecode, groups[0]);
        uint32_t num = 0, den = 0;
        ASSERT_EQ(sscanf(path == drop ? "30000/1001" : "25/1", "%u/%u", &num, &den), 2);
        size_t next_group = 0;
        for (size_t i = 0; i < d.frames.size(); ++i) {
            const std::string& tc = d.frames[i].timecode;
            if (next_group < groups.size() && tc == groups[next_group]) ++next_group;
            if (i == 0) continue;
            GstVideoTimeCode* previous =
                gst_video_time_code_new_from_string(d.frames[i - 1].timecode.c_str());
            ASSERT_NE(previous, nullptr) << i;
            previous->config.fps_n = static_cast<gint>(num);
            previous->config.fps_d = static_cast<gint>(den);
            gst_video_time_code_increment_frame(previous);
            gchar* want = gst_video_time_code_to_string(previous);
            EXPECT_EQ(tc, want) << i;
            g_free(want);
            gst_video_time_code_free(previous);
        }
        EXPECT_EQ(next_group, groups.size()) << "group time codes missing from the frames";
    }
    remove(drop.c_str());
}

// A soft-telecined stream (half its frames repeat_first_field): a time code
// counts frames as shown, so within a group each frame's is the group's
// advanced by the frame periods shown before it, one and a half for each
// frame with a repeated field. Each group's first frame carries exactly the
// group's time_code, which ffprobe gives per group. (This stream's encoder
// counts its groups' time codes in coded frames, 12 a group that shows for
// 15 frame periods, so the last frames of one group overlap the next.)
TEST(GstElement, TimeCodesCountTheFramePeriodsOfSoftTelecine) {
    const std::string path = std::string(ZR_STREAMS_DIR_DEFAULT) + "/sony-sony-ct1.m2v";
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no reference streams";
    const zrdec_test::CliResult probe =
        RunShell("ffprobe -v error -show_frames -show_entries frame_side_data=timecode "
                 "-of csv=p=0 " +
                 Quote(path) + " | grep -o '[0-9][0-9]:[0-9][0-9]:[0-9][0-9][:;][0-9]*' | uniq");
    std::vector<std::string> groups;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) groups.push_back(line);
    ASSERT_GE(groups.size(), 4u) << probe.out;
    const Decoded d = RunParsed(path);
    ASSERT_EQ(d.frames.size(), 60u) << d.error;
    // Frames of a group: 12 coded frames each, the first shown first.
    size_t group = 0;
    GstVideoTimeCode* start = nullptr;
    uint32_t fields = 0;
    for (size_t i = 0; i < d.frames.size(); ++i) {
        if (i % 12 == 0) {
            ASSERT_LT(group, groups.size());
            EXPECT_EQ(d.frames[i].timecode, groups[group]) << i;
            if (start) gst_video_time_code_free(start);
            start = gst_video_time_code_new_from_string(groups[group++].c_str());
            ASSERT_NE(start, nullptr);
            start->config.fps_n = 30;
            start->config.fps_d = 1;
            fields = 0;
        }
        GstVideoTimeCode* want = gst_video_time_code_copy(start);
        gst_video_time_code_add_frames(want, fields / 2);
        gchar* text = gst_video_time_code_to_string(want);
        EXPECT_EQ(d.frames[i].timecode, text) << i;
        g_free(text);
        gst_video_time_code_free(want);
        fields += (d.frames[i].flags & GST_VIDEO_BUFFER_FLAG_RFF) ? 3 : 2;
    }
    if (start) gst_video_time_code_free(start);
    EXPECT_EQ(group, groups.size());
}

// A/53 caption data ('GA94' user data) inserted after each picture's coding
// extension in coding order, one triplet a picture, numbered by the
// picture: a frame's captions shown in coding order are another frame's.
// The element's frames carry them once each (mpegvideoparse reads them and
// the base class moves them with the frames), as avdec_mpeg2video's do;
// zrdec --captions writes the same bytes in the same order, and --json says
// closed_captions where ffprobe finds caption data in the frames.
TEST(GstElement, A53CaptionsInDisplayOrder) {
    const std::string clean = Bytes(SamplePath());
    std::string coded;
    int picture = -1;
    size_t copied = 0;
    for (size_t at = clean.find(std::string("\0\0\1", 3)); at != std::string::npos;
         at = clean.find(std::string("\0\0\1", 3), at + 3)) {
        const unsigned code = static_cast<unsigned char>(clean[at + 3]);
        if (code == 0) ++picture;
        if (code != 0xB5 || (static_cast<unsigned char>(clean[at + 4]) >> 4) != 8) continue;
        const size_t end = clean.find(std::string("\0\0\1", 3), at + 4);
        coded += clean.substr(copied, end - copied);
        copied = end;
        const char triplet[3] = {'\xfc', static_cast<char>(0x80 | picture),
                                 static_cast<char>(0x80 | (3 * picture & 0x7f))};
        coded += std::string("\0\0\1\xb2"
                             "GA94\x03\x41\xff",
                             11) +
                 std::string(triplet, 3) + "\xff";
    }
    coded += clean.substr(copied);
    const std::string path = TempPath("a53.m2v");
    WriteFileBytes(path, coded);

    const Decoded ours = RunParsed(path);
    ASSERT_TRUE(ours.error.empty()) << ours.error;
    ASSERT_EQ(ours.frames.size(), 50u);
    std::string all;
    for (const Frame& f : ours.frames) {
        EXPECT_EQ(f.caption_metas, 1);
        EXPECT_EQ(f.captions.size(), 3u);
        all += f.captions;
    }
    if (gst_registry_check_feature_version(gst_registry_get(), "avdec_mpeg2video", 1, 0, 0)) {
        const Decoded peer =
            RunPipeline("filesrc location=" + path + " ! mpegvideoparse ! avdec_mpeg2video");
        ASSERT_EQ(peer.frames.size(), ours.frames.size());
        for (size_t i = 0; i < peer.frames.size(); ++i)
            EXPECT_EQ(ours.frames[i].captions, peer.frames[i].captions) << i;
    }
    EXPECT_NE(all.substr(3, 3), std::string("\xfc\x81\x83", 3));  // picture 1 is shown 4th

    const std::string raw = TempPath("a53.cc");
    ASSERT_EQ(RunZrdec({"-q", "--captions", raw, path}).status, 0);
    EXPECT_EQ(Bytes(raw), all);
    ASSERT_EQ(
        RunZrdec({"-q", "--pulldown", "none", "--captions", raw, "-o", "/dev/null", path}).status,
        0);
    EXPECT_EQ(Bytes(raw), all);
    remove(raw.c_str());
    // ffprobe's stream closed_captions needs more probing than 50 frames
    // give; its frames carry the caption side data.
    const zrdec_test::CliResult probe =
        RunShell("ffprobe -v error -show_frames -show_entries frame_side_data=side_data_type "
                 "-of csv=p=0 " +
                 Quote(path) + " | grep -c 'A53 Part 4 Closed Captions'");
    EXPECT_EQ(probe.out, "50\n");
    for (const std::string& file : {path, SamplePath()}) {
        const zrdec_test::CliResult json = RunZrdec({"--json", file});
        EXPECT_NE(json.out.find(file == path ? "\"closed_captions\": true"
                                             : "\"closed_captions\": false"),
                  std::string::npos);
    }
    remove(path.c_str());
}

// DVD captions: after each group header of an ffmpeg stream at 30000/1001,
// 'CC' user data with a field 1 and a field 2 pair for each of 15 frames;
// field 1 carries a pop-on caption "HI" in the first group, field 2 names
// each pair's group and place (16 g + k). ffmpeg's subcc reads the caption
// from them. The element gives each frame one pair: the k-th frame of a
// group in display order the k-th pair (the first group, open at its end,
// shows 13 frames; a spread in coding order breaks the count), the pairs
// in the order of the bytes avdec_mpeg2video gives one frame of each group.
TEST(GstElement, DvdCaptionsSpreadOverTheirGroup) {
    const std::string plain = TempPath("dvd_plain.m2v"), path = TempPath("dvd_cc.m2v");
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i 'testsrc=s=176x144:r=30000/1001:d=2' "
                       "-c:v mpeg2video -g 15 -bf 2 " +
                       Quote(plain))
                  .status,
              0);
    auto parity = [](int b) {
        return static_cast<char>(b | (__builtin_popcount(b) % 2 == 0 ? 0x80 : 0));
    };
    const int kText[][2] = {{0x14, 0x20}, {0x14, 0x20}, {0x48, 0x49}, {0x14, 0x2f}, {0x14, 0x2f}};
    const std::string clean = Bytes(plain);
    std::string coded;
    size_t copied = 0;
    int group = 0, number = 0;
    for (size_t at = clean.find(std::string("\0\0\1\xb8", 4)); at != std::string::npos;
         at = clean.find(std::string("\0\0\1\xb8", 4), at + 4), ++group) {
        const size_t end = clean.find(std::string("\0\0\1", 3), at + 4);
        coded += clean.substr(copied, end - copied);
        copied = end;
        coded += std::string("\0\0\1\xb2"
                             "CC\x01\xf8\x8f",
                             9);  // 15 frames
        for (int k = 0; k < 15; ++k, ++number) {
            const bool text = group == 0 && k < 5;
            coded += '\xff';
            coded += text ? parity(kText[k][0]) : '\x80';
            coded += text ? parity(kText[k][1]) : '\x80';
            coded += '\xfe';
            coded += static_cast<char>(0x80 | (16 * group + k));
            coded += static_cast<char>(0x80 | number);
        }
    }
    ASSERT_GE(group, 4);
    coded += clean.substr(copied);
    WriteFileBytes(path, coded);
    remove(plain.c_str());

    const zrdec_test::CliResult srt =
        RunShell("ffmpeg -v error -f lavfi -i 'movie=" + path + "[out0+subcc]' -map 0:s -f srt -");
    EXPECT_NE(srt.out.find("HI"), std::string::npos) << srt.out << srt.err;

    const Decoded ours = RunParsed(path);
    ASSERT_TRUE(ours.error.empty()) << ours.error;
    ASSERT_EQ(ours.frames.size(), 60u);
    int previous = -1;
    for (size_t i = 0; i < ours.frames.size(); ++i) {
        const std::string& cc = ours.frames[i].captions;
        ASSERT_EQ(cc.size(), 6u) << i;
        EXPECT_EQ(cc[3], '\xfd');
        const int place = static_cast<unsigned char>(cc[4]) & 0x7f;
        // The next pair of the group, or the first of the next group.
        EXPECT_TRUE(place == previous + 1 || (place % 16 == 0 && place > previous))
            << "frame " << i << ": pair " << place << " after " << previous;
        previous = place;
    }
    EXPECT_EQ(ours.frames[12].captions[4], '\x8c');  // the first group's 13th frame
    if (gst_registry_check_feature_version(gst_registry_get(), "avdec_mpeg2video", 1, 0, 0)) {
        const Decoded peer =
            RunPipeline("filesrc location=" + path + " ! mpegvideoparse ! avdec_mpeg2video");
        std::string peer_all;
        for (const Frame& f : peer.frames) peer_all += f.captions;
        size_t at = 0;
        for (const Frame& f : ours.frames) {
            at = peer_all.find(f.captions, at);
            ASSERT_NE(at, std::string::npos) << "pairs out of the peer's order";
        }
    }
    remove(path.c_str());
}

// Captions of both carriages round-trip as text through decodebin, which
// chooses zrmpegdec by its rank: two pop-on captions put into an ffmpeg
// stream with two B frames between references, their pairs in display
// order (so frames leaving in coding order scramble the characters), read
// back from the frames' caption metas as CEA-608 text.
class GstCaptions : public testing::TestWithParam<zrtest::CaptionCarriage> {};

TEST_P(GstCaptions, RoundTripAsTextThroughDecodebin) {
    const std::string plain = TempPath("gst_captions_plain.m2v"),
                      path = TempPath("gst_captions.m2v");
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i 'testsrc=s=176x144:r=30000/1001:d=2' "
                       "-c:v mpeg2video -g 15 -bf 2 " +
                       Quote(plain))
                  .status,
              0);
    WriteFileBytes(
        path, zrtest::WithCaptions(
                  Bytes(plain), zrtest::PopOnPairs({"HELLO WORLD", "FROM B FRAMES"}), GetParam()));
    remove(plain.c_str());
    const Decoded d = RunPipeline("filesrc location=" + path + " ! decodebin");
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(d.decoders, std::vector<std::string>{"zrmpegdec"});
    ASSERT_EQ(d.frames.size(), 60u);
    std::string all;
    for (const Frame& f : d.frames) all += f.captions;
    EXPECT_EQ(zrtest::Cea608Text(all), "HELLO WORLD|FROM B FRAMES");
    remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Carriages, GstCaptions,
                         testing::Values(zrtest::CaptionCarriage::kA53,
                                         zrtest::CaptionCarriage::kDvd,
                                         zrtest::CaptionCarriage::kScte20),
                         [](const testing::TestParamInfo<zrtest::CaptionCarriage>& info) {
                             return info.param == zrtest::CaptionCarriage::kA53   ? "a53"
                                    : info.param == zrtest::CaptionCarriage::kDvd ? "dvd"
                                                                                  : "scte20";
                         });

TEST(GstElement, DecodebinChoosesItForContainers) {
    const std::vector<std::string> want = ZrdecFrames(SamplePath());
    for (const char* format : {"vob", "mpegts"}) {
        const std::string path = Container(SamplePath(), format);
        const Decoded d = RunPipeline("filesrc location=" + path + " ! decodebin");
        EXPECT_TRUE(d.error.empty()) << format << ": " << d.error;
        EXPECT_EQ(d.decoders, std::vector<std::string>{"zrmpegdec"}) << format;
        EXPECT_EQ(FirstDifference(Sums(d), want), "") << format;
        remove(path.c_str());
    }
}

// Runs a gst-launch-1.0 pipeline description in this process (a sanitizer
// build's plugin loads into no other program) to its end; the error
// message, or empty. `decoders` receives the decoders it used.
std::string Launch(const std::string& description, std::vector<std::string>* decoders = nullptr) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::string what = error ? error->message : "parse failed";
        g_clear_error(&error);
        return what;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string what = message ? "" : "no end of stream within 60 s";
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &error, nullptr);
        what = error ? error->message : "error";
        g_clear_error(&error);
    }
    if (message) gst_message_unref(message);
    if (decoders) ListDecoders(pipeline, *decoders);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return what;
}

// The pipelines doc/gstreamer.md gives, run as gst-launch-1.0 runs them
// (a window's sink replaced by y4menc): every frame of the y4m file
// equals zrdec's, whatever the padding of the coded size (720x576
// interlaced, 176x120 whose last macroblock row is half outside, 4:2:2).
// y4menc writes whole buffers, so a padded frame store would shift every
// row after the first.
TEST(GstElement, DocumentedPipelinesWriteReadableFiles) {
    const struct {
        const char* container;  // ffmpeg's muxer; empty: the elementary stream
        const char* pipeline;   // {in}, {out}
    } kPipelines[] = {
        {"mpegts", "filesrc location={in} ! tsdemux ! mpegvideoparse ! zrmpegdec ! y4menc ! "
                   "filesink location={out}"},
        {"vob", "filesrc location={in} ! mpegpsdemux ! mpegvideoparse ! zrmpegdec ! y4menc ! "
                "filesink location={out}"},
        {"", "filesrc location={in} ! mpegvideoparse ! zrmpegdec ! y4menc ! "
             "filesink location={out}"},
    };
    const std::string out = TempPath("documented.y4m");
    auto fill = [](std::string text, const std::string& in, const std::string& to) {
        text.replace(text.find("{in}"), 4, in);
        text.replace(text.find("{out}"), 5, to);
        return text;
    };
    for (const char* fixture : {"ff-m2v-720x576-ilace-tff.m2v", "ff-m2v-176x120-ibbp.m2v",
                                "ff-m2v-352x288-422-ibbp.m2v"}) {
        const std::vector<std::string> want = ZrdecFrames(Fixture(fixture));
        ASSERT_FALSE(want.empty());
        for (const auto& p : kPipelines) {
            SCOPED_TRACE(std::string(fixture) + " " + p.container);
            const std::string in =
                *p.container ? Container(Fixture(fixture), p.container) : Fixture(fixture);
            ASSERT_EQ(Launch(fill(p.pipeline, in, out)), "");
            const zrdec_test::CliResult count =
                RunShell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
                         "-of default=nw=1:nk=1 " +
                         Quote(out));
            EXPECT_EQ(count.out, std::to_string(want.size()) + "\n") << count.err;
            const zrdec_test::CliResult sums =
                RunShell("ffmpeg -v error -i " + Quote(out) + " -f framemd5 - | grep -v '^#'");
            std::vector<std::string> got;  // the last field of each line
            std::istringstream lines(sums.out);
            for (std::string line; std::getline(lines, line);)
                got.push_back(line.substr(line.rfind(' ') + 1));
            EXPECT_EQ(FirstDifference(got, want), "");
            if (*p.container) remove(in.c_str());
            remove(out.c_str());
        }
    }
    // playbin, with sinks that need no display or sound card: it plays the
    // program stream through zrmpegdec to the end.
    const std::string vob = Container(Fixture("ff-m2v-720x576-ilace-tff.m2v"), "vob");
    std::vector<std::string> decoders;
    EXPECT_EQ(
        Launch("playbin uri=file://" + vob + " video-sink=fakesink audio-sink=fakesink", &decoders),
        "");
    EXPECT_EQ(decoders, std::vector<std::string>{"zrmpegdec"});
    remove(vob.c_str());
}

// A flushing seek into the middle of a transport stream (sample.m2v five
// times over, 10 s): every frame after it is the full decode's frame at the
// same timestamp. (ffmpeg's program streams leave some frames without a
// timestamp, which GstVideoDecoder then guesses differently after a seek,
// for every decoder; its transport streams time every frame.)
TEST(GstElement, SeekInTheMiddle) {
    const std::string es = TempPath("five_samples.m2v");
    const std::string sample = Bytes(SamplePath());
    WriteFileBytes(es, sample + sample + sample + sample + sample);
    const std::string path = Container(es, "mpegts");
    remove(es.c_str());
    const std::string source =
        "filesrc location=" + path + " ! tsdemux ! mpegvideoparse ! zrmpegdec";
    const Decoded full = RunPipeline(source);
    ASSERT_EQ(full.frames.size(), 250u) << full.error;
    std::map<GstClockTime, std::string> by_pts;
    for (const Frame& f : full.frames) by_pts.emplace(f.pts, f.md5);
    ASSERT_EQ(by_pts.size(), full.frames.size()) << "timestamps repeat";
    const GstClockTime first = full.frames[0].pts;
    for (GstClockTime at : {4 * GST_SECOND, 7 * GST_SECOND + GST_SECOND / 5}) {
        // Seek positions are on the stream's timeline, which starts at the
        // first timestamp here.
        const Decoded d = RunPipeline(source, first + at);
        ASSERT_TRUE(d.error.empty()) << d.error;
        ASSERT_FALSE(d.frames.empty());
        EXPECT_LT(d.frames.size(), full.frames.size());
        // The demuxer resumes somewhat before the target, never at the start.
        EXPECT_GT(d.frames[0].pts, first + at / 2);
        for (const Frame& f : d.frames) {
            auto it = by_pts.find(f.pts);
            ASSERT_NE(it, by_pts.end()) << "pts " << f.pts;
            EXPECT_EQ(f.md5, it->second) << "pts " << f.pts;
        }
    }
    remove(path.c_str());
}

}  // namespace

// Under the leak checker: GLib's type system, GStreamer's registry and the
// plugins' static data live until the process ends, and Debian's GLib has
// no frame pointers, so its allocations cannot be told apart. What this
// project's code allocates itself is still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\n"
           "leak:libgstbase-1.0.so\nleak:libgstvideo-1.0.so\nleak:libgstapp-1.0.so\n"
           "leak:libgstpbutils-1.0.so\nleak:libgstcodecparsers-1.0.so\n"
           "leak:libgstmpegts-1.0.so\nleak:/gstreamer-1.0/libgst\nleak:liborc-0.4.so\n"
           // Libraries the system's other plugins bring in while the registry
           // is scanned in this process (fonts, cameras, sound, display).
           "leak:libfontconfig.so\nleak:libfreetype.so\nleak:libpango\nleak:libcairo.so\n"
           "leak:libharfbuzz.so\nleak:libgio-2.0.so\nleak:libgmodule-2.0.so\nleak:/OpenNI2/\n"
           "leak:libOpenNI2.so\nleak:libusb-1.0.so\nleak:libdbus-1.so\nleak:libpulse\n"
           "leak:libasound.so\nleak:libX11.so\nleak:libxcb\nleak:libGL\nleak:libEGL.so\n"
           "leak:libvulkan.so\nleak:libva\nleak:libdrm.so\nleak:libudev.so\nleak:libgudev\n"
           "leak:libsoup\nleak:libxml2.so\n";
}

int main(int argc, char** argv) {
    // The plugin from this build tree, a registry of the build's own, and
    // plugins scanned in this process (a sanitizer build's plugin loads
    // only into a sanitizer build's process).
    setenv("GST_PLUGIN_PATH", ZR_GST_PLUGIN_DIR, 0);
    setenv("GST_REGISTRY", ZR_GST_REGISTRY, 0);
    setenv("GST_REGISTRY_FORK", "no", 0);
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) loads no plugin.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    gst_init(&argc, &argv);
    int status = RUN_ALL_TESTS();
    gst_deinit();
    return status;
}
