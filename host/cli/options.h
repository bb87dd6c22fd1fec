// SPDX-License-Identifier: BSD-2-Clause
// zrdec's command line.
#ifndef ZRDEC_OPTIONS_H
#define ZRDEC_OPTIONS_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "host/decode/pulldown.h"
#include "host/output/captions.h"
#include "host/output/output.h"

namespace zrdec {

struct Options {
    // clang-format off
    std::string input;         // "-" standard input
    std::string output;        // empty: decode without writing
    Muxer muxer = Muxer::kNull;
    bool muxer_given = false;  // --muxer overrides the -o extension
    uint64_t frames = 0;       // 0: all
    uint64_t start = 0;        // display number of the first frame written
    double start_time = -1;    // --start-time in seconds; -1 none (then `start`)
    std::string start_time_text;  // --start-time as given, for messages
    int stream = -1;           // container stream index; -1 the first MPEG video
    int pid = -1;              // transport stream PID; -1 none asked for
    std::string contact_sheet; // PNG of evenly spaced frames; empty: none
    int sheet_frames = 12;
    std::string captions;      // closed captions in display order; empty: none
    CaptionFormat captions_format = CaptionFormat::kRaw;
    bool captions_format_given = false;  // --captions-format overrides the extension
    bool conceal = true;
    bool keep_broken_b = false; // decode B pictures that lack their forward reference
    Pulldown pulldown = Pulldown::kDisplay;
    bool strict = false;       // stop with status 1 at the first damage
    int frame_threads = 0;     // decoders decoding side by side; 0: FrameThreads::DefaultCount
    bool info = false;
    bool json = false;         // --info as JSON
    std::string index;         // --index FILE.zri: the frame index file; empty none
    bool frames_json = false;  // print the frame table as JSON instead of decoding
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::string module;        // empty: the module beside zrdec
    std::string cpu_mask;      // --cpumask, set as ZR_CPU_MASK for the module; empty: none
    std::string verify;        // expected MD5 (lower-case hex); empty: none
    // clang-format on
};

// 1 parsed, 0 --help or --version was asked for, -1 an error (already printed to `errors`,
// naming the bad option).
int ParseOptions(int argc, char** argv, Options& options, FILE* errors);

// "[[HH:]MM:]SS[.fraction]" in seconds; false when the text is not one.
bool ParseClockTime(const char* text, double& seconds);

void PrintUsage(FILE* to);
void PrintVersion(FILE* to);

}  // namespace zrdec

#endif  // ZRDEC_OPTIONS_H
