// SPDX-License-Identifier: BSD-2-Clause
// Output of decoded frames: the stream's description for the headers, and a
// small table of writers (YUV4MPEG2, raw planar, MD5, null).
#ifndef ZRDEC_OUTPUT_H
#define ZRDEC_OUTPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "host/input/es_reader.h"
#include "host/output/colour.h"
#include "host/status.h"

namespace zrdec {

// What a writer needs to know of the video, fixed by the first frame.
struct VideoFormat {
    // clang-format off
    int width = 0;          // visible luma size: horizontal_size x vertical_size
    int height = 0;
    int chroma_width = 0;   // visible chroma size
    int chroma_height = 0;
    int chroma_format = 3;  // the decoder's code: 0 4:4:4, 1 4:2:2, 2 MPEG-1 4:2:0, 3 4:2:0
    uint32_t rate_num = 0;  // frames per second as a fraction; 0/0 unknown
    uint32_t rate_den = 0;
    char interlace = 'p';   // 'p' progressive, 't' top field first, 'b' bottom first
    uint32_t aspect_num = 0;  // pixel aspect ratio; 0:0 unknown
    uint32_t aspect_den = 0;
    // clang-format on
    Colour colour;  // of the sequence (host/output/colour.h)
};

// Visible chroma size for a luma size under a chroma format code.
void VisibleChromaSize(int chroma_format, int width, int height, int& chroma_width,
                       int& chroma_height);

// Frames a second of a sequence (frame_rate_code with the MPEG-2
// extension's factors), reduced; kFallbackRate for the forbidden code 0 and
// the reserved 9-15, which RateCodeWarning names (empty for the others).
constexpr uint32_t kFallbackRate = 25;
void SequenceRate(const SequenceHeader& seq, uint32_t& num, uint32_t& den);
std::string RateCodeWarning(const SequenceHeader& seq);

// The format of a stream from its sequence header and its first picture.
// width, height and chroma_format are the decoder's answers.
VideoFormat DescribeVideo(const SequenceHeader& seq, const PictureHeader& first, int width,
                          int height, int chroma_format);

// The YUV4MPEG2 stream header line, newline included.
std::string Y4mHeader(const VideoFormat& format);

// One frame's visible planes: rows of the format's widths, `stride` apart.
struct VideoFrame {
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    size_t stride[3] = {0, 0, 0};
    uint64_t number = 0;              // display order, from 0
    uint8_t picture_coding_type = 0;  // of the picture (first field) decoded into it
};

// A writer's failure names the file it concerns ("out.y4m: write failed:
// ..."): only the writer knows which one (a numbered picture, a digest).
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // Called once, before the first frame.
    virtual Status Open(const VideoFormat& format) = 0;
    virtual Status Write(const VideoFrame& frame) = 0;
    // The picture size or chroma format changed in mid-stream: true when the
    // writer goes on with frames of the new format in the same output.
    virtual bool Reformat(const VideoFormat&) { return false; }
    // Called once at the end; flushes and closes.
    virtual Status Close() = 0;
    // The MD5 writer's digest in lower-case hex after Close; empty for others.
    virtual std::string Digest() const { return ""; }
};

enum class Muxer { kY4m, kYuv, kMd5, kPng, kNull };

// "y4m", "yuv", "md5", "png", "null".
bool MuxerFromName(const std::string& name, Muxer& muxer);
// From the output path: "-" y4m, ".y4m", ".yuv", ".md5", ".png" (in any
// case: ".Y4M" too), "/dev/null" null.
bool MuxerFromPath(const std::string& path, Muxer& muxer);
const char* MuxerNames();
// True when the muxer writes frames themselves (not a digest or nothing).
bool WritesVideo(Muxer muxer);

// "-" and /dev/stdout: the video's own copy of standard output (descriptor
// 1 carries the module's diagnostics).
bool IsStandardOutput(const std::string& path);

// True when `path` exists and is the file `input` names: the same device
// and inode, so a symbolic or hard link to it too. The input "-" names
// what standard input is open on.
bool NamesFile(const std::string& path, const std::string& input);
// The same for an open descriptor, when it is a regular file.
bool DescriptorIsFile(int fd, const std::string& input);
// False when this build lacks the writer (MD5 without libcrypto, PNG
// without libpng).
bool MuxerAvailable(Muxer muxer);

// A writer to `path`; "-" writes to `standard_output`. The file is created
// when the first frame arrives. An MD5 writer with an empty path writes
// nothing and only keeps its digest. A PNG writer's path is a pattern (see
// CheckPicturePattern).
std::unique_ptr<FrameWriter> CreateWriter(Muxer muxer, const std::string& path,
                                          FILE* standard_output);

}  // namespace zrdec

#endif  // ZRDEC_OUTPUT_H
