// SPDX-License-Identifier: BSD-2-Clause
// A camera-like interlaced MPEG-2 stream made only of field pictures
// (picture_structure top then bottom field, two pictures a frame), which no
// encoder available here writes: FFmpeg's writes frame pictures only and
// mjpegtools' mpeg2enc crashes in its field motion search. bench/streams.sh
// makes benchmark streams of it (zr_field_stream); the stream catalog has a
// small one for the peer comparisons.
//
// The content loads a decoder as camera material does: GOPs of 12 frames
// (I B B P B B P ..., open after the first), the second field of an I frame a
// P field predicted from the first, motion vectors that follow a slow camera
// pan and a moving object with half-sample positions and a little jitter,
// field and 16x8 prediction, forward, backward and bidirectional B
// macroblocks, a few intra and skipped macroblocks, intra_vlc_format 1,
// alternate scan and q_scale_type 1 as interlaced broadcast encoders use
// them, and run/level pairs drawn to cluster at low frequencies. A simple
// rate control sets the number of coefficients a coded block carries so that
// each picture type meets its share of the bit rate (25 frames a second).
// The bytes depend only on the settings below (seed included), on every
// machine and build.
#ifndef ZR_TESTS_SUPPORT_CAMERA_FIELD_STREAM_H
#define ZR_TESTS_SUPPORT_CAMERA_FIELD_STREAM_H

#include <cstdint>
#include <vector>

namespace zrtest {

struct CameraFieldSettings {
    int width = 352, height = 288;  // width a multiple of 16
    double mbit = 2;                // bit rate, Mb/s
    int gops = 1;                   // of 12 frames
    uint32_t seed = 1;
};

struct CameraFieldStats {
    long long macroblocks = 0, intra_macroblocks = 0, skipped_macroblocks = 0, coded_blocks = 0,
              coefficients = 0;
};

std::vector<uint8_t> CameraFieldStream(const CameraFieldSettings& settings,
                                       CameraFieldStats* stats = nullptr);

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_CAMERA_FIELD_STREAM_H
