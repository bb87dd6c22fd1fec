#include "host/input.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "host/es_reader.h"

#if ZRDEC_HAVE_AVFORMAT
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "host/optional_library.h"
#endif

namespace zrdec {

namespace {

// An elementary stream opens with zero bytes and a sequence header start code.
bool LooksElementary(const uint8_t* p, size_t n) {
    size_t zeros = 0;
    while (zeros < n && p[zeros] == 0)
        ++zeros;
    return zeros >= 2 && zeros + 1 < n && p[zeros] == 1;
}

bool StartsWith(const uint8_t* p, size_t n, const char* text, size_t length) {
    return n >= length && memcmp(p, text, length) == 0;
}

bool TransportSync(const uint8_t* p, size_t n, size_t first, size_t packet) {
    int seen = 0;
    for (size_t at = first; at < n && seen < 4; at += packet, ++seen)
        if (p[at] != 0x47)
            return false;
    return seen >= 2;
}

// File signatures for messages; `container` files may carry MPEG video.
struct Magic {
    const char* magic;
    size_t length;
    const char* what;
    bool container;
};
const Magic kMagic[] = {
    {"\x89PNG", 4, "a PNG image", false},
    {"\xFF\xD8\xFF", 3, "a JPEG image", false},
    {"GIF8", 4, "a GIF image", false},
    {"YUV4MPEG2", 9, "YUV4MPEG2 video (already decoded)", false},
    {"RIFF", 4, "a RIFF file (AVI or WAV)", true},
    {"\x1A\x45\xDF\xA3", 4, "a Matroska or WebM file", true},
    {"PK\x03\x04", 4, "a ZIP archive", false},
    {"\x1F\x8B", 2, "gzip-compressed data", false},
    {"\x7F" "ELF", 4, "an executable (ELF)", false},
    {"ID3", 3, "MP3 audio", false},
    {"OggS", 4, "an Ogg file", true},
    {"%PDF", 4, "a PDF document", false},
};

// Files of a kind that holds no MPEG video go no further than their name.
bool CannotHoldVideo(const uint8_t* p, size_t n) {
    for (const Magic& m : kMagic)
        if (StartsWith(p, n, m.magic, m.length))
            return !m.container;
    return n == 0;
}

const char kMissingLibrary[] =
    "this zrdec was built without container support; install libavformat-dev "
    "(FFmpeg's demultiplexer library) and rebuild, or demultiplex the video first";

#if ZRDEC_HAVE_AVFORMAT
// The demultiplexer's calls, bound the first time a container is opened.
struct AvCalls {
    decltype(&av_log_set_level) log_set_level = nullptr;
    decltype(&av_malloc) malloc = nullptr;
    decltype(&av_free) free = nullptr;
    decltype(&av_freep) freep = nullptr;
    decltype(&av_get_media_type_string) get_media_type_string = nullptr;
    decltype(&av_packet_alloc) packet_alloc = nullptr;
    decltype(&av_packet_free) packet_free = nullptr;
    decltype(&av_packet_unref) packet_unref = nullptr;
    decltype(&avcodec_get_name) codec_get_name = nullptr;
    decltype(&avformat_alloc_context) alloc_context = nullptr;
    decltype(&avformat_open_input) open_input = nullptr;
    decltype(&avformat_close_input) close_input = nullptr;
    decltype(&av_read_frame) read_frame = nullptr;
    decltype(&avio_alloc_context) io_alloc_context = nullptr;
    decltype(&avio_context_free) io_context_free = nullptr;
};

const AvCalls* LoadAv(std::string& error) {
    static OptionalLibrary util("libavutil.so." ZRDEC_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
    static OptionalLibrary codec("libavcodec.so." ZRDEC_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    static OptionalLibrary format("libavformat.so." ZRDEC_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
    static AvCalls c;
    static bool bound = false;
    if (!bound) {
        if (!util.Open(error) || !codec.Open(error) || !format.Open(error) ||
            !util.Bind(c.log_set_level, "av_log_set_level", error) ||
            !util.Bind(c.malloc, "av_malloc", error) || !util.Bind(c.free, "av_free", error) ||
            !util.Bind(c.freep, "av_freep", error) ||
            !util.Bind(c.get_media_type_string, "av_get_media_type_string", error) ||
            !codec.Bind(c.packet_alloc, "av_packet_alloc", error) ||
            !codec.Bind(c.packet_free, "av_packet_free", error) ||
            !codec.Bind(c.packet_unref, "av_packet_unref", error) ||
            !codec.Bind(c.codec_get_name, "avcodec_get_name", error) ||
            !format.Bind(c.alloc_context, "avformat_alloc_context", error) ||
            !format.Bind(c.open_input, "avformat_open_input", error) ||
            !format.Bind(c.close_input, "avformat_close_input", error) ||
            !format.Bind(c.read_frame, "av_read_frame", error) ||
            !format.Bind(c.io_alloc_context, "avio_alloc_context", error) ||
            !format.Bind(c.io_context_free, "avio_context_free", error))
            return nullptr;
        bound = true;
    }
    return &c;
}

bool IsMpegVideo(const AVCodecParameters* p) {
    return p->codec_type == AVMEDIA_TYPE_VIDEO &&
           (p->codec_id == AV_CODEC_ID_MPEG1VIDEO || p->codec_id == AV_CODEC_ID_MPEG2VIDEO);
}

std::string StreamList(const AvCalls& av, const AVFormatContext* ctx) {
    std::string list;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* p = ctx->streams[i]->codecpar;
        const char* type = av.get_media_type_string(p->codec_type);
        list += (i ? ", " : "") + std::to_string(i) + " " + av.codec_get_name(p->codec_id) +
                " " + (type ? type : "data");
    }
    return list.empty() ? "none" : list;
}

void ListStreams(const AvCalls& av, const AVFormatContext* ctx, ElementaryInput& input) {
    input.format_name = ctx->iformat->name;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        const char* type = av.get_media_type_string(s->codecpar->codec_type);
        ContainerStream stream;
        stream.index = static_cast<int>(i);
        stream.id = s->id;
        stream.codec_name = av.codec_get_name(s->codecpar->codec_id);
        stream.codec_type = type ? type : "data";
        for (unsigned p = 0; p < ctx->nb_programs; ++p) {
            const AVProgram* program = ctx->programs[p];
            for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
                if (program->stream_index[k] == i)
                    stream.programs.push_back(program->id);
        }
        input.streams.push_back(std::move(stream));
    }
}

// Bytes already in memory (read from a pipe) as the demultiplexer's input.
struct MemoryInput {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

int ReadMemory(void* opaque, uint8_t* buffer, int size) {
    MemoryInput* in = static_cast<MemoryInput*>(opaque);
    size_t left = in->bytes->size() - in->at;
    if (left == 0)
        return AVERROR_EOF;
    size_t n = std::min(left, static_cast<size_t>(size));
    memcpy(buffer, in->bytes->data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

struct FormatContext {
    explicit FormatContext(const AvCalls& calls) : av(calls) {}
    const AvCalls& av;
    AVFormatContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVIOContext* io = nullptr;  // ours when reading from memory
    MemoryInput memory{nullptr};
    ~FormatContext() {
        av.packet_free(&packet);
        av.close_input(&ctx);
        if (io) {
            av.freep(&io->buffer);
            av.io_context_free(&io);
        }
    }
};

int Demultiplex(const std::string& path, int stream, const std::vector<uint8_t>* memory,
                ElementaryInput& input, std::string& error) {
    const AvCalls* calls = LoadAv(error);
    if (!calls) {
        error = path + ": byte 0: reading containers: " + error;
        return -1;
    }
    const AvCalls& av = *calls;
    av.log_set_level(AV_LOG_QUIET);  // our own one-line messages instead
    FormatContext f(av);
    f.ctx = av.alloc_context();
    f.packet = av.packet_alloc();
    if (!f.ctx || !f.packet) {
        error = path + ": out of memory for the demultiplexer";
        return -1;
    }
    // Packets as the container holds them: no parsing into frames, which
    // would take codec code; the decoder finds the start codes itself.
    f.ctx->flags |= AVFMT_FLAG_NOPARSE;
    if (memory) {
        constexpr int kBufferSize = 1 << 16;
        uint8_t* buffer = static_cast<uint8_t*>(av.malloc(kBufferSize));
        f.memory.bytes = memory;
        f.io = buffer ? av.io_alloc_context(buffer, kBufferSize, 0, &f.memory, ReadMemory,
                                            nullptr, nullptr)
                      : nullptr;
        if (!f.io) {
            av.free(buffer);
            error = path + ": out of memory for the demultiplexer";
            return -1;
        }
        f.ctx->pb = f.io;
        f.ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    if (av.open_input(&f.ctx, memory ? nullptr : path.c_str(), nullptr, nullptr) < 0)
        return 0;  // freed f.ctx on failure
    const char* name = f.ctx->iformat->name;
    if (!strcmp(name, "mpegvideo") || !strcmp(name, "mpeg1video") ||
        !strcmp(name, "mpeg2video"))
        return 0;
    const char* long_name = f.ctx->iformat->long_name;
    input.container = long_name ? long_name : name;
    int chosen = -1;
    bool read_error = false;
    std::vector<uint8_t> video;
    for (;;) {
        int got = av.read_frame(f.ctx, f.packet);
        if (got < 0) {
            read_error = got != AVERROR_EOF;
            break;
        }
        const int index = f.packet->stream_index;
        if (chosen < 0 && index >= 0 && static_cast<unsigned>(index) < f.ctx->nb_streams) {
            const AVCodecParameters* p = f.ctx->streams[index]->codecpar;
            if (stream < 0 ? IsMpegVideo(p) : index == stream) {
                if (!IsMpegVideo(p)) {
                    error = path + ": stream " + std::to_string(stream) + " of this " +
                            input.container + " is " + av.codec_get_name(p->codec_id) +
                            ", not MPEG-1/2 video (streams: " + StreamList(av, f.ctx) + ")";
                    return -1;
                }
                chosen = index;
            }
        }
        if (index == chosen && f.packet->size > 0)
            video.insert(video.end(), f.packet->data, f.packet->data + f.packet->size);
        av.packet_unref(f.packet);
    }
    ListStreams(av, f.ctx, input);
    if (chosen < 0) {
        error = path + ": " + input.container +
                (stream < 0 ? std::string(" with no MPEG-1/2 video stream")
                            : " has no stream " + std::to_string(stream)) +
                " (streams: " + StreamList(av, f.ctx) + ")";
        return -1;
    }
    if (read_error)
        input.warning = path + ": the " + input.container + " could not be read to its end; "
                        "decoding the " + std::to_string(video.size()) +
                        " video bytes read before that";
    input.stream_index = chosen;
    input.bytes = StreamBytes(std::move(video));
    return 1;
}
#endif

}  // namespace

bool HaveContainerSupport() { return ZRDEC_HAVE_AVFORMAT != 0; }

std::string DescribeBytes(const uint8_t* p, size_t n) {
    if (n == 0)
        return "an empty file";
    for (const Magic& m : kMagic)
        if (StartsWith(p, n, m.magic, m.length))
            return m.what;
    if (n >= 8 && !memcmp(p + 4, "ftyp", 4))
        return "an MP4 or QuickTime file";
    std::string kind = SniffContainer(p, n);
    if (!kind.empty())
        return "an " + kind;
    size_t printable = 0, looked = n < 512 ? n : 512;
    for (size_t i = 0; i < looked; ++i)
        printable += isprint(p[i]) || p[i] == '\n' || p[i] == '\r' || p[i] == '\t';
    if (printable == looked)
        return "text";
    char hex[40];
    snprintf(hex, sizeof hex, "bytes %02X %02X %02X %02X", p[0], n > 1 ? p[1] : 0,
             n > 2 ? p[2] : 0, n > 3 ? p[3] : 0);
    return hex;
}

std::string SniffContainer(const uint8_t* p, size_t n) {
    if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA)
        return "MPEG program stream";
    if (TransportSync(p, n, 0, 188))
        return "MPEG transport stream";
    if (TransportSync(p, n, 4, 192))
        return "MPEG transport stream with 192-byte packets";
    return "";
}

bool ReadElementaryInput(const std::string& path, int stream, ElementaryInput& input,
                         std::string& error) {
    input = ElementaryInput{};
    uint8_t head[1024];
    size_t head_size = 0;
    struct stat info;
    const bool found = stat(path.c_str(), &info) == 0;
    if (found && S_ISDIR(info.st_mode)) {
        error = path + ": byte 0: cannot read: it is a folder";
        return false;
    }
    // A pipe or device is read whole, once; a regular file is looked at
    // first and then mapped or demultiplexed.
    const bool regular = found && S_ISREG(info.st_mode);
    std::vector<uint8_t> whole;
    if (!regular) {
        if (!EsReader::ReadFile(path, whole, error))
            return false;
        head_size = std::min(whole.size(), sizeof head);
        if (head_size)
            memcpy(head, whole.data(), head_size);
    } else {
        FILE* file = fopen(path.c_str(), "rb");
        if (!file) {
            error = path + ": byte 0: cannot open: " + strerror(errno);
            return false;
        }
        head_size = fread(head, 1, sizeof head, file);
        bool failed = ferror(file) != 0;
        int saved = errno;
        fclose(file);
        if (failed) {
            error = path + ": byte 0: read error: " + strerror(saved);
            return false;
        }
    }
    if (CannotHoldVideo(head, head_size)) {
        error = path + ": byte 0: not an MPEG video elementary stream or a container holding "
                "one: it looks like " + DescribeBytes(head, head_size);
        return false;
    }
    if (!regular && !LooksElementary(head, head_size)) {
#if ZRDEC_HAVE_AVFORMAT
        int got = Demultiplex(path, stream, &whole, input, error);
        if (got < 0)
            return false;
        if (got > 0) {
            input.file_size = whole.size();
            return true;
        }
        error = path + ": byte 0: not an MPEG video elementary stream or a container holding "
                "one: it looks like " + DescribeBytes(head, head_size);
#else
        std::string kind = SniffContainer(head, head_size);
        error = path + ": byte 0: " +
                (kind.empty() ? "not an MPEG video elementary stream: expected a start code "
                                "(00 00 01); it looks like " + DescribeBytes(head, head_size)
                              : "an " + kind + "; " + kMissingLibrary);
#endif
        return false;
    }
    if (regular && (!LooksElementary(head, head_size) || SniffContainer(head, head_size).size())) {
#if ZRDEC_HAVE_AVFORMAT
        int got = Demultiplex(path, stream, nullptr, input, error);
        if (got < 0)
            return false;
        if (got > 0) {
            FILE* file = fopen(path.c_str(), "rb");
            if (file && fseek(file, 0, SEEK_END) == 0)
                input.file_size = static_cast<uint64_t>(ftell(file));
            if (file)
                fclose(file);
            return true;
        }
        if (!LooksElementary(head, head_size)) {
            input.container.clear();
            error = path + ": byte 0: not an MPEG video elementary stream or a container "
                    "holding one: it looks like " + DescribeBytes(head, head_size);
            return false;
        }
#else
        std::string kind = SniffContainer(head, head_size);
        if (!kind.empty()) {
            error = path + ": byte 0: an " + kind + "; " + kMissingLibrary;
            return false;
        }
        if (!LooksElementary(head, head_size)) {
            error = path + ": byte 0: not an MPEG video elementary stream: expected a start "
                    "code (00 00 01); it looks like " + DescribeBytes(head, head_size);
            return false;
        }
#endif
    }
    (void)kMissingLibrary;
    (void)stream;
    if (!regular) {
        input.bytes = StreamBytes(std::move(whole));
    } else if (!input.bytes.Map(path)) {
        std::vector<uint8_t> bytes;
        if (!EsReader::ReadFile(path, bytes, error))
            return false;
        input.bytes = StreamBytes(std::move(bytes));
    }
    input.file_size = input.bytes.size();
    return true;
}

}  // namespace zrdec
