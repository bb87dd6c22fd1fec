// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/pulldown.h"

#include <math.h>
#include <string.h>

#include <numeric>

#include "common/mpeg_codes.h"

namespace zrdec {

namespace {

bool IsProgressiveSequence(const SequenceHeader& seq) {
    return !seq.has_extension || seq.ext.progressive_sequence == 1;
}

// Rates of frame_rate_code 1..8 (ISO/IEC 13818-2 table 6-4), the film rate's
// candidates.
const uint32_t kCodeRates[8][2] = {
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1},
};

// Rows of parity `parity` (1: 0, 2, 4 ...; 2: 1, 3, 5 ...) of one plane.
void CopyFieldRows(uint8_t* to, const uint8_t* from, size_t stride, int rows, int parity) {
    for (int y = parity == 1 ? 0 : 1; y < rows; y += 2)
        memcpy(to + static_cast<size_t>(y) * stride, from + static_cast<size_t>(y) * stride,
               stride);
}

}  // namespace

bool PulldownFromName(const std::string& name, Pulldown& mode) {
    if (name == "display")
        mode = Pulldown::kDisplay;
    else if (name == "film")
        mode = Pulldown::kFilm;
    else if (name == "none")
        mode = Pulldown::kNone;
    else
        return false;
    return true;
}

ShownFields FieldsOf(const SequenceHeader& seq, const PictureHeader& first) {
    ShownFields shown;
    const bool repeat = seq.has_extension && first.has_coding_extension &&
                        first.picture_structure == kFramePicture && first.repeat_first_field;
    if (IsProgressiveSequence(seq)) {
        // Frame doubling and tripling.
        shown.count = !repeat ? 1 : first.top_field_first ? 3 : 2;
        return shown;
    }
    uint8_t opening = first.picture_structure == kBottomField ? 2
                      : first.picture_structure == kTopField  ? 1
                      : first.top_field_first                 ? 1
                                                              : 2;
    shown.parity[0] = opening;
    shown.parity[1] = static_cast<uint8_t>(3 - opening);
    shown.count = 2;
    if (repeat) {
        shown.parity[2] = opening;
        shown.count = 3;
    }
    return shown;
}

uint32_t FieldPeriods(const SequenceHeader& seq, const PictureHeader& first) {
    const ShownFields shown = FieldsOf(seq, first);
    // FieldsOf counts showings of the whole frame in a progressive sequence.
    return static_cast<uint32_t>(IsProgressiveSequence(seq) ? 2 * shown.count : shown.count);
}

GroupPeriods::Span GroupPeriods::Next(const DisplayFrame& coded) {
    if (!seen_ || group_number_ != coded.group_number) {
        seen_ = true;
        group_number_ = coded.group_number;
        fields_ = coded.has_group ? 2u * coded.first_picture.temporal_reference : 0;
    }
    Span span;
    span.first = fields_ / 2;
    fields_ += FieldPeriods(*coded.sequence, coded.first_picture);
    span.end = fields_ / 2;
    return span;
}

void CadenceCounts::Add(const SequenceHeader& seq, const PictureHeader& first) {
    ++coded_frames;
    const bool coded_as_frame = first.picture_structure == kFramePicture;
    if (!seq.has_extension || (coded_as_frame && first.progressive_frame))
        ++progressive_frames;
    if (!coded_as_frame)
        ++field_pairs;
    if (seq.has_extension && coded_as_frame && first.repeat_first_field)
        ++repeat_first_field;
    display_periods += static_cast<uint64_t>(FieldsOf(seq, first).count);
    if (!IsProgressiveSequence(seq))
        interlaced_sequence = true;
}

Status FilmRate(const CadenceCounts& c, uint32_t rate_num, uint32_t rate_den, uint32_t& film_num,
                uint32_t& film_den) {
    if (c.coded_frames == 0 || !rate_num || !rate_den)
        return Status::Error(c.coded_frames ? "the frame rate is not given" : "no frames");
    if (c.progressive_frames != c.coded_frames)
        return Status::Error(std::to_string(c.coded_frames - c.progressive_frames) + " of " +
                             std::to_string(c.coded_frames) +
                             " frames are interlaced (progressive_frame 0 or field pictures)");
    // Display frames the coded ones take: half the fields of an interlaced
    // sequence, the showings of a progressive one.
    const double shown =
        c.interlaced_sequence ? c.display_periods / 2.0 : static_cast<double>(c.display_periods);
    const double rate = static_cast<double>(rate_num) / rate_den * c.coded_frames / shown;
    for (const auto& candidate : kCodeRates) {
        const double r = static_cast<double>(candidate[0]) / candidate[1];
        if (fabs(rate - r) <= r * 0.01) {
            film_num = candidate[0];
            film_den = candidate[1];
            return {};
        }
    }
    char text[96];
    snprintf(text, sizeof text,
             "the repeat_first_field flags follow no steady cadence (%.3f frames a second)", rate);
    return Status::Error(text);
}

FieldWeaver::FieldWeaver(Pulldown mode, bool pixels, Sink sink)
    : mode_(mode), pixels_(pixels), sink_(std::move(sink)) {}

bool FieldWeaver::Emit(const DisplayFrame& frame, int first_field, bool starts_coded_frame) {
    DisplayFrame shown = frame;
    shown.first_field = first_field;
    shown.starts_coded_frame = starts_coded_frame;
    return sink_(shown);
}

bool FieldWeaver::SameLayout(const PlaneGeometry& g) const {
    const PlaneGeometry& h = held_geometry_;
    return g.luma_size == h.luma_size && g.chroma_size == h.chroma_size &&
           g.coded_width == h.coded_width && g.chroma_width == h.chroma_width &&
           g.width == h.width && g.height == h.height && g.chroma_format == h.chroma_format;
}

// Keeps a copy of the coded frame; its field of `parity` is shown next,
// with the following frame's opposite field.
void FieldWeaver::Hold(const DisplayFrame& coded, int parity) {
    held_parity_ = parity;
    held_geometry_ = *coded.geometry;
    held_sequence_ = *coded.sequence;
    held_ = coded;
    held_.geometry = &held_geometry_;
    held_.sequence = &held_sequence_;
    if (!pixels_)
        return;
    const size_t luma = static_cast<size_t>(held_geometry_.luma_size);
    const size_t chroma = static_cast<size_t>(held_geometry_.chroma_size);
    held_bytes_.resize(luma + 2 * chroma);
    uint8_t* planes[3] = {held_bytes_.data(), held_bytes_.data() + luma,
                          held_bytes_.data() + luma + chroma};
    const size_t sizes[3] = {luma, chroma, chroma};
    for (int p = 0; p < 3; ++p) {
        memcpy(planes[p], coded.frame.plane[p], sizes[p]);
        held_.frame.plane[p] = planes[p];
    }
}

// The held field with the opposite field of `coded`, woven in the held copy.
bool FieldWeaver::WeaveWithHeld(const DisplayFrame& coded) {
    if (pixels_) {
        const PlaneGeometry& g = held_geometry_;
        const size_t luma = static_cast<size_t>(g.luma_size);
        const size_t chroma = static_cast<size_t>(g.chroma_size);
        uint8_t* planes[3] = {held_bytes_.data(), held_bytes_.data() + luma,
                              held_bytes_.data() + luma + chroma};
        const int rows[3] = {g.coded_height, g.chroma_height, g.chroma_height};
        for (int p = 0; p < 3; ++p)
            CopyFieldRows(planes[p], coded.frame.plane[p], held_.frame.stride[p], rows[p],
                          3 - held_parity_);
    }
    // The woven frame needs what either of its coded frames needs.
    if (coded.needs_from < held_.needs_from)
        held_.needs_from = coded.needs_from;
    return Emit(held_, held_parity_, false);
}

bool FieldWeaver::Frame(const DisplayFrame& coded) {
    cadence_.Add(*coded.sequence, coded.first_picture);
    if (mode_ != Pulldown::kDisplay)
        return Emit(coded, 0);
    const ShownFields shown = FieldsOf(*coded.sequence, coded.first_picture);
    int next = 0;  // the first of the frame's fields not yet shown
    if (held_parity_) {
        // A held field pairs with this frame's first field when that is of
        // the opposite parity; otherwise it has no partner and is dropped.
        if (shown.parity[0] && shown.parity[0] != held_parity_ && SameLayout(*coded.geometry)) {
            if (!WeaveWithHeld(coded))
                return false;
            next = 1;
        } else {
            ++dropped_fields_;
        }
        held_parity_ = 0;
    }
    if (!shown.parity[0]) {
        for (int i = 0; i < shown.count; ++i)
            if (!Emit(coded, 0, i == 0))
                return false;
        return true;
    }
    // Two fields of the same coded frame are that frame as it was decoded.
    for (; shown.count - next >= 2; next += 2)
        if (!Emit(coded, shown.parity[next], next == 0))
            return false;
    if (next < shown.count)
        Hold(coded, shown.parity[next]);
    return true;
}

void FieldWeaver::Finish() {
    if (held_parity_)
        ++dropped_fields_;
    held_parity_ = 0;
}

}  // namespace zrdec
