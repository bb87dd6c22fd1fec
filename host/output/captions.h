// SPDX-License-Identifier: BSD-2-Clause
// Closed captions of the frames shown: which of a group's DVD caption pairs
// belong to a frame, and the --captions file (raw cc_data or Scenarist SCC).
#ifndef ZRDEC_CAPTIONS_H
#define ZRDEC_CAPTIONS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "host/decode/decode_loop.h"
#include "host/decode/pulldown.h"
#include "host/status.h"

namespace zrdec {

// DVD captions come for a whole group after its header, a field 1 and a
// field 2 byte pair for each frame period of the group in display order.
// Each coded frame, as it leaves in display order, takes the pairs of the
// frame periods it is shown in (GroupPeriods): one, or more for a frame
// shown with a repeated field.
class DvdCaptionSpread {
public:
    struct Pairs {
        const uint8_t* triplets = nullptr;  // cc_data triplets of GroupHeader::dvd_cc
        size_t count = 0;                   // triplets
    };
    // The triplets of a coded frame; call once per coded frame.
    Pairs Next(const DisplayFrame& coded);
    void Reset() { periods_.Reset(); }

private:
    GroupPeriods periods_;
};

// The caption triplets of a coded frame: its picture's A/53 cc_data, else
// the DVD pairs that `spread` gives it.
DvdCaptionSpread::Pairs FrameCaptions(const DisplayFrame& coded, DvdCaptionSpread& spread);

enum class CaptionFormat { kRaw, kScc };

// "scc" or "raw"; false for another name.
bool ParseCaptionFormat(const std::string& name, CaptionFormat& format);
// The format a path's extension asks for: SCC for ".scc", else raw.
CaptionFormat CaptionFormatOfPath(const std::string& path);

// The --captions file. Raw: every frame's cc_data triplets as coded. SCC:
// "Scenarist_SCC V1.0", then a line for each run of field 1 CEA-608 byte
// pairs that are not padding, led by the time code of the run's first
// pair (one pair per frame period of 30000/1001 frames a second, the time
// code counted without drop frames), the pairs as 4 hex digits.
class CaptionFile {
public:
    CaptionFile(std::string path, CaptionFormat format) : path_(std::move(path)), format_(format) {}
    ~CaptionFile();
    CaptionFile(const CaptionFile&) = delete;
    CaptionFile& operator=(const CaptionFile&) = delete;

    Status Open();
    // One coded frame, in display order (call once per coded frame).
    Status Frame(const DisplayFrame& coded);
    Status Close();

private:
    Status Failed() const;
    bool WriteScc(const DvdCaptionSpread::Pairs& pairs);

    std::string path_;
    CaptionFormat format_;
    FILE* file_ = nullptr;
    DvdCaptionSpread spread_;
    // SCC: field periods shown before this frame, at the stream's rate,
    // and whether a line is open.
    double seconds_ = 0;
    bool line_open_ = false;
    uint64_t next_period_ = 0;  // the 29.97 Hz period of the next pair on the line
};

}  // namespace zrdec

#endif  // ZRDEC_CAPTIONS_H
