// SPDX-License-Identifier: BSD-2-Clause
#include "host/output/picture_output.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/mpeg_codes.h"
#include "host/decode/background_jobs.h"

#if ZRDEC_HAVE_PNG
#include <png.h>
#include <setjmp.h>
#include <zlib.h>

#include "host/output/optional_library.h"
#endif

namespace zrdec {

namespace {

uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One chroma row at luma rows' vertical position: rows are blended 3:1
// towards the nearer one where chroma has half the rows (progressive frames;
// chroma rows sit between two luma rows), and taken from the same field
// otherwise.
void ChromaRowAt(const VideoFormat& f, const uint8_t* plane, size_t stride, int y, uint8_t* out) {
    const int cw = f.chroma_width;
    if (f.chroma_height == f.height) {
        memcpy(out, plane + static_cast<size_t>(y) * stride, cw);
        return;
    }
    const int last = f.chroma_height - 1;
    if (f.interlace != 'p') {
        // Field line y >> 1 of field y & 1 takes chroma field line y >> 2.
        int row = std::min(2 * (y >> 2) + (y & 1), last);
        memcpy(out, plane + static_cast<size_t>(row) * stride, cw);
        return;
    }
    int near = std::min(y >> 1, last);
    int far = (y & 1) ? std::min(near + 1, last) : std::max(near - 1, 0);
    const uint8_t* a = plane + static_cast<size_t>(near) * stride;
    const uint8_t* b = plane + static_cast<size_t>(far) * stride;
    for (int x = 0; x < cw; ++x)
        out[x] = static_cast<uint8_t>((3 * a[x] + b[x] + 2) >> 2);
}

// Doubles a chroma row to luma width. MPEG-2 chroma sits on the even luma
// columns; MPEG-1 chroma between two columns.
void WidenChromaRow(const uint8_t* c, int cw, int width, bool centred, uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        int k = std::min(x >> 1, cw - 1);
        if (centred) {
            int n = (x & 1) ? std::min(k + 1, cw - 1) : std::max(k - 1, 0);
            out[x] = static_cast<uint8_t>((3 * c[k] + c[n] + 2) >> 2);
        } else if (x & 1) {
            out[x] = static_cast<uint8_t>((c[k] + c[std::min(k + 1, cw - 1)] + 1) >> 1);
        } else {
            out[x] = c[k];
        }
    }
}

// One frame's visible planes, copied out of the frame store (which the
// decoder reuses at once), then converted to RGB and written as a PNG file
// on a background thread.
class PngJob : public BackgroundJobs::Job {
public:
    PngJob(const VideoFormat& format, const VideoFrame& frame, std::string path)
        : format_(format), path_(std::move(path)) {
        const size_t luma = static_cast<size_t>(format.width) * format.height;
        const size_t chroma = static_cast<size_t>(format.chroma_width) * format.chroma_height;
        planes_.resize(luma + 2 * chroma);
        frame_ = frame;
        uint8_t* to = planes_.data();
        for (int p = 0; p < 3; ++p) {
            const int w = p ? format.chroma_width : format.width;
            const int h = p ? format.chroma_height : format.height;
            for (int y = 0; y < h; ++y)
                memcpy(to + static_cast<size_t>(y) * w,
                       frame.plane[p] + static_cast<size_t>(y) * frame.stride[p],
                       static_cast<size_t>(w));
            frame_.plane[p] = to;
            frame_.stride[p] = static_cast<size_t>(w);
            to += static_cast<size_t>(w) * h;
        }
    }
    // The planes and the RGB picture made from them.
    size_t bytes() const { return planes_.size() * 3; }

    Status Run() override {
        RgbImage rgb;
        FrameToRgb(format_, frame_, rgb);
        return WritePng(path_, rgb);
    }

private:
    VideoFormat format_;
    std::vector<uint8_t> planes_;
    VideoFrame frame_;
    std::string path_;
};

class PngWriter : public FrameWriter {
public:
    explicit PngWriter(std::string pattern)
        : pattern_(std::move(pattern)), jobs_(BackgroundJobs::DefaultThreads(), kHeldBytes) {
        (void)CheckPicturePattern(pattern_, numbered_);  // checked with the options
    }
    Status Open(const VideoFormat& format) override {
        format_ = format;
        return {};
    }
    bool Reformat(const VideoFormat& format) override { return Open(format).ok(); }
    Status Write(const VideoFrame& frame) override {
        if (!numbered_ && written_ > 0)
            return {};  // one file: the first frame only
        ++written_;
        auto job = std::make_unique<PngJob>(format_, frame, PicturePath(pattern_, frame.number));
        const size_t bytes = job->bytes();
        if (jobs_.Add(std::move(job), bytes))
            return {};
        return Failed();
    }
    Status Close() override { return jobs_.Finish() ? Status() : Failed(); }

private:
    // The first failure, and every other file that failed beside it: none
    // of them is left behind incomplete (see WritePng).
    Status Failed() const {
        std::string message = jobs_.error().Message();
        for (const Status& other : jobs_.other_failures())
            message += "; also " + other.Message();
        return Status::Error(message);
    }

    // Frames waiting for or being encoded, at most this many bytes in all
    // (with their RGB pictures): enough for a frame per thread up to 1080p.
    static constexpr size_t kHeldBytes = size_t{96} << 20;
    std::string pattern_;
    bool numbered_ = false;
    VideoFormat format_;
    uint64_t written_ = 0;
    BackgroundJobs jobs_;
};

#if ZRDEC_HAVE_PNG
// libpng's writing calls, bound once, the first time a PNG is written (from
// whichever thread that is).
struct PngCalls {
    decltype(&png_create_write_struct) create_write_struct = nullptr;
    decltype(&png_create_info_struct) create_info_struct = nullptr;
    decltype(&png_destroy_write_struct) destroy_write_struct = nullptr;
    decltype(&png_get_error_ptr) get_error_ptr = nullptr;
    decltype(&png_init_io) init_io = nullptr;
    decltype(&png_set_IHDR) set_ihdr = nullptr;
    decltype(&png_set_filter) set_filter = nullptr;
    decltype(&png_set_compression_level) set_compression_level = nullptr;
    decltype(&png_set_compression_strategy) set_compression_strategy = nullptr;
    decltype(&png_write_info) write_info = nullptr;
    decltype(&png_write_row) write_row = nullptr;
    decltype(&png_write_end) write_end = nullptr;
    Status error;  // why they could not be bound
};

Status BindPng(PngCalls& c) {
    static OptionalLibrary library("libpng" ZRDEC_STRINGIFY(PNG_LIBPNG_VER_MAJOR) ZRDEC_STRINGIFY(
        PNG_LIBPNG_VER_MINOR) ".so." ZRDEC_STRINGIFY(PNG_LIBPNG_VER_SONUM));
    ZRDEC_RETURN_IF_ERROR(library.Open());
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.create_write_struct, "png_create_write_struct"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.create_info_struct, "png_create_info_struct"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.destroy_write_struct, "png_destroy_write_struct"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.get_error_ptr, "png_get_error_ptr"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.init_io, "png_init_io"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.set_ihdr, "png_set_IHDR"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.set_filter, "png_set_filter"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.set_compression_level, "png_set_compression_level"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.set_compression_strategy, "png_set_compression_strategy"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.write_info, "png_write_info"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.write_row, "png_write_row"));
    ZRDEC_RETURN_IF_ERROR(library.Bind(c.write_end, "png_write_end"));
    return {};
}

PngCalls BindPng() {
    PngCalls c;
    c.error = BindPng(c);
    return c;
}

const PngCalls& Png() {
    static const PngCalls calls = BindPng();  // thread-safe initialisation
    return calls;
}

// Where libpng's error handler goes back to, with its message.
struct PngFailure {
    jmp_buf jump;
    char message[160];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    PngFailure* failure = static_cast<PngFailure*>(Png().get_error_ptr(png));
    snprintf(failure->message, sizeof failure->message, "%s", message);
    longjmp(failure->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}  // nothing in them to act on

// The encoding, for speed: each row Paeth-filtered (the filter that suits
// camera pictures best alone; trying all five per row, libpng's default,
// costs twice the time for a few percent) and compressed with zlib's
// run-length strategy at level 1, which finds the runs of zeros the filter
// leaves without searching for longer matches. Against level 6 with
// adaptive filters: 4-5 times faster, files from 10% smaller to 15% larger.
// Lossless either way.
constexpr int kPngFilter = PNG_FILTER_PAETH;
constexpr int kPngStrategy = Z_RLE;
constexpr int kPngLevel = 1;

// Encodes `image` into `file`; false with libpng's message (a write error
// among them). Only plain data lives across setjmp.
bool EncodePng(FILE* file, const RgbImage& image, char* message, size_t message_size) {
    const PngCalls& calls = Png();
    PngFailure failure;
    failure.message[0] = 0;
    // Set after setjmp and read after a longjmp: volatile.
    png_structp volatile png = nullptr;
    png_infop volatile info = nullptr;
    if (setjmp(failure.jump)) {
        png_structp failed_png = png;
        png_infop failed_info = info;
        calls.destroy_write_struct(&failed_png, &failed_info);
        snprintf(message, message_size, "%s", failure.message);
        return false;
    }
    png = calls.create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
    info = png ? calls.create_info_struct(png) : nullptr;
    if (!info) {
        png_structp created = png;
        calls.destroy_write_struct(&created, nullptr);
        snprintf(message, message_size, "out of memory");
        return false;
    }
    calls.init_io(png, file);
    calls.set_ihdr(png, info, static_cast<png_uint_32>(image.width),
                   static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB,
                   PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    calls.set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilter);
    calls.set_compression_level(png, kPngLevel);
    calls.set_compression_strategy(png, kPngStrategy);
    calls.write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        calls.write_row(png, image.Row(y));
    calls.write_end(png, info);
    png_structp done_png = png;
    png_infop done_info = info;
    calls.destroy_write_struct(&done_png, &done_info);
    return true;
}
#endif

}  // namespace

void FrameToRgb(const VideoFormat& f, const VideoFrame& frame, RgbImage& image) {
    image.width = f.width;
    image.height = f.height;
    image.pixels.resize(static_cast<size_t>(f.width) * f.height * 3);
    std::vector<uint8_t> rows(static_cast<size_t>(f.chroma_width) * 2 +
                              static_cast<size_t>(f.width) * 2);
    uint8_t* cb_row = rows.data();
    uint8_t* cr_row = cb_row + f.chroma_width;
    uint8_t* cb_wide = cr_row + f.chroma_width;
    uint8_t* cr_wide = cb_wide + f.width;
    const bool centred = f.chroma_format == 2;
    const RgbMatrix m = RgbMatrixOf(f.colour.matrix);
    for (int y = 0; y < f.height; ++y) {
        ChromaRowAt(f, frame.plane[1], frame.stride[1], y, cb_row);
        ChromaRowAt(f, frame.plane[2], frame.stride[2], y, cr_row);
        const uint8_t* cb = cb_row;
        const uint8_t* cr = cr_row;
        if (f.chroma_width != f.width) {
            WidenChromaRow(cb_row, f.chroma_width, f.width, centred, cb_wide);
            WidenChromaRow(cr_row, f.chroma_width, f.width, centred, cr_wide);
            cb = cb_wide;
            cr = cr_wide;
        }
        const uint8_t* luma = frame.plane[0] + static_cast<size_t>(y) * frame.stride[0];
        uint8_t* out = image.Row(y);
        for (int x = 0; x < f.width; ++x, out += 3) {
            int yy = (luma[x] - 16) * m.y + 32768;
            int u = cb[x] - 128, v = cr[x] - 128;
            out[0] = Clamp255((yy + m.r_v * v) >> 16);
            out[1] = Clamp255((yy - m.g_u * u - m.g_v * v) >> 16);
            out[2] = Clamp255((yy + m.b_u * u) >> 16);
        }
    }
}

Status WritePng(const std::string& path, const RgbImage& image) {
#if ZRDEC_HAVE_PNG
    if (!Png().error.ok())
        return Status::Error(path + ": PNG output: " + Png().error.what());
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return Status::Error(path + ": cannot create: " + strerror(errno));
    // Only a regular file is removed after a failure: the path may name a
    // device (/dev/full) or anything else that is not ours to delete.
    struct stat info;
    const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    char message[160];
    errno = 0;
    bool ok = EncodePng(file, image, message, sizeof message);
    int saved = errno;
    ok = fflush(file) == 0 && !ferror(file) && ok;
    saved = saved ? saved : errno;
    ok = fclose(file) == 0 && ok;
    if (!ok) {
        saved = saved ? saved : errno;
        // An incomplete picture file would pass for a picture: it goes.
        const bool removed = regular && remove(path.c_str()) == 0;
        return Status::Error(path + ": write failed: " + (saved ? strerror(saved) : message) +
                             (removed ? "; the incomplete file is removed" : ""));
    }
    return {};
#else
    (void)image;
    return Status::Error(
        path + ": this zrdec was built without PNG support (install libpng-dev and rebuild)");
#endif
}

Status CheckPicturePattern(const std::string& pattern, bool& numbered) {
    numbered = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '0')
            ++j;
        size_t digits = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 3)
            ++j, ++digits;
        if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'u') || numbered)
            return Status::Error("a picture pattern takes one frame number conversion such as %d "
                                 "or %04d, and %% for a percent sign");
        numbered = true;
        i = j;
    }
    return {};
}

std::string PicturePath(const std::string& pattern, uint64_t number) {
    std::string path;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            path += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            path += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool zero = j < pattern.size() && pattern[j] == '0';
        if (zero)
            ++j;
        int width = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9')
            width = width * 10 + (pattern[j++] - '0');
        std::string digits = std::to_string(number);
        if (static_cast<int>(digits.size()) < width)
            digits.insert(0, width - digits.size(), zero ? '0' : ' ');
        path += digits;
        i = j;  // the conversion letter
    }
    return path;
}

std::unique_ptr<FrameWriter> CreatePngWriter(const std::string& pattern) {
    return std::make_unique<PngWriter>(pattern);
}

bool HavePngSupport() { return ZRDEC_HAVE_PNG != 0; }

}  // namespace zrdec
