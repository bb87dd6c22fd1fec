// SPDX-License-Identifier: BSD-2-Clause
// Frames as a display shows them. A coded MPEG-2 frame is shown as two or
// three fields (interlaced sequences: top_field_first and repeat_first_field
// of its picture coding extension) or one, two or three times (progressive
// sequences, ISO/IEC 13818-2 7.12 and table 6-19). The field weaver turns the
// decoder's frames into those display frames, or leaves them as coded.
#ifndef ZRDEC_PULLDOWN_H
#define ZRDEC_PULLDOWN_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "host/decode/decode_loop.h"
#include "host/status.h"

namespace zrdec {

enum class Pulldown {
    kDisplay,  // fields repeated and woven as the flags say (the default)
    kFilm,     // the coded frames of a soft-telecined stream at the film rate
    kNone,     // the coded frames, once each
};

// "display", "film", "none".
bool PulldownFromName(const std::string& name, Pulldown& mode);

// How a coded frame is shown: for an interlaced sequence the parities of
// its fields in display order (1 top, 2 bottom), for a progressive sequence
// (and MPEG-1) `count` showings of the whole frame (parity 0).
struct ShownFields {
    int count = 1;
    uint8_t parity[3] = {0, 0, 0};
};
ShownFields FieldsOf(const SequenceHeader& sequence, const PictureHeader& first);

// Field periods a coded frame is shown for: 2, 3 with repeat_first_field,
// 4 or 6 for the frame doubling and tripling of a progressive sequence.
uint32_t FieldPeriods(const SequenceHeader& sequence, const PictureHeader& first);

// The frame periods (two field periods) of its group in which each coded
// frame, leaving in display order, is shown: a soft-telecined frame with a
// repeated field takes one and a half. The first frame of a group that
// leaves starts at its temporal_reference (a group whose leading B frames
// were left out keeps its count). Frames without a group count from 0.
class GroupPeriods {
public:
    struct Span {
        uint32_t first = 0;  // the frame period the frame starts in
        uint32_t end = 0;    // the first period of the next frame
    };
    // Call once per coded frame, in display order.
    Span Next(const DisplayFrame& coded);
    void Reset() { seen_ = false; }

private:
    bool seen_ = false;
    uint32_t group_number_ = 0;
    uint32_t fields_ = 0;  // field periods of the group before the frame
};

// Flags of the coded frames seen so far, for the film mode's check and for
// --info.
struct CadenceCounts {
    uint64_t coded_frames = 0;
    uint64_t progressive_frames = 0;   // progressive_frame 1 (MPEG-1: all)
    uint64_t field_pairs = 0;          // frames coded as two field pictures
    uint64_t repeat_first_field = 0;   // frames with repeat_first_field 1
    uint64_t display_periods = 0;      // fields (interlaced) or frames shown
    bool interlaced_sequence = false;  // some sequence had progressive_sequence 0
    void Add(const SequenceHeader& sequence, const PictureHeader& first);
};

// The rate at which the coded frames play in the time the display takes:
// the sequence rate times coded frames per display frame, snapped to the
// nearest frame_rate_code rate within 1% (24000/1001 for 3:2 pulldown of
// 30000/1001). A failure says why, unless every frame is progressive and
// coded as one picture (the stream is soft-telecined throughout).
Status FilmRate(const CadenceCounts& counts, uint32_t rate_num, uint32_t rate_den,
                uint32_t& film_num, uint32_t& film_den);

// Turns coded frames into display frames. A field shown from one coded frame
// with the next one's opposite field is woven into a frame store of its own;
// a frame that shows its own two fields passes through untouched. The
// display frames carry `first_field` (1 top, 2 bottom, 0 progressive).
class FieldWeaver {
public:
    using Sink = std::function<bool(const DisplayFrame&)>;
    // `pixels` false: counts and numbering only, no copies (a pass that
    // decodes nothing).
    FieldWeaver(Pulldown mode, bool pixels, Sink sink);
    FieldWeaver(const FieldWeaver&) = delete;
    FieldWeaver& operator=(const FieldWeaver&) = delete;

    // One coded frame in display order; false when the sink asked to stop.
    bool Frame(const DisplayFrame& coded);
    // End of stream: a field still waiting has no partner.
    void Finish();

    const CadenceCounts& cadence() const { return cadence_; }
    // Fields dropped because the flags broke the alternation of parities
    // (an edit, damage) or the stream ended on a lone field.
    uint64_t dropped_fields() const { return dropped_fields_; }
    // A field of the last coded frame waits to be woven with the next one.
    bool holding() const { return held_parity_ != 0; }

private:
    bool Emit(const DisplayFrame& frame, int first_field, bool starts_coded_frame = true);
    void Hold(const DisplayFrame& coded, int parity);
    bool WeaveWithHeld(const DisplayFrame& coded);
    bool SameLayout(const PlaneGeometry& g) const;

    Pulldown mode_;
    bool pixels_;
    Sink sink_;
    CadenceCounts cadence_;
    uint64_t dropped_fields_ = 0;
    // The field waiting for its opposite: a copy of its whole frame.
    int held_parity_ = 0;  // 0 none
    DisplayFrame held_;
    PlaneGeometry held_geometry_;
    SequenceHeader held_sequence_;
    std::vector<uint8_t> held_bytes_;
};

}  // namespace zrdec

#endif  // ZRDEC_PULLDOWN_H
