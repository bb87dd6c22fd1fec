// SPDX-License-Identifier: BSD-2-Clause
#include "host/input/input.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "host/input/es_reader.h"
#include "host/input/interrupt.h"

#if ZRDEC_HAVE_AVFORMAT
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "host/output/optional_library.h"
#endif

namespace zrdec {

namespace {

// An elementary stream opens with zero bytes and a video start code (one
// cut out of a longer stream may open with a group or a picture).
bool LooksElementary(const uint8_t* p, size_t n) {
    size_t zeros = 0;
    while (zeros < n && p[zeros] == 0)
        ++zeros;
    return zeros >= 2 && zeros + 1 < n && p[zeros] == 1 && p[zeros + 1] < 0xB9;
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
// clang-format off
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
// clang-format on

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
    decltype(&av_seek_frame) seek_frame = nullptr;
    decltype(&avio_alloc_context) io_alloc_context = nullptr;
    decltype(&avio_context_free) io_context_free = nullptr;
};

// libavformat's calls, bound on the first call.
Status LoadAv(const AvCalls*& loaded) {
    static OptionalLibrary util("libavutil.so." ZRDEC_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
    static OptionalLibrary codec("libavcodec.so." ZRDEC_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    static OptionalLibrary format("libavformat.so." ZRDEC_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
    static AvCalls c;
    static bool bound = false;
    if (!bound) {
        for (OptionalLibrary* library : {&util, &codec, &format})
            ZRDEC_RETURN_IF_ERROR(library->Open());
        ZRDEC_RETURN_IF_ERROR(util.Bind(c.log_set_level, "av_log_set_level"));
        ZRDEC_RETURN_IF_ERROR(util.Bind(c.malloc, "av_malloc"));
        ZRDEC_RETURN_IF_ERROR(util.Bind(c.free, "av_free"));
        ZRDEC_RETURN_IF_ERROR(util.Bind(c.freep, "av_freep"));
        ZRDEC_RETURN_IF_ERROR(util.Bind(c.get_media_type_string, "av_get_media_type_string"));
        ZRDEC_RETURN_IF_ERROR(codec.Bind(c.packet_alloc, "av_packet_alloc"));
        ZRDEC_RETURN_IF_ERROR(codec.Bind(c.packet_free, "av_packet_free"));
        ZRDEC_RETURN_IF_ERROR(codec.Bind(c.packet_unref, "av_packet_unref"));
        ZRDEC_RETURN_IF_ERROR(codec.Bind(c.codec_get_name, "avcodec_get_name"));
        ZRDEC_RETURN_IF_ERROR(format.Bind(c.alloc_context, "avformat_alloc_context"));
        ZRDEC_RETURN_IF_ERROR(format.Bind(c.open_input, "avformat_open_input"));
        ZRDEC_RETURN_IF_ERROR(format.Bind(c.close_input, "avformat_close_input"));
        ZRDEC_RETURN_IF_ERROR(format.Bind(c.read_frame, "av_read_frame"));
        ZRDEC_RETURN_IF_ERROR(format.Bind(c.seek_frame, "av_seek_frame"));
        ZRDEC_RETURN_IF_ERROR(format.Bind(c.io_alloc_context, "avio_alloc_context"));
        ZRDEC_RETURN_IF_ERROR(format.Bind(c.io_context_free, "avio_context_free"));
        bound = true;
    }
    loaded = &c;
    return {};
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
        list += (i ? ", " : "") + std::to_string(i) + " " + av.codec_get_name(p->codec_id) + " " +
                (type ? type : "data");
    }
    return list.empty() ? "none" : list;
}

#endif

// Bytes of a file, a pipe or a terminal, read in order. Bytes read while
// Keep is on can be delivered again (Replay): a pipe's first bytes are
// looked at, and offered to the demultiplexer's probe, before it is known
// who reads them.
class FdSource final : public ByteSource {
public:
    FdSource(int fd, bool owned, std::string name) : fd_(fd), owned_(owned), name_(name) {
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            regular_ = true;
            size_ = static_cast<uint64_t>(info.st_size);
        }
    }
    ~FdSource() override {
        if (owned_)
            close(fd_);
    }
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;

    size_t Read(uint8_t* to, size_t n) override {
        if (at_ < kept_.size()) {
            const size_t k = std::min(n, kept_.size() - at_);
            memcpy(to, kept_.data() + at_, k);
            at_ += k;
            position_ += k;
            return k;
        }
        if (!keep_) {
            kept_.clear();
            at_ = 0;
        }
        const size_t got = ReadFd(to, n);
        if (keep_) {
            kept_.insert(kept_.end(), to, to + got);
            at_ = kept_.size();
        }
        position_ += got;
        return got;
    }

    bool Rewind() override { return Seek(0, SEEK_SET) == 0; }
    bool CanRewind() const override { return regular_; }

    // A regular file's offset, for the demultiplexer; -1 on a pipe.
    int64_t Seek(int64_t offset, int whence) {
        if (!regular_)
            return -1;
        off_t at = lseek(fd_, static_cast<off_t>(offset), whence);
        if (at < 0)
            return -1;
        kept_.clear();
        at_ = 0;
        position_ = static_cast<uint64_t>(at);
        return at;
    }

    // Up to `n` of the first bytes, leaving them to be read again.
    size_t Head(uint8_t* to, size_t n) {
        if (regular_) {
            ssize_t got = pread(fd_, to, n, 0);
            return got > 0 ? static_cast<size_t>(got) : 0;
        }
        Keep();
        size_t got = 0, part;
        while (got < n && (part = Read(to + got, n - got)) > 0)
            got += part;
        Replay();
        Forget();
        return got;
    }

    // From here on, delivered bytes are kept for Replay, until Forget.
    void Keep() {
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<ptrdiff_t>(at_));
        mark_ = position_;
        at_ = 0;
        keep_ = true;
    }
    void Replay() {
        at_ = 0;
        position_ = mark_;
    }
    void Forget() { keep_ = false; }

    bool regular() const { return regular_; }
    int fd() const { return fd_; }
    uint64_t InputPosition() const override { return position_; }
    uint64_t InputSize() const override { return regular_ ? size_ : 0; }
    std::string warning() const override {
        return read_error_.ok() ? "" : read_error_.Message(name_);
    }
    // The first read error, in the input's bytes.
    const Status& read_error() const { return read_error_; }

private:
    size_t ReadFd(uint8_t* to, size_t n) {
        // A pipe without data yet is waited on in steps, so that a stop
        // request is heard (the handler restarts a plain read); a request
        // ends the input as its end would.
        if (!regular_ && !WaitForData())
            return 0;
        for (;;) {
            ssize_t got = read(fd_, to, n);
            if (got >= 0)
                return static_cast<size_t>(got);
            if (errno == EINTR)
                continue;
            if (read_error_.ok())
                read_error_ =
                    Status::AtByte(position_, std::string("read error: ") + strerror(errno) +
                                                  "; decoding what was read before it");
            return 0;
        }
    }

    bool WaitForData() {
        for (;;) {
            if (InterruptSignal())
                return false;
            struct pollfd wait = {fd_, POLLIN, 0};
            const int r = poll(&wait, 1, kStopPollMs);
            if (r > 0 || (r < 0 && errno != EINTR))
                return true;  // data, an end or an error: read tells which
        }
    }
    // How long a wait for data may leave a stop request unheard.
    static constexpr int kStopPollMs = 100;

    int fd_;
    bool owned_;
    std::string name_;
    bool regular_ = false;
    uint64_t size_ = 0;
    uint64_t position_ = 0;  // bytes delivered
    std::vector<uint8_t> kept_;
    size_t at_ = 0;  // next byte of kept_ to deliver
    bool keep_ = false;
    uint64_t mark_ = 0;  // position_ at Keep
    Status read_error_;
};

#if ZRDEC_HAVE_AVFORMAT

int ReadInput(void* opaque, uint8_t* buffer, int size) {
    size_t got = static_cast<FdSource*>(opaque)->Read(buffer, static_cast<size_t>(size));
    return got ? static_cast<int>(got) : AVERROR_EOF;
}

int64_t SeekInput(void* opaque, int64_t offset, int whence) {
    FdSource* in = static_cast<FdSource*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return in->regular() ? static_cast<int64_t>(in->InputSize()) : -1;
    return in->Seek(offset, whence);
}

void ListContainerStreams(const AvCalls& av, const AVFormatContext* ctx, ElementaryInput& input) {
    input.format_name = ctx->iformat->name;
    input.streams.clear();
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

// The chosen video stream of a container, as libavformat demultiplexes it,
// packet by packet: only the packet being handed on is held.
class DemuxSource final : public ByteSource, public StreamLister {
public:
    DemuxSource(const AvCalls& av, std::unique_ptr<FdSource> input, std::string name)
        : av_(av), input_(std::move(input)), name_(std::move(name)) {}
    ~DemuxSource() override { Close(); }
    DemuxSource(const DemuxSource&) = delete;
    DemuxSource& operator=(const DemuxSource&) = delete;

    // `found`: a container whose video stream was found (else the input is
    // no container). A failure is a container without the stream asked
    // for, or no memory for the demultiplexer.
    Status Open(const StreamChoice& choice, ElementaryInput& input, bool& found);
    // The input back, after Open found no container.
    std::unique_ptr<FdSource> TakeInput() {
        Close();
        return std::move(input_);
    }

    size_t Read(uint8_t* to, size_t n) override;
    bool Rewind() override;
    bool CanRewind() const override { return input_->CanRewind(); }
    bool PictureTime(uint64_t begin, uint64_t picture, double& seconds) override;
    bool SeekTime(double seconds) override;
    bool CanSeekTime() const override { return input_->CanRewind(); }
    bool PacketPosition(uint64_t at, uint64_t& position) const override;
    bool SeekPosition(uint64_t position) override;
    void Restart();
    uint64_t InputPosition() const override { return input_->InputPosition(); }
    uint64_t InputSize() const override { return input_->InputSize(); }
    std::string warning() const override;
    void ListStreams(ElementaryInput& input) const override {
        if (ctx_)
            ListContainerStreams(av_, ctx_, input);
    }

private:
    Status OpenFormat(bool& opened);
    void Close();
    bool Matches(unsigned index) const;
    Status Choose();
    bool NextPacket();
    void NoteTime();
    void NotePosition();

    const AvCalls& av_;
    std::unique_ptr<FdSource> input_;
    std::string name_;
    StreamChoice choice_;
    AVFormatContext* ctx_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVPacket* packet_ = nullptr;
    int packet_at_ = 0;  // bytes of packet_ handed on
    int chosen_ = -1;
    bool ended_ = false;
    bool read_error_ = false;
    uint64_t delivered_ = 0;
    std::string container_;
    // The presentation times of the packets delivered lately: the stream
    // bytes each one holds, its time in seconds, and whether a picture
    // starting in it took the time already.
    struct PacketTime {
        uint64_t begin, end;
        double seconds;
        bool taken;
    };
    std::deque<PacketTime> times_;
    // The file positions of the packets delivered lately (those that have one).
    struct PacketAt {
        uint64_t begin, end, position;
    };
    std::deque<PacketAt> positions_;
};

// `opened`: libavformat knows the format.
Status DemuxSource::OpenFormat(bool& opened) {
    opened = false;
    constexpr int kBufferSize = 1 << 16;
    ctx_ = av_.alloc_context();
    packet_ = packet_ ? packet_ : av_.packet_alloc();
    uint8_t* buffer = static_cast<uint8_t*>(av_.malloc(kBufferSize));
    if (ctx_ && buffer)
        io_ = av_.io_alloc_context(buffer, kBufferSize, 0, input_.get(), ReadInput, nullptr,
                                   input_->regular() ? SeekInput : nullptr);
    if (!ctx_ || !packet_ || !io_) {
        if (!io_)
            av_.free(buffer);
        return Status::Error("out of memory for the demultiplexer");
    }
    // Packets as the container holds them: no parsing into frames, which
    // would take codec code; the reader finds the start codes itself.
    ctx_->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_CUSTOM_IO;
    ctx_->pb = io_;
    packet_at_ = 0;
    ended_ = false;
    opened = av_.open_input(&ctx_, nullptr, nullptr, nullptr) >= 0;  // frees ctx_ on failure
    return {};
}

void DemuxSource::Close() {
    if (packet_)
        av_.packet_free(&packet_);
    av_.close_input(&ctx_);
    if (io_) {
        av_.freep(&io_->buffer);
        av_.io_context_free(&io_);
    }
}

bool DemuxSource::Matches(unsigned index) const {
    const AVStream* st = ctx_->streams[index];
    if (choice_.pid >= 0)
        return st->id == choice_.pid;
    if (choice_.stream >= 0)
        return static_cast<int>(index) == choice_.stream;
    return IsMpegVideo(st->codecpar);
}

// The stream asked for: among those the container's header lists, in its
// order; else the first whose packet arrives (containers that announce
// their streams as they come).
Status DemuxSource::Choose() {
    for (unsigned i = 0; i < ctx_->nb_streams && chosen_ < 0; ++i)
        if (Matches(i))
            chosen_ = static_cast<int>(i);
    while (chosen_ < 0) {
        int got = av_.read_frame(ctx_, packet_);
        if (got < 0)
            break;
        const int index = packet_->stream_index;
        if (index >= 0 && static_cast<unsigned>(index) < ctx_->nb_streams && Matches(index)) {
            chosen_ = index;
            NoteTime();  // the stream's first packet, delivered first
        } else {
            av_.packet_unref(packet_);
        }
    }
    const std::string streams = " (streams: " + StreamList(av_, ctx_) + ")";
    if (chosen_ < 0)
        return Status::Error(
            container_ +
            (choice_.pid >= 0      ? " has no stream with PID " + std::to_string(choice_.pid)
             : choice_.stream >= 0 ? " has no stream " + std::to_string(choice_.stream)
                                   : std::string(" with no MPEG-1/2 video stream")) +
            streams);
    const AVCodecParameters* p = ctx_->streams[chosen_]->codecpar;
    if (!IsMpegVideo(p))
        return Status::Error("stream " + std::to_string(chosen_) + " of this " + container_ +
                             " is " + av_.codec_get_name(p->codec_id) + ", not MPEG-1/2 video" +
                             streams);
    return {};
}

Status DemuxSource::Open(const StreamChoice& choice, ElementaryInput& input, bool& found) {
    found = false;
    choice_ = choice;
    av_.log_set_level(AV_LOG_QUIET);  // our own one-line messages instead
    bool opened = false;
    ZRDEC_RETURN_IF_ERROR(OpenFormat(opened));
    if (!opened)
        return {};
    const char* name = ctx_->iformat->name;
    if (!strcmp(name, "mpegvideo") || !strcmp(name, "mpeg1video") || !strcmp(name, "mpeg2video"))
        return {};
    const char* long_name = ctx_->iformat->long_name;
    container_ = long_name ? long_name : name;
    if (choice.pid >= 0 && strcmp(name, "mpegts") != 0)
        return Status::Error("--pid picks a stream of a transport stream; this is a " + container_);
    ZRDEC_RETURN_IF_ERROR(Choose());
    input.container = container_;
    input.stream_index = chosen_;
    input.lister = this;
    ListStreams(input);
    found = true;
    return {};
}

bool DemuxSource::NextPacket() {
    av_.packet_unref(packet_);
    packet_at_ = 0;
    while (!ended_) {
        int got = av_.read_frame(ctx_, packet_);
        if (got < 0) {
            read_error_ = got != AVERROR_EOF;
            ended_ = true;
            break;
        }
        if (packet_->stream_index == chosen_ && packet_->size > 0) {
            NoteTime();
            NotePosition();
            return true;
        }
        av_.packet_unref(packet_);
    }
    return false;
}

size_t DemuxSource::Read(uint8_t* to, size_t n) {
    if (!ctx_)
        return 0;
    if (packet_at_ >= packet_->size && !NextPacket())
        return 0;
    const size_t k = std::min(n, static_cast<size_t>(packet_->size - packet_at_));
    memcpy(to, packet_->data + packet_at_, k);
    packet_at_ += static_cast<int>(k);
    delivered_ += k;
    return k;
}

void DemuxSource::NoteTime() {
    // Enough for the pictures of the window the reader holds.
    constexpr size_t kKept = 512;
    if (packet_->pts == AV_NOPTS_VALUE)
        return;
    const AVRational base = ctx_->streams[chosen_]->time_base;
    if (base.den == 0)
        return;
    if (times_.size() == kKept)
        times_.pop_front();
    times_.push_back({delivered_, delivered_ + static_cast<uint64_t>(packet_->size),
                      static_cast<double>(packet_->pts) * base.num / base.den, false});
}

void DemuxSource::NotePosition() {
    constexpr size_t kKept = 512;  // as the times
    if (packet_->pos < 0)
        return;
    if (positions_.size() == kKept)
        positions_.pop_front();
    positions_.push_back({delivered_, delivered_ + static_cast<uint64_t>(packet_->size),
                          static_cast<uint64_t>(packet_->pos)});
}

bool DemuxSource::PacketPosition(uint64_t at, uint64_t& position) const {
    for (auto p = positions_.rbegin(); p != positions_.rend() && p->end > at; ++p)
        if (p->begin <= at) {
            position = p->position;
            return true;
        }
    return false;
}

// After a seek: the packet held and what was learnt of the packets before
// it belong to the old place.
void DemuxSource::Restart() {
    av_.packet_unref(packet_);
    packet_at_ = 0;
    ended_ = false;
    read_error_ = false;
    times_.clear();
    positions_.clear();
}

bool DemuxSource::SeekPosition(uint64_t position) {
    if (!ctx_ || chosen_ < 0 || !input_->CanRewind() ||
        position > static_cast<uint64_t>(INT64_MAX) ||
        av_.seek_frame(ctx_, chosen_, static_cast<int64_t>(position), AVSEEK_FLAG_BYTE) < 0)
        return false;
    Restart();
    return true;
}

// A PES packet's time belongs to the first picture whose start code begins
// in it (ISO/IEC 13818-1 2.4.3.7); some multiplexers put it instead in the
// packet where the headers before that picture begin. Either packet's time,
// not taken yet, goes to the picture (the headers' first); pictures are
// asked for in order.
bool DemuxSource::PictureTime(uint64_t begin, uint64_t picture, double& seconds) {
    while (!times_.empty() && times_.front().end <= begin)
        times_.pop_front();
    for (uint64_t at : {begin, picture}) {
        for (PacketTime& t : times_) {
            if (t.begin > at)
                break;
            if (at < t.end) {
                if (t.taken)
                    break;
                t.taken = true;
                seconds = t.seconds;
                return true;
            }
        }
    }
    return false;
}

bool DemuxSource::SeekTime(double seconds) {
    if (!ctx_ || chosen_ < 0)
        return false;
    const AVRational base = ctx_->streams[chosen_]->time_base;
    if (base.num <= 0 || base.den <= 0)
        return false;
    const int64_t at = static_cast<int64_t>(seconds * base.den / base.num);
    if (av_.seek_frame(ctx_, chosen_, at, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    Restart();
    return true;
}

// The container opened again from its first byte; its streams come in the
// same order, so the chosen index stands.
bool DemuxSource::Rewind() {
    Close();
    bool opened = false;
    if (!input_->Rewind() || !OpenFormat(opened).ok() || !opened)
        return false;
    delivered_ = 0;
    read_error_ = false;
    times_.clear();
    positions_.clear();
    return true;
}

std::string DemuxSource::warning() const {
    if (!read_error_)
        return input_->warning();
    return name_ + ": the " + container_ + " could not be read to its end; decoding the " +
           std::to_string(delivered_) + " video bytes read before that";
}
#endif

// A pipe's bytes copied into an unlinked temporary file, which can be read
// twice: its descriptor in `copy`.
Status Spool(int fd, const std::string& name, int& copy) {
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/zrdec-XXXXXX";
    int out = mkstemp(&path[0]);
    if (out < 0)
        return Status::Error("cannot make a temporary file in " + path +
                             " to read it twice: " + strerror(errno));
    unlink(path.c_str());
    FdSource in(fd, false, name);
    std::vector<uint8_t> chunk(size_t{1} << 20);
    size_t got;
    while ((got = in.Read(chunk.data(), chunk.size())) > 0) {
        if (write(out, chunk.data(), got) != static_cast<ssize_t>(got)) {
            const Status failed =
                Status::Error("cannot copy it into " + path + ": " + strerror(errno));
            close(out);
            return failed;
        }
    }
    if (!in.read_error().ok() || lseek(out, 0, SEEK_SET) != 0) {
        close(out);
        return in.read_error().ok() ? Status::Error("cannot read back " + path) : in.read_error();
    }
    copy = out;
    return {};
}

Status NotVideo(const uint8_t* head, size_t n) {
    return Status::AtByte(0, "not an MPEG video elementary stream or a container holding one: it "
                             "looks like " +
                                 DescribeBytes(head, n));
}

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
    snprintf(hex, sizeof hex, "bytes %02X %02X %02X %02X", p[0], n > 1 ? p[1] : 0, n > 2 ? p[2] : 0,
             n > 3 ? p[3] : 0);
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

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }

Status OpenInput(const std::string& path, const StreamChoice& choice, bool two_passes,
                 ElementaryInput& input) {
    input = ElementaryInput{};
    input.name = InputName(path);
    const std::string& name = input.name;
    const bool standard_input = path == "-";
    int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Status::AtByte(0, std::string("cannot open: ") + strerror(errno));
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        return Status::AtByte(0, "cannot read: it is a folder");
    }
    bool owned = !standard_input;
    // A second pass (the contact sheet's count) needs the bytes again: a pipe
    // is copied to a temporary file first.
    if (two_passes && !S_ISREG(info.st_mode)) {
        int copy = -1;
        const Status spooled = Spool(fd, name, copy);
        if (owned)
            close(fd);
        ZRDEC_RETURN_IF_ERROR(spooled);
        fd = copy;
        owned = true;
    }
    auto file = std::make_unique<FdSource>(fd, owned, name);
    input.file_size = file->InputSize();
    uint8_t head[4096];
    const size_t head_size = file->Head(head, sizeof head);
    if (CannotHoldVideo(head, head_size))
        return NotVideo(head, head_size);
    const std::string kind = SniffContainer(head, head_size);
    if (!kind.empty() || !LooksElementary(head, head_size)) {
#if ZRDEC_HAVE_AVFORMAT
        const AvCalls* av = nullptr;
        const Status loaded = LoadAv(av);
        if (!loaded.ok())
            return Status::AtByte(0, "reading containers: " + loaded.what());
        // A pipe's bytes that the probe reads are kept, in case it is no
        // container after all; a regular file just seeks back.
        FdSource* raw = file.get();
        if (!raw->regular())
            raw->Keep();
        auto demux = std::make_unique<DemuxSource>(*av, std::move(file), name);
        bool found = false;
        ZRDEC_RETURN_IF_ERROR(demux->Open(choice, input, found));
        raw->Forget();
        if (found) {
            input.bytes = StreamWindow(std::move(demux));
            return {};
        }
        file = demux->TakeInput();
        if (file->regular())
            file->Rewind();
        else
            file->Replay();
#else
        (void)choice;
        if (!kind.empty())
            return Status::AtByte(0, "an " + kind + "; " + kMissingLibrary);
#endif
    }
    (void)kMissingLibrary;
    if (file->regular() && input.bytes.Map(file->fd()))
        return {};  // the mapping outlives the descriptor
    input.bytes = StreamWindow(std::move(file));
    return {};
}

}  // namespace zrdec
