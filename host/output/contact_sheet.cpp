// SPDX-License-Identifier: BSD-2-Clause
#include "host/output/contact_sheet.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "common/mpeg_codes.h"
#include "host/output/label_font.h"
#include "host/output/picture_output.h"

namespace zrdec {

namespace {

char PictureTypeLetter(uint8_t picture_coding_type) {
    static const char kLetters[] = "?IPBD";
    return picture_coding_type <= kPictureD ? kLetters[picture_coding_type] : '?';
}

// Area-averaging reduction of `source` to `width` x `height`.
void Shrink(const RgbImage& source, int width, int height, RgbImage& out) {
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
    for (int y = 0; y < height; ++y) {
        int y0 = static_cast<int>(static_cast<int64_t>(y) * source.height / height);
        int y1 = std::max(y0 + 1,
                          static_cast<int>(static_cast<int64_t>(y + 1) * source.height / height));
        for (int x = 0; x < width; ++x) {
            int x0 = static_cast<int>(static_cast<int64_t>(x) * source.width / width);
            int x1 = std::max(x0 + 1,
                              static_cast<int>(static_cast<int64_t>(x + 1) * source.width / width));
            uint32_t sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t* p = source.Row(sy) + x0 * 3;
                for (int sx = x0; sx < x1; ++sx, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            uint32_t count = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
            uint8_t* o = out.Row(y) + x * 3;
            for (int c = 0; c < 3; ++c)
                o[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
        }
    }
}

class ContactSheetWriter : public FrameWriter {
public:
    ContactSheetWriter(std::string path, std::vector<uint64_t> numbers)
        : path_(std::move(path)), numbers_(std::move(numbers)) {}

    Status Open(const VideoFormat& format) override {
        format_ = format;
        return {};
    }
    bool Reformat(const VideoFormat& format) override { return Open(format).ok(); }
    Status Write(const VideoFrame& frame) override {
        if (!std::binary_search(numbers_.begin(), numbers_.end(), frame.number))
            return {};
        FrameToRgb(format_, frame, rgb_);
        int width = std::min(format_.width, kThumbWidth);
        int height = std::max(
            1, static_cast<int>(static_cast<int64_t>(format_.height) * width / format_.width));
        height = std::min(height, kThumbWidth * 2);
        Thumb thumb;
        Shrink(rgb_, width, height, thumb.image);
        char label[32];
        snprintf(label, sizeof label, "#%llu %c", static_cast<unsigned long long>(frame.number),
                 PictureTypeLetter(frame.picture_coding_type));
        thumb.label = std::string(label);
        thumbs_.push_back(std::move(thumb));
        return {};
    }
    Status Close() override {
        if (thumbs_.empty())
            return {};
        const int count = static_cast<int>(thumbs_.size());
        const int columns = static_cast<int>(ceil(sqrt(static_cast<double>(count))));
        const int rows = (count + columns - 1) / columns;
        const int cell_w = thumbs_[0].image.width, cell_h = thumbs_[0].image.height;
        const int label_h = kGlyphHeight * kScale + 2 * kLabelPad;
        RgbImage sheet;
        sheet.width = kMargin + columns * (cell_w + kMargin);
        sheet.height = kMargin + rows * (cell_h + label_h + kMargin);
        sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 0);
        static const uint8_t kBackground[3] = {40, 40, 40};
        static const uint8_t kText[3] = {240, 240, 240};
        FillRect(sheet, 0, 0, sheet.width, sheet.height, kBackground);
        for (int i = 0; i < count; ++i) {
            const Thumb& t = thumbs_[i];
            int x = kMargin + (i % columns) * (cell_w + kMargin);
            int y = kMargin + (i / columns) * (cell_h + label_h + kMargin);
            for (int r = 0; r < std::min(t.image.height, cell_h); ++r)
                memcpy(sheet.Row(y + r) + x * 3, t.image.Row(r),
                       static_cast<size_t>(std::min(t.image.width, cell_w)) * 3);
            DrawText(sheet, x + kLabelPad, y + cell_h + kLabelPad, kScale, t.label, kText);
        }
        return WritePng(path_, sheet);
    }

private:
    static constexpr int kThumbWidth = 240, kMargin = 6, kScale = 2, kLabelPad = 3;
    struct Thumb {
        RgbImage image;
        std::string label;
    };
    std::string path_;
    std::vector<uint64_t> numbers_;
    VideoFormat format_;
    RgbImage rgb_;
    std::vector<Thumb> thumbs_;
};

}  // namespace

std::vector<uint64_t> SheetFrameNumbers(uint64_t first, uint64_t available, int count) {
    std::vector<uint64_t> numbers;
    if (available == 0 || count <= 0)
        return numbers;
    if (static_cast<uint64_t>(count) >= available) {
        for (uint64_t i = 0; i < available; ++i)
            numbers.push_back(first + i);
        return numbers;
    }
    if (count == 1)
        return {first};
    for (int i = 0; i < count; ++i)
        numbers.push_back(first + (static_cast<uint64_t>(i) * (available - 1) +
                                   static_cast<uint64_t>(count - 1) / 2) /
                                      static_cast<uint64_t>(count - 1));
    return numbers;
}

std::unique_ptr<FrameWriter> CreateContactSheetWriter(const std::string& path,
                                                      std::vector<uint64_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    return std::make_unique<ContactSheetWriter>(path, std::move(numbers));
}

}  // namespace zrdec
