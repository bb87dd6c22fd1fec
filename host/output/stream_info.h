// SPDX-License-Identifier: BSD-2-Clause
// What zrdec --info tells of a file: the container and its streams, and of
// the video the facts a user asks for (rates, aspect, profile, interlacing
// and pulldown as the pictures have them, duration, time code, formats by
// frame range), as "key: value" lines or as JSON (schema in doc/zrdec.md, section INFO).
#ifndef ZRDEC_STREAM_INFO_H
#define ZRDEC_STREAM_INFO_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "host/decode/decode_loop.h"
#include "host/decode/pulldown.h"
#include "host/input/input.h"
#include "host/output/output.h"

namespace zrdec {

// Frames of one format, by display number as --pulldown display writes them.
struct FormatRun {
    uint64_t first_frame = 0;
    uint64_t last_frame = 0;
    VideoFormat format;  // interlace not compared: it follows each picture's flags
    bool mpeg2 = false;
    bool progressive_sequence = true;
    uint8_t profile_and_level = 0;
};

// Frames of one active format description (-1: none), or one set of
// pan-scan offsets, from `first_frame` (display number) to the next run.
struct AfdRun {
    uint64_t first_frame = 0;
    int active_format = -1;
};
struct PanScanRun {
    uint64_t first_frame = 0;
    int count = 0;  // offsets; 0: the frame has no picture display extension
    int16_t horizontal[3] = {0, 0, 0};
    int16_t vertical[3] = {0, 0, 0};
};

// Collects the facts of the coded frames as the decode loop releases them.
class StreamSurvey {
public:
    StreamSurvey();
    StreamSurvey(const StreamSurvey&) = delete;
    StreamSurvey& operator=(const StreamSurvey&) = delete;

    // The decode loop's sink.
    bool Frame(const DisplayFrame& coded);
    void Finish() { weaver_.Finish(); }

    const CadenceCounts& cadence() const { return weaver_.cadence(); }
    uint64_t unpaired_fields() const { return weaver_.dropped_fields(); }
    uint64_t displayed_frames() const { return displayed_; }
    int first_display_field() const { return first_display_field_; }  // 1 t, 2 b, 0 p
    uint64_t top_first_frames() const { return top_first_; }          // interlaced frames
    uint64_t bottom_first_frames() const { return bottom_first_; }
    const std::vector<FormatRun>& formats() const { return formats_; }
    const std::vector<AfdRun>& active_formats() const { return afd_; }
    const std::vector<PanScanRun>& pan_scans() const { return pan_scan_; }
    bool closed_captions() const { return closed_captions_; }  // A/53 or DVD captions seen

private:
    void Displayed(const DisplayFrame& shown);

    FieldWeaver weaver_;
    uint64_t displayed_ = 0;
    int first_display_field_ = -1;
    uint64_t top_first_ = 0;
    uint64_t bottom_first_ = 0;
    std::vector<FormatRun> formats_;
    std::vector<AfdRun> afd_;
    std::vector<PanScanRun> pan_scan_;
    bool closed_captions_ = false;
};

// Everything --info prints.
struct InfoReport {
    std::string file;
    const ElementaryInput* input = nullptr;
    const SequenceHeader* first_sequence = nullptr;
    bool have_time_code = false;
    GroupHeader time_code;  // of the first group header before the first picture
    PlaneGeometry geometry;
    PictureCounts counts;
    int field_order = 2;  // the decoder's answer for the first picture
    int wider_than_720 = 0;
    int32_t plane_sizes[3] = {0, 0, 0};
    const StreamSurvey* survey = nullptr;
};

void PrintInfoText(FILE* out, const InfoReport& report);
void PrintInfoJson(FILE* out, const InfoReport& report);

}  // namespace zrdec

#endif  // ZRDEC_STREAM_INFO_H
