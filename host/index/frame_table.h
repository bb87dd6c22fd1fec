// SPDX-License-Identifier: BSD-2-Clause
// The frame index as a table for people and scripts: one JSON record per
// frame (zrdec --frames-json), named as ffprobe -show_frames names the same
// facts where it has them.
#ifndef ZRDEC_FRAME_TABLE_H
#define ZRDEC_FRAME_TABLE_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "host/decode/pulldown.h"
#include "host/index/frame_index.h"

namespace zrdec {

// ffprobe's repeat_pict of a coded frame: the extra half-frame periods it
// is shown for (repeat_first_field: one field more in an interlaced
// sequence; in a progressive one, one frame more, two with top_field_first).
int RepeatPict(const IndexSequence& sequence, const IndexPicture& picture);

// The time code of the group the picture is the first shown of,
// "HH:MM:SS:FF" (";" before FF when it is drop-frame); empty when it is
// none's.
std::string TimeCodeText(const IndexPicture& picture);

// Whether the coded frame shows its top field first: top_field_first for a
// frame picture, the first field's parity for a field pair.
bool TopFieldFirst(const IndexPicture& picture);

// Presentation times in 90 kHz ticks, the clock of MPEG systems streams.
int64_t Ticks90k(double seconds);

void PrintFramesJson(FILE* out, const FrameIndex& index, Pulldown mode);

}  // namespace zrdec

#endif  // ZRDEC_FRAME_TABLE_H
