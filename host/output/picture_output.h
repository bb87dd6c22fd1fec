// SPDX-License-Identifier: BSD-2-Clause
// Frames as pictures to look at: conversion to 8-bit RGB (limited range, the
// sequence's matrix, chroma upsampled), PNG files per frame from a
// printf-style pattern, and (host/output/contact_sheet.h) a contact sheet of
// chosen frames labelled with their numbers and types.
#ifndef ZRDEC_PICTURE_OUTPUT_H
#define ZRDEC_PICTURE_OUTPUT_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/output/contact_sheet.h"
#include "host/output/output.h"

namespace zrdec {

// Interleaved RGB rows of width * 3 bytes.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * width * 3; }
    const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width * 3; }
};

// The visible frame in RGB: the matrix of format.colour (RgbMatrixOf), Y
// 16..235 and Cb/Cr 16..240 to 0..255. Chroma is upsampled linearly along rows (co-sited
// for MPEG-2, centred for MPEG-1) and between rows of the same field.
void FrameToRgb(const VideoFormat& format, const VideoFrame& frame, RgbImage& image);

// Encodes the image as PNG and writes it to `path`; a failure's message
// names the path (the file cannot be made, the disk is full).
Status WritePng(const std::string& path, const RgbImage& image);

// A picture file pattern takes at most one integer conversion (%d, %04d,
// %u ...) for the frame number; "%%" is a percent sign. A failure when it
// has anything else. `numbered` says whether it has the conversion.
Status CheckPicturePattern(const std::string& pattern, bool& numbered);
std::string PicturePath(const std::string& pattern, uint64_t number);

// PNG writer: one file per frame.
std::unique_ptr<FrameWriter> CreatePngWriter(const std::string& pattern);

bool HavePngSupport();

}  // namespace zrdec

#endif  // ZRDEC_PICTURE_OUTPUT_H
