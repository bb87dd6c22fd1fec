// SPDX-License-Identifier: BSD-2-Clause
// Frame-accurate starts: the display frames from a given number are those a
// decode of the whole stream writes, while only the pictures they need are
// decoded. Everything before is parsed (start codes and headers), so that
// reference, field-pair and display-order bookkeeping, the frames left out
// and the pulldown numbering are exactly those of the whole decode.
#ifndef ZRDEC_SEEK_H
#define ZRDEC_SEEK_H

#include <stdint.h>

#include "host/decode/decode_loop.h"
#include "host/decode/pulldown.h"
#include "host/input/es_reader.h"

namespace zrdec {

// The display number of the first frame shown at or after `seconds` after
// the first frame, at `num`/`den` frames a second.
uint64_t FrameAtTime(double seconds, uint32_t num, uint32_t den);

// Where the frames are asked to start: a display number, or a time when
// `seconds` is not negative.
struct StartPoint {
    uint64_t frame = 0;
    double seconds = -1;
};

struct SeekPlan {
    uint64_t first_frame = 0;    // display number of the first frame to write
    uint32_t first_picture = 0;  // the first picture to decode, in decoding order
    bool reached = false;        // the stream has a frame numbered first_frame
    uint64_t frames = 0;         // display frames seen; all of the stream's when !reached
    // A plan from a container's presentation times: the reader has been
    // moved to a point before the frame (EsReader::SeekTime), pictures are
    // counted from there, and the frames are numbered from the first one of
    // picture `anchor_picture`, which is frame `anchor_frame`; the frames
    // before it are not the stream's and are dropped.
    bool timed = false;
    uint32_t anchor_picture = 0;
    uint64_t anchor_frame = 0;
};

// Settings of the decode that the plan is for: they decide the numbering.
struct SeekSettings {
    Pulldown pulldown = Pulldown::kDisplay;
    bool keep_broken_b = false;
    // With --pulldown film, the film rate (for a start by time); else 0.
    uint32_t film_num = 0, film_den = 0;
};

// Parses the stream from the reader's current start, decoding nothing, up
// to the frame asked for and the pictures in flight with it, then rewinds
// the reader. The reader must be able to rewind (EsReader::CanRewind); false
// when the rewind failed after all (the reader is then spent). `decoder`
// takes the sequences (the loop needs their geometry).
//
// A container that gives presentation times and can seek is not parsed
// from its start when the frame is far into it: the frame's time is that of
// frame 0 plus its number of frame periods, the reader is moved a few
// seconds before it and parsed from there, and the plan is timed. Frames
// are then numbered by their times, which is the count of a whole decode
// when no frame between is lost; every frame of the window parsed must
// agree (its time a whole number of periods after frame 0, in turn), else
// the plan is made from the start after all. Frames as displayed only
// (--pulldown display), whose times step by one period.
bool PlanSeek(EsReader& reader, IZrMpegKernelDecoder* decoder, const SeekSettings& settings,
              const StartPoint& start, SeekPlan& plan);

}  // namespace zrdec

#endif  // ZRDEC_SEEK_H
