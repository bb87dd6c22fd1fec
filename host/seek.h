// Frame-accurate starts: the display frames from a given number are those a
// decode of the whole stream writes, while only the pictures they need are
// decoded. Everything before is parsed (start codes and headers), so that
// reference, field-pair and display-order bookkeeping, the frames left out
// and the pulldown numbering are exactly those of the whole decode.
#ifndef ZRDEC_SEEK_H
#define ZRDEC_SEEK_H

#include <stdint.h>

#include "host/decode_loop.h"
#include "host/es_reader.h"
#include "host/pulldown.h"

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
bool PlanSeek(EsReader& reader, IZrMpegKernelDecoder* decoder, const SeekSettings& settings,
              const StartPoint& start, SeekPlan& plan);

}  // namespace zrdec

#endif  // ZRDEC_SEEK_H
