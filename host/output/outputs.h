// SPDX-License-Identifier: BSD-2-Clause
// The outputs of a decode: the main writer (-o) and the contact sheet, set
// up from the options, following the stream's format as it changes.
#ifndef ZRDEC_OUTPUTS_H
#define ZRDEC_OUTPUTS_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/decode/decode_loop.h"
#include "host/decode/pulldown.h"
#include "host/output/captions.h"
#include "host/output/output.h"
#include "host/status.h"

namespace zrdec {

struct OutputSettings {
    Muxer muxer = Muxer::kY4m;
    std::string output;         // -o: a path, "-", or a picture pattern
    std::string input;          // the input as given, for messages
    std::string contact_sheet;  // empty: none
    std::string captions;       // --captions: empty, none
    CaptionFormat captions_format = CaptionFormat::kRaw;
    // The frame numbers the contact sheet shows (see SheetFrameNumbers).
    std::vector<uint64_t> sheet_frames;
    Pulldown pulldown = Pulldown::kDisplay;
    uint32_t film_num = 0, film_den = 0;  // the rate of --pulldown film
};

// "out.y4m" as segment 3: "out-3.y4m".
std::string SegmentPath(const std::string& path, int segment);

class Outputs {
public:
    // `standard_output` takes the video of "-"; `warn` is told the size
    // changes that the output follows into a new file.
    Outputs(OutputSettings settings, FILE* standard_output,
            std::function<void(const std::string&)> warn);
    ~Outputs();
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // Makes the writers; a failure when this build lacks the output type.
    Status Start();
    // One frame shown (`shown` as the sink saw it, `frame` numbered): the
    // writers open at the first one and follow a new picture size.
    Status Frame(const DisplayFrame& shown, const VideoFrame& frame);
    // Closes what was opened: the outputs end at a whole frame.
    Status Finish();

    std::string Digest() const { return writer_->Digest(); }
    // The size changes past the first kToldChanges, in one warning; empty
    // when there were no more.
    std::string UntoldChanges() const;

private:
    VideoFormat Describe(const DisplayFrame& shown) const;
    Status Follow(const DisplayFrame& shown, uint64_t number);

    const OutputSettings settings_;
    FILE* standard_output_;
    std::function<void(const std::string&)> warn_;
    std::unique_ptr<FrameWriter> writer_;
    std::unique_ptr<FrameWriter> sheet_;
    // --captions: the file, and the coded frame whose captions went last
    // (a coded frame shown more than once gives its captions once).
    std::unique_ptr<CaptionFile> captions_;
    uint32_t captions_picture_ = ~0u;
    bool opened_ = false;
    static constexpr int kMaxSegments = 16, kToldChanges = 3;
    VideoFormat format_;
    int segment_ = 1;
};

}  // namespace zrdec

#endif  // ZRDEC_OUTPUTS_H
