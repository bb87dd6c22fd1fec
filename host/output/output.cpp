// SPDX-License-Identifier: BSD-2-Clause
#include "host/output/output.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <numeric>

#include "common/mpeg_codes.h"
#include "host/output/picture_output.h"

#if ZRDEC_HAVE_MD5
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "host/output/optional_library.h"
#endif

namespace zrdec {

namespace {

void Reduce(uint32_t& num, uint32_t& den) {
    uint32_t g = std::gcd(num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
}

// frame_rate_code 1..8 (ISO/IEC 13818-2 table 6-4; the same in 11172-2).
const uint32_t kFrameRates[9][2] = {
    {0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
    {30, 1}, {50, 1},       {60000, 1001}, {60, 1},
};

// MPEG-1 pel aspect ratio (height / width of a pel) x 10000, codes 1..14
// (ISO/IEC 11172-2 2.4.3.2).
const uint32_t kPelAspect[15] = {
    0, 10000, 6735, 7031, 7615, 8055, 8437, 8935, 9157, 9815, 10255, 10695, 10950, 11575, 12015,
};

void PixelAspect(const SequenceHeader& seq, int width, int height, uint32_t& num, uint32_t& den) {
    num = den = 0;
    unsigned code = seq.info.aspect_ratio_information;
    if (!seq.has_extension) {
        if (code >= 1 && code <= 14) {
            num = 10000;
            den = kPelAspect[code];
        }
    } else {
        // MPEG-2 gives the display aspect ratio of the display area.
        static const uint32_t kDisplayAspect[5][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
        if (code == 1) {
            num = den = 1;
        } else if (code >= 2 && code <= 4) {
            uint64_t w = width, h = height;
            if (seq.has_display_extension && seq.display_horizontal_size &&
                seq.display_vertical_size) {
                w = seq.display_horizontal_size;
                h = seq.display_vertical_size;
            }
            uint64_t n = kDisplayAspect[code][0] * h, d = kDisplayAspect[code][1] * w;
            uint64_t g = std::gcd(n, d);
            if (g) {
                num = static_cast<uint32_t>(n / g);
                den = static_cast<uint32_t>(d / g);
            }
        }
    }
    if (num && den)
        Reduce(num, den);
}

// Writes the visible rows of every plane through `sink(bytes, count)`; a
// plane whose rows follow each other without a gap (the width is a whole
// number of macroblocks) goes in one call, so that writers make a few large
// writes per frame instead of one per row.
template <typename Sink>
bool ForEachRow(const VideoFormat& f, const VideoFrame& frame, Sink sink) {
    for (int p = 0; p < 3; ++p) {
        int w = p ? f.chroma_width : f.width;
        int h = p ? f.chroma_height : f.height;
        if (frame.stride[p] == static_cast<size_t>(w)) {
            if (h > 0 && !sink(frame.plane[p], static_cast<size_t>(w) * static_cast<size_t>(h)))
                return false;
            continue;
        }
        for (int y = 0; y < h; ++y)
            if (!sink(frame.plane[p] + static_cast<size_t>(y) * frame.stride[p],
                      static_cast<size_t>(w)))
                return false;
    }
    return true;
}

// Writers into a file that is created on Open; "-" is standard output.
constexpr size_t kWriteBuffer = size_t{1} << 20;

class FileWriter : public FrameWriter {
public:
    FileWriter(std::string path, FILE* standard_output)
        : path_(std::move(path)), standard_output_(standard_output) {}
    ~FileWriter() override {
        if (file_ && file_ != standard_output_)
            fclose(file_);
    }

    Status Open(const VideoFormat& format) override {
        format_ = format;
        file_ = IsStandardOutput(path_) ? standard_output_ : fopen(path_.c_str(), "wb");
        if (!file_)
            return Failed("cannot create");
        // Rows of frames whose width is not a whole number of macroblocks
        // are written one by one: a large buffer keeps that to a few writes
        // per frame. Standard output got its buffer in main.
        if (file_ != standard_output_)
            setvbuf(file_, nullptr, _IOFBF, kWriteBuffer);
        return {};
    }

    Status Close() override {
        if (!file_)
            return {};
        if (fflush(file_) != 0 || ferror(file_))
            return Failed("write failed");
        const bool ok = file_ == standard_output_ || fclose(file_) == 0;
        const int saved = errno;
        file_ = nullptr;
        errno = saved;
        return ok ? Status() : Failed("write failed");
    }

protected:
    // A failed write (a full disk, a file size limit) leaves a file that
    // ends inside a frame: it is cut back to its last whole frame, as an
    // interrupted run leaves it, and the message says so.
    Status Failed(const char* what) {
        const int saved = errno;
        const std::string name = path_ == "-" ? std::string("standard output") : path_;
        std::string message = name + ": " + what + ": " + strerror(saved);
        if (file_ && file_ != standard_output_)
            message += CutAtWholeFrame();
        failure_ = Status::Error(message);
        return failure_;
    }
    // Row by row, the first failure kept in failure_.
    bool Put(const void* bytes, size_t count) {
        if (fwrite(bytes, 1, count, file_) != count) {
            (void)Failed("write failed");
            return false;
        }
        put_ += count;
        return true;
    }
    bool PutFrame(const VideoFrame& frame) {
        return ForEachRow(format_, frame,
                          [this](const uint8_t* row, size_t n) { return Put(row, n); });
    }
    // After the header, and after each frame: the bytes up to here are whole.
    void Whole(bool frame) {
        if (frame && !frame_bytes_)
            frame_bytes_ = put_ - whole_;
        whole_ = put_;
    }

private:
    // Closes the file (what its buffer holds may or may not reach it) and
    // truncates it to the whole frames it holds; the text for the message.
    std::string CutAtWholeFrame() {
        const int fd = dup(fileno(file_));
        fclose(file_);
        file_ = nullptr;
        struct stat info;
        std::string told;
        if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            const uint64_t size = std::min(static_cast<uint64_t>(info.st_size), whole_);
            uint64_t frames = 0, keep = 0;
            if (size >= header_) {
                frames = frame_bytes_ ? (size - header_) / frame_bytes_ : 0;
                keep = header_ + frames * frame_bytes_;
            }
            if (ftruncate(fd, static_cast<off_t>(keep)) == 0)
                told = "; the file is cut back to its last whole frame (" + std::to_string(frames) +
                       " frame" + (frames == 1 ? "" : "s") + ", " + std::to_string(keep) +
                       " bytes)";
        }
        if (fd >= 0)
            close(fd);
        return told;
    }

protected:
    std::string path_;
    FILE* standard_output_;
    FILE* file_ = nullptr;
    VideoFormat format_;
    uint64_t put_ = 0;          // bytes handed to the file
    uint64_t whole_ = 0;        // of them, those up to the last whole frame
    uint64_t header_ = 0;       // the header's bytes (y4m)
    uint64_t frame_bytes_ = 0;  // a frame's bytes, from the first one
    Status failure_;            // of Put
};

class YuvWriter : public FileWriter {
public:
    using FileWriter::FileWriter;
    Status Write(const VideoFrame& frame) override {
        if (!PutFrame(frame))
            return failure_;
        Whole(true);
        return {};
    }
};

class Y4mWriter : public FileWriter {
public:
    using FileWriter::FileWriter;
    Status Open(const VideoFormat& format) override {
        ZRDEC_RETURN_IF_ERROR(FileWriter::Open(format));
        std::string header = Y4mHeader(format);
        if (!Put(header.data(), header.size()))
            return failure_;
        header_ = put_;
        Whole(false);
        return {};
    }
    Status Write(const VideoFrame& frame) override {
        static const char kFrame[] = "FRAME\n";
        if (!Put(kFrame, sizeof kFrame - 1) || !PutFrame(frame))
            return failure_;
        Whole(true);
        return {};
    }
};

#if ZRDEC_HAVE_MD5
// libcrypto's digest calls, bound when the first MD5 writer opens.
struct DigestCalls {
    decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
    decltype(&EVP_md5) md5 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) finish = nullptr;
};

// The digest calls of libcrypto, bound on the first call.
Status LoadDigest(const DigestCalls*& loaded) {
#ifdef OPENSSL_SHLIB_VERSION
    static OptionalLibrary library("libcrypto.so." ZRDEC_STRINGIFY(OPENSSL_SHLIB_VERSION));
#else
    static OptionalLibrary library("libcrypto.so." SHLIB_VERSION_NUMBER);
#endif
    static DigestCalls calls;
    static bool bound = false;
    if (!bound) {
        ZRDEC_RETURN_IF_ERROR(library.Open());
        ZRDEC_RETURN_IF_ERROR(library.Bind(calls.ctx_new, "EVP_MD_CTX_new"));
        ZRDEC_RETURN_IF_ERROR(library.Bind(calls.ctx_free, "EVP_MD_CTX_free"));
        ZRDEC_RETURN_IF_ERROR(library.Bind(calls.md5, "EVP_md5"));
        ZRDEC_RETURN_IF_ERROR(library.Bind(calls.init, "EVP_DigestInit_ex"));
        ZRDEC_RETURN_IF_ERROR(library.Bind(calls.update, "EVP_DigestUpdate"));
        ZRDEC_RETURN_IF_ERROR(library.Bind(calls.finish, "EVP_DigestFinal_ex"));
        bound = true;
    }
    loaded = &calls;
    return {};
}

// MD5 of the visible planes of all frames, Y then Cb then Cr per frame, the
// same bytes as the raw writer's file. Printed the way md5sum prints a digest
// of its standard input.
class Md5Writer : public FileWriter {
public:
    using FileWriter::FileWriter;
    ~Md5Writer() override {
        if (context_)
            calls_->ctx_free(context_);
    }

    Status Open(const VideoFormat& format) override {
        format_ = format;
        const Status loaded = LoadDigest(calls_);
        if (!loaded.ok())
            return Status::Error("MD5: " + loaded.what());
        context_ = calls_->ctx_new();
        if (!context_ || calls_->init(context_, calls_->md5(), nullptr) != 1)
            return Status::Error("MD5: libcrypto could not set up a digest");
        return {};
    }
    bool Reformat(const VideoFormat& format) override {
        format_ = format;
        return true;
    }
    Status Write(const VideoFrame& frame) override {
        if (!ForEachRow(format_, frame, [this](const uint8_t* row, size_t n) {
                return calls_->update(context_, row, n) == 1;
            }))
            return Status::Error("MD5: libcrypto could not update the digest");
        return {};
    }
    Status Close() override {
        if (!context_)
            return {};
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (calls_->finish(context_, digest, &length) != 1)
            return Status::Error("MD5: libcrypto could not finish the digest");
        calls_->ctx_free(context_);
        context_ = nullptr;
        static const char kHex[] = "0123456789abcdef";
        for (unsigned int i = 0; i < length; ++i) {
            digest_ += kHex[digest[i] >> 4];
            digest_ += kHex[digest[i] & 15];
        }
        if (path_.empty())
            return {};  // only checked, not written
        std::string line = digest_ + "  -\n";
        ZRDEC_RETURN_IF_ERROR(FileWriter::Open(format_));
        if (!Put(line.data(), line.size()))
            return failure_;
        return FileWriter::Close();
    }
    std::string Digest() const override { return digest_; }

private:
    const DigestCalls* calls_ = nullptr;
    EVP_MD_CTX* context_ = nullptr;
    std::string digest_;
};
#endif

class NullWriter : public FrameWriter {
public:
    Status Open(const VideoFormat&) override { return {}; }
    bool Reformat(const VideoFormat&) override { return true; }
    Status Write(const VideoFrame&) override { return {}; }
    Status Close() override { return {}; }
};

struct MuxerEntry {
    const char* name;
    const char* extension;
    Muxer muxer;
};

// clang-format off
const MuxerEntry kMuxers[] = {
    {"y4m", ".y4m", Muxer::kY4m},
    {"yuv", ".yuv", Muxer::kYuv},
    {"md5", ".md5", Muxer::kMd5},
    {"png", ".png", Muxer::kPng},
    {"null", nullptr, Muxer::kNull},
};
// clang-format on

}  // namespace

void VisibleChromaSize(int chroma_format, int width, int height, int& chroma_width,
                       int& chroma_height) {
    chroma_width = chroma_format == 0 ? width : (width + 1) / 2;
    chroma_height = chroma_format == 0 || chroma_format == 1 ? height : (height + 1) / 2;
}

std::string RateCodeWarning(const SequenceHeader& seq) {
    const unsigned code = seq.info.frame_rate_code;
    if (code >= 1 && code <= 8)
        return "";
    return "frame_rate_code " + std::to_string(code) + " is " +
           (code == 0 ? "forbidden" : "reserved") + "; taking " + std::to_string(kFallbackRate) +
           " frames a second for the output's rate and for times";
}

void SequenceRate(const SequenceHeader& seq, uint32_t& num, uint32_t& den) {
    unsigned code = seq.info.frame_rate_code;
    if (code < 1 || code > 8) {
        num = kFallbackRate;
        den = 1;
        return;
    }
    num = kFrameRates[code][0];
    den = kFrameRates[code][1];
    if (seq.has_extension) {
        num *= seq.ext.frame_rate_extension_n + 1u;
        den *= seq.ext.frame_rate_extension_d + 1u;
    }
    Reduce(num, den);
}

VideoFormat DescribeVideo(const SequenceHeader& seq, const PictureHeader& first, int width,
                          int height, int chroma_format) {
    VideoFormat f;
    f.width = width;
    f.height = height;
    f.chroma_format = chroma_format;
    VisibleChromaSize(chroma_format, width, height, f.chroma_width, f.chroma_height);
    SequenceRate(seq, f.rate_num, f.rate_den);
    if (seq.has_extension && seq.ext.progressive_sequence != 1) {
        if (first.picture_structure == kTopField)
            f.interlace = 't';
        else if (first.picture_structure == kBottomField)
            f.interlace = 'b';
        else
            f.interlace = first.top_field_first ? 't' : 'b';
    }
    PixelAspect(seq, width, height, f.aspect_num, f.aspect_den);
    f.colour = ColourOf(seq);
    return f;
}

std::string Y4mHeader(const VideoFormat& f) {
    const char* chroma = "420mpeg2";
    if (f.chroma_format == 0)
        chroma = "444";
    else if (f.chroma_format == 1)
        chroma = "422";
    else if (f.chroma_format == 2)
        chroma = "420jpeg";
    char line[160];
    snprintf(line, sizeof line, "YUV4MPEG2 W%d H%d F%u:%u I%c A%u:%u C%s\n", f.width, f.height,
             f.rate_num, f.rate_den, f.interlace, f.aspect_num, f.aspect_den, chroma);
    return line;
}

bool MuxerFromName(const std::string& name, Muxer& muxer) {
    for (const MuxerEntry& entry : kMuxers) {
        if (name == entry.name) {
            muxer = entry.muxer;
            return true;
        }
    }
    return false;
}

bool MuxerFromPath(const std::string& path, Muxer& muxer) {
    if (path == "-") {
        muxer = Muxer::kY4m;
        return true;
    }
    if (path == "/dev/null") {
        muxer = Muxer::kNull;
        return true;
    }
    for (const MuxerEntry& entry : kMuxers) {
        if (!entry.extension)
            continue;
        size_t n = strlen(entry.extension);
        if (path.size() > n && strcasecmp(path.c_str() + path.size() - n, entry.extension) == 0) {
            muxer = entry.muxer;
            return true;
        }
    }
    return false;
}

namespace {
// The file the input names: for "-", whatever descriptor 0 is open on (a
// file redirected there, so that "-o a.m1v - < a.m1v" and "-o /dev/stdin -"
// are seen to be the input too).
bool InputStat(const std::string& input, struct stat& s) {
    return input == "-" ? fstat(STDIN_FILENO, &s) == 0 : stat(input.c_str(), &s) == 0;
}
}  // namespace

bool NamesFile(const std::string& path, const std::string& input) {
    struct stat a, b;
    return stat(path.c_str(), &a) == 0 && InputStat(input, b) && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool DescriptorIsFile(int fd, const std::string& input) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && InputStat(input, b) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsStandardOutput(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

bool WritesVideo(Muxer muxer) { return muxer == Muxer::kY4m || muxer == Muxer::kYuv; }

const char* MuxerNames() { return "y4m, yuv, md5, png, null"; }

bool MuxerAvailable(Muxer muxer) {
    if (muxer == Muxer::kPng)
        return HavePngSupport();
    return ZRDEC_HAVE_MD5 || muxer != Muxer::kMd5;
}

std::unique_ptr<FrameWriter> CreateWriter(Muxer muxer, const std::string& path,
                                          FILE* standard_output) {
    switch (muxer) {
    case Muxer::kY4m: return std::make_unique<Y4mWriter>(path, standard_output);
    case Muxer::kYuv: return std::make_unique<YuvWriter>(path, standard_output);
    case Muxer::kMd5:
#if ZRDEC_HAVE_MD5
        return std::make_unique<Md5Writer>(path, standard_output);
#else
        return nullptr;
#endif
    case Muxer::kPng: return CreatePngWriter(path);
    case Muxer::kNull: break;
    }
    return std::make_unique<NullWriter>();
}

}  // namespace zrdec
