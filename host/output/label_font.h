// SPDX-License-Identifier: BSD-2-Clause
// The 5x7 font of the contact sheet's labels: digits, I P B D, '#', ' ' and
// '-'; other characters draw as a box.
#ifndef ZRDEC_LABEL_FONT_H
#define ZRDEC_LABEL_FONT_H

#include <stdint.h>

#include <string>

namespace zrdec {

struct RgbImage;  // host/output/picture_output.h

inline constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kGlyphAdvance = 6;

// Draws text, each font pixel `scale` image pixels, top left at (x, y);
// clipped to the image.
void DrawText(RgbImage& image, int x, int y, int scale, const std::string& text,
              const uint8_t colour[3]);
// Width in pixels of `text` drawn at `scale`.
int TextWidth(const std::string& text, int scale);

// Fills w x h pixels from (x, y) with colour, clipped to the image.
void FillRect(RgbImage& image, int x, int y, int w, int h, const uint8_t colour[3]);

}  // namespace zrdec

#endif  // ZRDEC_LABEL_FONT_H
