// SPDX-License-Identifier: BSD-2-Clause
#include "host/output/stream_info.h"

#include <string.h>

#include <algorithm>
#include <numeric>

#include "common/mpeg_codes.h"

namespace zrdec {

namespace {

const char* ChromaName(int code) {
    switch (code) {
    case 0: return "4:4:4";
    case 1: return "4:2:2";
    case 2: return "4:2:0";
    case 3: return "4:2:0";
    default: return "reserved";
    }
}

const char* PixelFormatName(int code) {
    switch (code) {
    case 0: return "yuv444p";
    case 1: return "yuv422p";
    default: return "yuv420p";
    }
}

const char* FieldOrderName(int code) {
    switch (code) {
    case 0: return "top field first";
    case 1: return "bottom field first";
    default: return "progressive";
    }
}

// profile_and_level_indication (ISO/IEC 13818-2 8.2): profile and level
// names, and the level code in the low four bits (the escaped 4:2:2 and
// multi-view combinations mapped to the level they are defined at).
struct ProfileLevel {
    const char* profile = "";
    const char* level = "";
    int level_code = -1;
};

ProfileLevel DescribeProfileLevel(uint8_t indication) {
    static const char* const kProfiles[8] = {
        "", "High", "Spatially Scalable", "SNR Scalable", "Main", "Simple", "", ""};
    auto level_name = [](int code) -> const char* {
        switch (code) {
        case 4: return "High";
        case 6: return "High 1440";
        case 8: return "Main";
        case 10: return "Low";
        default: return "";
        }
    };
    ProfileLevel pl;
    if (indication & 0x80) {
        struct Escape {
            uint8_t code;
            const char* profile;
            int level;
        };
        static const Escape kEscapes[] = {
            {0x82, "4:2:2", 4},      {0x85, "4:2:2", 8},      {0x8A, "Multi-view", 4},
            {0x8B, "Multi-view", 6}, {0x8D, "Multi-view", 8}, {0x8E, "Multi-view", 10},
        };
        for (const Escape& e : kEscapes)
            if (e.code == indication) {
                pl.profile = e.profile;
                pl.level_code = e.level;
                pl.level = level_name(e.level);
            }
        return pl;
    }
    pl.profile = kProfiles[(indication >> 4) & 7];
    pl.level_code = indication & 15;
    pl.level = level_name(pl.level_code);
    return pl;
}

// bit_rate in bits a second; 0 when unknown: the field all ones, MPEG-1's
// code for a variable rate, which MPEG-2 encoders write too when they give
// none.
uint64_t BitRate(const SequenceHeader& seq) {
    uint64_t value = seq.info.bit_rate_value & 0x3FFFF;
    const uint64_t extension = seq.has_extension ? seq.ext.bit_rate_extension & 0xFFF : 0;
    if (value == 0x3FFFF && (extension == 0 || extension == 0xFFF))
        return 0;
    return (value | extension << 18) * 400;
}

std::string Ratio(uint32_t num, uint32_t den, char separator) {
    return std::to_string(num) + separator + std::to_string(den);
}

std::string DisplayAspect(const VideoFormat& f) {
    if (!f.aspect_num || !f.aspect_den || !f.width || !f.height)
        return "0:0";
    uint64_t num = uint64_t{f.aspect_num} * static_cast<uint64_t>(f.width);
    uint64_t den = uint64_t{f.aspect_den} * static_cast<uint64_t>(f.height);
    uint64_t g = std::gcd(num, den);
    return std::to_string(num / g) + ":" + std::to_string(den / g);
}

// "hh:mm:ss:pp", ';' before the pictures of a drop-frame time code.
std::string TimeCode(const GroupHeader& g) {
    char text[32];
    snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", g.hours, g.minutes, g.seconds,
             g.drop_frame ? ';' : ':', g.pictures);
    return text;
}

// A colour code's name, or its number when it has none.
std::string ColourText(const char* name, uint8_t code) {
    std::string text = std::to_string(code);
    if (name)
        text = name + (" (" + text + ")");
    return text;
}

// The facts derived from the survey, shared by both printers.
struct Derived {
    VideoFormat format;  // of the first frame
    bool mpeg2 = false;
    bool progressive_sequence = true;
    ProfileLevel profile_level;
    uint64_t bit_rate = 0;
    double duration = 0;                      // seconds the display takes
    const char* field_order = "progressive";  // ffprobe's names, plus "mixed"
    const char* pulldown = "none";            // none, film, mixed
    double pulldown_share = 0;
    bool film = false;
    uint32_t film_num = 0, film_den = 0;
};

Derived Derive(const InfoReport& r) {
    Derived d;
    const SequenceHeader& seq = *r.first_sequence;
    const StreamSurvey& s = *r.survey;
    if (!s.formats().empty())
        d.format = s.formats().front().format;
    d.mpeg2 = seq.has_extension;
    d.progressive_sequence = !seq.has_extension || seq.ext.progressive_sequence == 1;
    if (d.mpeg2)
        d.profile_level = DescribeProfileLevel(seq.ext.profile_and_level_indication);
    d.bit_rate = BitRate(seq);
    const CadenceCounts& c = s.cadence();
    for (const FormatRun& run : s.formats())
        if (run.format.rate_num)
            d.duration += static_cast<double>(run.last_frame - run.first_frame + 1) *
                          run.format.rate_den / run.format.rate_num;
    if (s.top_first_frames() && s.bottom_first_frames())
        d.field_order = "mixed";
    else if (s.top_first_frames())
        d.field_order = "tt";
    else if (s.bottom_first_frames())
        d.field_order = "bb";
    if (c.coded_frames)
        d.pulldown_share = static_cast<double>(c.repeat_first_field) / c.coded_frames;
    d.film = c.repeat_first_field &&
             FilmRate(c, d.format.rate_num, d.format.rate_den, d.film_num, d.film_den).ok();
    d.pulldown = !c.repeat_first_field ? "none" : d.film ? "film" : "mixed";
    return d;
}

// What both printers read of a report, and the derived facts.
struct ReportParts {
    const ElementaryInput& in;
    const PlaneGeometry& g;
    const PictureCounts& c;
    const StreamSurvey& s;
    const CadenceCounts& cadence;
    Derived d;
};

ReportParts Parts(const InfoReport& r) {
    return {*r.input, r.geometry, r.counts, *r.survey, r.survey->cadence(), Derive(r)};
}

void PrintStreamsText(FILE* out, const ElementaryInput& in) {
    for (const ContainerStream& s : in.streams) {
        std::string line = s.codec_type + " " + s.codec_name;
        if (s.id) {
            char id[32];
            snprintf(id, sizeof id, ", id 0x%x (%d)", static_cast<unsigned>(s.id), s.id);
            line += id;
        }
        for (size_t i = 0; i < s.programs.size(); ++i)
            line += (i ? ", " : ", program ") + std::to_string(s.programs[i]);
        if (s.index == in.stream_index)
            line += " (decoded)";
        fprintf(out, "container_stream %d: %s\n", s.index, line.c_str());
    }
}

std::string FormatText(const FormatRun& run) {
    const VideoFormat& f = run.format;
    return std::to_string(run.first_frame) + "-" + std::to_string(run.last_frame) + ": " +
           std::to_string(f.width) + "x" + std::to_string(f.height) + " " +
           ChromaName(f.chroma_format) + " " + Ratio(f.rate_num, f.rate_den, '/') + " SAR " +
           Ratio(f.aspect_num, f.aspect_den, ':') +
           (run.progressive_sequence ? " progressive sequence" : " interlaced sequence");
}

// A JSON string literal.
std::string Json(const std::string& text) {
    std::string q = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            q += '\\';
            q += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", ch);
            q += esc;
        } else {
            q += static_cast<char>(ch);
        }
    }
    return q + "\"";
}

std::string JsonName(const char* name) { return name ? Json(name) : std::string("null"); }

std::string JsonNumber(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.6f", value);
    return text;
}

const char* JsonBool(bool b) { return b ? "true" : "false"; }

void PrintStreamsJson(FILE* out, const ElementaryInput& in, const char* codec) {
    fprintf(out, "  \"streams\": [");
    if (in.container.empty()) {
        fprintf(out,
                "\n    {\"index\": 0, \"codec_name\": %s, \"codec_type\": \"video\", "
                "\"programs\": [], \"decoded\": true}\n  ],\n",
                Json(codec).c_str());
        return;
    }
    for (size_t i = 0; i < in.streams.size(); ++i) {
        const ContainerStream& s = in.streams[i];
        std::string programs;
        for (size_t k = 0; k < s.programs.size(); ++k)
            programs += (k ? ", " : "") + std::to_string(s.programs[k]);
        char id[48] = "";
        if (s.id)
            snprintf(id, sizeof id, "\"id\": \"0x%x\", ", static_cast<unsigned>(s.id));
        fprintf(out,
                "%s\n    {\"index\": %d, %s\"codec_name\": %s, \"codec_type\": %s, "
                "\"programs\": [%s], \"decoded\": %s}",
                i ? "," : "", s.index, id, Json(s.codec_name).c_str(), Json(s.codec_type).c_str(),
                programs.c_str(), JsonBool(s.index == in.stream_index));
    }
    fprintf(out, "\n  ],\n");
}

// Runs of active format and of pan-scan offsets; a run without one ends the
// one before it (null, or no offsets).
void PrintPictureDataJson(FILE* out, const StreamSurvey& s) {
    fprintf(out, "    \"active_format\": [");
    for (size_t i = 0; i < s.active_formats().size(); ++i) {
        const AfdRun& run = s.active_formats()[i];
        fprintf(out, "%s{\"first_frame\": %llu, \"value\": %s}", i ? ", " : "",
                static_cast<unsigned long long>(run.first_frame),
                run.active_format < 0 ? "null" : std::to_string(run.active_format).c_str());
    }
    fprintf(out, "],\n    \"pan_scan\": [");
    for (size_t i = 0; i < s.pan_scans().size(); ++i) {
        const PanScanRun& run = s.pan_scans()[i];
        std::string offsets;
        for (int k = 0; k < run.count; ++k)
            offsets += (k ? ", [" : "[") + std::to_string(run.horizontal[k]) + ", " +
                       std::to_string(run.vertical[k]) + "]";
        fprintf(out, "%s{\"first_frame\": %llu, \"frame_centre_offsets\": [%s]}", i ? ", " : "",
                static_cast<unsigned long long>(run.first_frame), offsets.c_str());
    }
    fprintf(out, "],\n");
}

void PrintFormatsJson(FILE* out, const std::vector<FormatRun>& runs) {
    fprintf(out, "    \"formats\": [");
    for (size_t i = 0; i < runs.size(); ++i) {
        const FormatRun& run = runs[i];
        const VideoFormat& f = run.format;
        fprintf(out,
                "%s\n      {\"first_frame\": %llu, \"last_frame\": %llu, \"width\": %d, "
                "\"height\": %d, \"pix_fmt\": \"%s\", \"r_frame_rate\": \"%s\", "
                "\"sample_aspect_ratio\": \"%s\", \"display_aspect_ratio\": \"%s\", "
                "\"progressive_sequence\": %s}",
                i ? "," : "", static_cast<unsigned long long>(run.first_frame),
                static_cast<unsigned long long>(run.last_frame), f.width, f.height,
                PixelFormatName(f.chroma_format), Ratio(f.rate_num, f.rate_den, '/').c_str(),
                Ratio(f.aspect_num, f.aspect_den, ':').c_str(), DisplayAspect(f).c_str(),
                JsonBool(run.progressive_sequence));
    }
    fprintf(out, "\n    ]\n");
}

}  // namespace

StreamSurvey::StreamSurvey()
    : weaver_(Pulldown::kDisplay, false, [this](const DisplayFrame& shown) {
          Displayed(shown);
          return true;
      }) {}

bool StreamSurvey::Frame(const DisplayFrame& coded) {
    const PictureHeader& pic = coded.first_picture;
    const bool progressive = !coded.sequence->has_extension ||
                             (pic.picture_structure == kFramePicture && pic.progressive_frame);
    if (!progressive) {
        if (FieldsOf(*coded.sequence, pic).parity[0] == 2)
            ++bottom_first_;
        else
            ++top_first_;
    }
    return weaver_.Frame(coded);
}

void StreamSurvey::Displayed(const DisplayFrame& shown) {
    const uint64_t number = displayed_++;
    if (first_display_field_ < 0)
        first_display_field_ = shown.first_field;
    const PlaneGeometry& g = *shown.geometry;
    const SequenceHeader& seq = *shown.sequence;
    const PictureHeader& pic = shown.first_picture;
    closed_captions_ =
        closed_captions_ || pic.cc_count > 0 || (shown.has_group && shown.group.dvd_cc_count > 0);
    if (afd_.empty() ? pic.active_format >= 0 : afd_.back().active_format != pic.active_format)
        afd_.push_back({number, pic.active_format});
    PanScanRun pan;
    pan.first_frame = number;
    pan.count = std::min(PanScanOffsets(seq, pic), static_cast<int>(pic.pan_scan_read));
    for (int i = 0; i < pan.count; ++i) {
        pan.horizontal[i] = pic.frame_centre_horizontal_offset[i];
        pan.vertical[i] = pic.frame_centre_vertical_offset[i];
    }
    const bool same_pan =
        !pan_scan_.empty() && pan_scan_.back().count == pan.count &&
        memcmp(pan_scan_.back().horizontal, pan.horizontal, sizeof pan.horizontal) == 0 &&
        memcmp(pan_scan_.back().vertical, pan.vertical, sizeof pan.vertical) == 0;
    if (pan_scan_.empty() ? pan.count > 0 : !same_pan)
        pan_scan_.push_back(pan);
    FormatRun run;
    run.first_frame = run.last_frame = number;
    run.format = DescribeVideo(seq, shown.first_picture, g.width, g.height, g.chroma_format);
    run.mpeg2 = seq.has_extension;
    run.progressive_sequence = !seq.has_extension || seq.ext.progressive_sequence == 1;
    run.profile_and_level = seq.has_extension ? seq.ext.profile_and_level_indication : 0;
    if (!formats_.empty()) {
        FormatRun& last = formats_.back();
        const VideoFormat& a = last.format;
        const VideoFormat& b = run.format;
        if (a.width == b.width && a.height == b.height && a.chroma_format == b.chroma_format &&
            a.rate_num == b.rate_num && a.rate_den == b.rate_den && a.aspect_num == b.aspect_num &&
            a.aspect_den == b.aspect_den && last.mpeg2 == run.mpeg2 &&
            last.progressive_sequence == run.progressive_sequence &&
            last.profile_and_level == run.profile_and_level) {
            last.last_frame = number;
            return;
        }
    }
    formats_.push_back(run);
}

void PrintInfoText(FILE* out, const InfoReport& r) {
    const auto [in, g, c, s, cadence, d] = Parts(r);
    fprintf(out, "file: %s\n", r.file.c_str());
    if (!in.container.empty()) {
        fprintf(out, "container: %s, stream %d\n", in.container.c_str(), in.stream_index);
        PrintStreamsText(out, in);
    }
    fprintf(out, "stream: %s video\n", d.mpeg2 ? "MPEG-2" : "MPEG-1");
    if (d.mpeg2)
        fprintf(out, "profile_level: %s@%s (0x%02x)\n", d.profile_level.profile,
                d.profile_level.level, r.first_sequence->ext.profile_and_level_indication);
    fprintf(out, "size: %dx%d\n", g.width, g.height);
    fprintf(out, "aspect: SAR %s, DAR %s\n",
            Ratio(d.format.aspect_num, d.format.aspect_den, ':').c_str(),
            DisplayAspect(d.format).c_str());
    fprintf(out, "frame_rate: %s (%.3f)\n",
            Ratio(d.format.rate_num, d.format.rate_den, '/').c_str(),
            d.format.rate_den ? static_cast<double>(d.format.rate_num) / d.format.rate_den : 0.0);
    if (d.bit_rate)
        fprintf(out, "bit_rate: %llu\n", static_cast<unsigned long long>(d.bit_rate));
    else
        fprintf(out, "bit_rate: unknown\n");
    fprintf(out, "chroma_format: %s (%d)\n", ChromaName(g.chroma_format), g.chroma_format);
    const Colour& colour = d.format.colour;
    if (colour.described)
        fprintf(out, "colour: primaries %s, transfer %s, matrix %s\n",
                ColourText(PrimariesName(colour.primaries), colour.primaries).c_str(),
                ColourText(TransferName(colour.transfer), colour.transfer).c_str(),
                ColourText(MatrixName(colour.matrix), colour.matrix).c_str());
    else
        fprintf(out, "colour: not described: %s\n",
                colour.mpeg1 ? "MPEG-1, BT.601 matrix" : "BT.709 (the MPEG-2 default)");
    fprintf(out, "rgb_matrix: %s\n", MatrixName(RgbMatrixCode(colour.matrix)));
    fprintf(out, "field_order: %s (%d)\n", FieldOrderName(r.field_order), r.field_order);
    fprintf(out,
            "interlacing: %s sequence; frames progressive %llu, interlaced top first %llu, "
            "bottom first %llu\n",
            d.progressive_sequence ? "progressive" : "interlaced",
            static_cast<unsigned long long>(cadence.progressive_frames),
            static_cast<unsigned long long>(s.top_first_frames()),
            static_cast<unsigned long long>(s.bottom_first_frames()));
    std::string pulldown = std::to_string(cadence.repeat_first_field) + " of " +
                           std::to_string(cadence.coded_frames) + " frames repeat_first_field";
    char share[32];
    snprintf(share, sizeof share, " (%.1f%%)", 100.0 * d.pulldown_share);
    pulldown += share;
    if (d.film)
        pulldown += ", soft-telecined throughout: film at " + Ratio(d.film_num, d.film_den, '/');
    fprintf(out, "pulldown: %s\n", pulldown.c_str());
    fprintf(out, "displayed_frames: %llu\n", static_cast<unsigned long long>(s.displayed_frames()));
    fprintf(out, "duration: %.3f s\n", d.duration);
    if (r.have_time_code)
        fprintf(out, "time_code: %s\n", TimeCode(r.time_code).c_str());
    for (const FormatRun& run : s.formats())
        fprintf(out, "format: frames %s\n", FormatText(run).c_str());
    fprintf(out, "wider_than_720: %d\n", r.wider_than_720);
    fprintf(out, "plane_sizes: %d %d %d\n", r.plane_sizes[0], r.plane_sizes[1], r.plane_sizes[2]);
    fprintf(out, "coded_planes: Y %dx%d, Cb %dx%d, Cr %dx%d\n", g.coded_width, g.coded_height,
            g.chroma_width, g.chroma_height, g.chroma_width, g.chroma_height);
    fprintf(out, "pictures: %u\n", c.pictures);
    fprintf(out, "picture_types: I %u P %u B %u D %u\n", c.by_type[1], c.by_type[2], c.by_type[3],
            c.by_type[4]);
    fprintf(out, "picture_structures: frame %u top %u bottom %u\n", c.by_structure[3],
            c.by_structure[1], c.by_structure[2]);
    fprintf(out, "sequence_headers: %u\n", c.sequences);
    fprintf(out, "frames: %u\n", c.frames);
    fprintf(out, "skipped_b_frames: %u\n", c.skipped_b);
}

void PrintInfoJson(FILE* out, const InfoReport& r) {
    const auto [in, g, c, s, cadence, d] = Parts(r);
    const char* codec = d.mpeg2 ? "mpeg2video" : "mpeg1video";
    auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    fprintf(out,
            "{\n  \"format\": {\"filename\": %s, \"format_name\": %s, "
            "\"format_long_name\": %s, \"nb_streams\": %zu, \"size\": %llu},\n",
            Json(r.file).c_str(), Json(in.container.empty() ? "mpegvideo" : in.format_name).c_str(),
            Json(in.container.empty() ? "raw MPEG video" : in.container).c_str(),
            in.container.empty() ? size_t{1} : in.streams.size(), count(in.file_size));
    PrintStreamsJson(out, in, codec);
    fprintf(out, "  \"video\": {\n");
    fprintf(out, "    \"index\": %d, \"codec_name\": \"%s\",\n",
            in.container.empty() ? 0 : in.stream_index, codec);
    if (d.mpeg2)
        fprintf(out,
                "    \"profile\": %s, \"level\": %d, \"level_name\": %s, "
                "\"profile_and_level_indication\": %d,\n",
                Json(d.profile_level.profile).c_str(), d.profile_level.level_code,
                Json(d.profile_level.level).c_str(),
                r.first_sequence->ext.profile_and_level_indication);
    fprintf(out, "    \"width\": %d, \"height\": %d, \"coded_width\": %d, \"coded_height\": %d,\n",
            g.width, g.height, g.coded_width, g.coded_height);
    const SequenceHeader& seq = *r.first_sequence;
    const bool display = seq.has_display_extension;
    fprintf(out, "    \"closed_captions\": %s,\n", JsonBool(s.closed_captions()));
    fprintf(out, "    \"display_width\": %s, \"display_height\": %s,\n",
            display ? std::to_string(seq.display_horizontal_size).c_str() : "null",
            display ? std::to_string(seq.display_vertical_size).c_str() : "null");
    fprintf(out, "    \"pix_fmt\": \"%s\", \"chroma_format\": \"%s\",\n",
            PixelFormatName(g.chroma_format), ChromaName(g.chroma_format));
    const Colour& colour = d.format.colour;
    fprintf(out,
            "    \"color_primaries\": %s, \"color_transfer\": %s, \"color_space\": %s, "
            "\"rgb_matrix\": \"%s\",\n",
            JsonName(colour.described ? PrimariesName(colour.primaries) : nullptr).c_str(),
            JsonName(colour.described ? TransferName(colour.transfer) : nullptr).c_str(),
            JsonName(colour.described ? MatrixName(colour.matrix) : nullptr).c_str(),
            MatrixName(RgbMatrixCode(colour.matrix)));
    fprintf(out, "    \"sample_aspect_ratio\": \"%s\", \"display_aspect_ratio\": \"%s\",\n",
            Ratio(d.format.aspect_num, d.format.aspect_den, ':').c_str(),
            DisplayAspect(d.format).c_str());
    fprintf(out, "    \"r_frame_rate\": \"%s\", \"bit_rate\": %s,\n",
            Ratio(d.format.rate_num, d.format.rate_den, '/').c_str(),
            d.bit_rate ? std::to_string(d.bit_rate).c_str() : "null");
    fprintf(out, "    \"progressive_sequence\": %s, \"field_order\": \"%s\",\n",
            JsonBool(d.progressive_sequence), d.field_order);
    fprintf(out,
            "    \"progressive_frames\": %llu, \"top_first_frames\": %llu, "
            "\"bottom_first_frames\": %llu, \"field_pair_frames\": %llu,\n",
            count(cadence.progressive_frames), count(s.top_first_frames()),
            count(s.bottom_first_frames()), count(cadence.field_pairs));
    fprintf(out,
            "    \"repeat_first_field_frames\": %llu, \"pulldown_share\": %s, "
            "\"pulldown\": \"%s\", \"film_rate\": %s,\n",
            count(cadence.repeat_first_field), JsonNumber(d.pulldown_share).c_str(), d.pulldown,
            d.film ? Json(Ratio(d.film_num, d.film_den, '/')).c_str() : "null");
    const int first = s.first_display_field();
    fprintf(out,
            "    \"display_field_order\": \"%s\", \"nb_frames\": %llu, "
            "\"coded_frames\": %u, \"unpaired_fields\": %llu,\n",
            first == 1   ? "tt"
            : first == 2 ? "bb"
                         : "progressive",
            count(s.displayed_frames()), c.frames, count(s.unpaired_fields()));
    fprintf(out, "    \"duration\": %s, \"timecode\": %s,\n", JsonNumber(d.duration).c_str(),
            r.have_time_code ? Json(TimeCode(r.time_code)).c_str() : "null");
    fprintf(out,
            "    \"pictures\": %u, \"picture_types\": {\"I\": %u, \"P\": %u, \"B\": %u, "
            "\"D\": %u},\n",
            c.pictures, c.by_type[1], c.by_type[2], c.by_type[3], c.by_type[4]);
    fprintf(out, "    \"picture_structures\": {\"frame\": %u, \"top\": %u, \"bottom\": %u},\n",
            c.by_structure[3], c.by_structure[1], c.by_structure[2]);
    fprintf(out, "    \"sequence_headers\": %u, \"skipped_b_frames\": %u,\n", c.sequences,
            c.skipped_b);
    PrintPictureDataJson(out, s);
    PrintFormatsJson(out, s.formats());
    fprintf(out, "  }\n}\n");
}

}  // namespace zrdec
