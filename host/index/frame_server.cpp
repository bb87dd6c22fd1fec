// SPDX-License-Identifier: BSD-2-Clause
#include "host/index/frame_server.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "host/decode/decode_loop.h"
#include "host/input/es_reader.h"
#include "host/output/output.h"

namespace zrdec {

namespace {

// Kept whatever the budget says: the frame just asked for, and the others
// that the same picture showed.
constexpr size_t kLeastKept = 8;
constexpr uint64_t kNoFrame = ~uint64_t(0);

// An elementary stream file read from a restart point: the bytes of the
// sequence header in force, then the stream from the restart point's group
// (or from after that sequence header) to its end.
class RangeSource final : public ByteSource {
public:
    struct Range {
        uint64_t begin, end;
    };
    RangeSource(int fd, std::vector<Range> ranges) : fd_(fd), ranges_(std::move(ranges)) {
        Rewind();
    }
    ~RangeSource() override { close(fd_); }
    RangeSource(const RangeSource&) = delete;
    RangeSource& operator=(const RangeSource&) = delete;

    size_t Read(uint8_t* to, size_t n) override {
        while (range_ < ranges_.size() && at_ >= ranges_[range_].end)
            if (++range_ < ranges_.size())
                at_ = ranges_[range_].begin;
        if (range_ == ranges_.size())
            return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, ranges_[range_].end - at_));
        for (;;) {
            const ssize_t got = pread(fd_, to, n, static_cast<off_t>(at_));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got < 0)
                    warning_ = std::string("read failed: ") + strerror(errno);
                range_ = ranges_.size();
                return 0;
            }
            at_ += static_cast<uint64_t>(got);
            done_ += static_cast<uint64_t>(got);
            return static_cast<size_t>(got);
        }
    }
    bool Rewind() override {
        range_ = 0;
        at_ = ranges_.empty() ? 0 : ranges_[0].begin;
        done_ = 0;
        return true;
    }
    bool CanRewind() const override { return true; }
    uint64_t InputPosition() const override { return done_; }
    std::string warning() const override { return warning_; }

private:
    int fd_;
    std::vector<Range> ranges_;
    size_t range_ = 0;
    uint64_t at_ = 0;
    uint64_t done_ = 0;
    std::string warning_;
};

}  // namespace

struct FrameServer::Session {
    ~Session() {
        loop.reset();
        weaver.reset();
        reader.reset();
        if (decoder)
            decoder->Release();
    }
    IZrMpegKernelDecoder* decoder = nullptr;
    std::unique_ptr<EsReader> reader;
    std::unique_ptr<FieldWeaver> weaver;
    std::unique_ptr<DecodeLoop> loop;
    uint32_t base = 0;          // the picture number of the loop's first picture
    uint32_t decode_from = 0;   // pictures before this one are only parsed
    uint32_t next_picture = 0;  // the number of the next picture read
    bool anchored = false;      // the number of the next frame is known
    uint64_t next_frame = 0;
    bool ended = false;
    bool broken = false;  // its frames did not match the index
    // Entered by time: the picture found there is not known until its time
    // is read; every picture's time is asked for, in order, and checked.
    bool timed = false;
    bool by_position = false;  // entered at a packet's position, not a time
    uint32_t sought = 0;       // the restart point moved to
    bool identified = true;
    bool after_sequence = false;  // since the last sequence header, no picture
    uint64_t sequence_offset = 0;
};

namespace {

// Presentation times of the same packet read twice are the same; this much
// apart they are of different pictures.
constexpr double kSameTime = 1e-6;
// A container is moved to this long before a restart point's time: a seek
// to the time itself can land past the packet that holds its sequence
// header. The decode then starts at the restart point found first.
constexpr double kSeekLeadSeconds = 0.1;

}  // namespace

FrameServer::FrameServer(ModuleLoader& loader, FrameIndex index, Pulldown mode)
    : loader_(loader), index_(std::move(index)), mode_(mode) {
    first_frame_.assign(index_.pictures.size(), kNoFrame);
    const std::vector<IndexFrame>& shown = frames();
    for (uint64_t n = shown.size(); n-- > 0;)
        first_frame_[shown[n].picture] = n;
    coded_needs_.assign(index_.pictures.size(), 0);
    for (const IndexFrame& f : index_.coded)
        coded_needs_[f.picture] = f.needs_from;
}

FrameServer::~FrameServer() = default;

Status FrameServer::Open(const std::string& path, const StreamChoice& choice) {
    path_ = path;
    choice_ = choice;
    ElementaryInput input;
    const Status opened = OpenInput(path, choice, false, input);
    if (!opened.ok())
        return Status::Error(opened.Message(input.name));
    name_ = input.name;
    elementary_ = input.container.empty() && input.file_size > 0;
    timed_ = !elementary_ && input.bytes.CanSeekTime();
    for (uint32_t p = 0; timed_ && p < index_.pictures.size(); ++p) {
        const IndexPicture& picture = index_.pictures[p];
        if ((picture.flags & IndexPicture::kRestart) && (picture.flags & IndexPicture::kTime) &&
            index_.sequences[picture.sequence].first_picture == p)
            restart_at_time_.emplace(picture.seconds, p);
    }
    return {};
}

const ServedFrame* FrameServer::Kept(uint64_t number) {
    const auto at = kept_at_.find(number);
    if (at == kept_at_.end())
        return nullptr;
    kept_.splice(kept_.begin(), kept_, at->second);
    return &*at->second;
}

void FrameServer::Keep(uint64_t number, const DisplayFrame& shown) {
    if (kept_at_.count(number))
        return;
    const PlaneGeometry& g = *shown.geometry;
    ServedFrame frame;
    frame.number = number;
    frame.chroma_format = g.chroma_format;
    frame.width[0] = g.width;
    frame.height[0] = g.height;
    VisibleChromaSize(g.chroma_format, g.width, g.height, frame.width[1], frame.height[1]);
    frame.width[2] = frame.width[1];
    frame.height[2] = frame.height[1];
    size_t bytes = 0;
    for (int p = 0; p < 3; ++p)
        bytes += static_cast<size_t>(frame.width[p]) * static_cast<size_t>(frame.height[p]);
    frame.bytes.resize(bytes);
    uint8_t* to = frame.bytes.data();
    for (int p = 0; p < 3; ++p) {
        const size_t row = static_cast<size_t>(frame.width[p]);
        for (int y = 0; y < frame.height[p]; ++y, to += row)
            memcpy(to, shown.frame.plane[p] + static_cast<size_t>(y) * shown.frame.stride[p], row);
    }
    kept_bytes_ += bytes;
    kept_.push_front(std::move(frame));
    kept_at_[number] = kept_.begin();
    while (kept_bytes_ > cache_bytes_ && kept_.size() > kLeastKept) {
        kept_bytes_ -= kept_.back().bytes.size();
        kept_at_.erase(kept_.back().number);
        kept_.pop_back();
    }
}

bool FrameServer::RestartFor(uint32_t needs, uint32_t& picture) const {
    if (!elementary_ && !timed_)
        return false;
    const bool display = mode_ == Pulldown::kDisplay;
    uint32_t below = needs;
    while (RestartBefore(index_, below, display, picture) && picture > 0) {
        const IndexPicture& p = index_.pictures[picture];
        const bool enterable =
            elementary_ || ((p.flags & (IndexPicture::kTime | IndexPicture::kPacket)) &&
                            index_.sequences[p.sequence].first_picture == picture);
        if (enterable && !refused_restarts_.count(picture))
            return true;
        below = picture - 1;
    }
    return false;
}

uint64_t FrameServer::UnitBegin(const EsUnit& unit) const {
    const Session& s = *session_;
    uint64_t begin = s.after_sequence ? s.sequence_offset : unit.offset;
    if (unit.has_group && unit.group_offset < begin)
        begin = unit.group_offset;
    return begin;
}

bool FrameServer::Identify(const EsUnit& unit) {
    Session& s = *session_;
    const uint64_t begin = UnitBegin(unit);
    if (s.by_position) {
        // The first picture after the move is the point's when its headers
        // begin in the packet moved to.
        uint64_t packet = 0;
        if (!s.after_sequence || !s.reader->PacketPosition(begin, packet) ||
            packet != index_.pictures[s.sought].packet || s.sought > s.decode_from ||
            s.loop->counts().pictures != 0)
            return false;
        s.base = s.sought;
        s.next_picture = s.base;
        s.identified = true;
        return true;
    }
    double seconds = 0;
    if (!s.reader->PictureTime(unit, begin, seconds))
        return false;
    const auto at = restart_at_time_.lower_bound(seconds - kSameTime);
    if (at == restart_at_time_.end() || at->first > seconds + kSameTime ||
        at->second > s.decode_from || s.loop->counts().pictures != 0 ||
        refused_restarts_.count(at->second))
        return false;
    s.base = at->second;
    s.next_picture = s.base;
    s.identified = true;
    return true;
}

Status FrameServer::StartSession(uint64_t number, bool from_start) {
    session_.reset();
    const uint32_t needs = frames()[number].needs_from;
    uint32_t restart = 0;
    const bool restarting = !from_start && RestartFor(needs, restart);
    auto s = std::make_unique<Session>();
    const Status created = loader_.CreateDecoder(s->decoder);
    if (!created.ok())
        return Status::Error(created.Message(loader_.path()));
    if (restarting && elementary_) {
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return Status::Error(path_ + ": " + strerror(errno));
        const off_t size = lseek(fd, 0, SEEK_END);
        uint64_t header = 0, header_bytes = 0, resume = 0;
        index_.RestartBytes(restart, header, header_bytes, resume);
        const uint64_t end = size > 0 ? static_cast<uint64_t>(size) : 0;
        std::vector<RangeSource::Range> ranges = {{header, std::min(header + header_bytes, end)},
                                                  {std::min(resume, end), end}};
        s->reader = std::make_unique<EsReader>(
            name_, StreamWindow(std::make_unique<RangeSource>(fd, std::move(ranges))));
        s->base = restart;
    } else {
        ElementaryInput input;
        const Status opened = OpenInput(path_, choice_, false, input);
        if (!opened.ok())
            return Status::Error(opened.Message(input.name));
        s->reader = std::make_unique<EsReader>(input.name, std::move(input.bytes));
        // Entered at the restart point's time, the reader goes on from the
        // next sequence header (which the time of its first picture names);
        // when it cannot seek, it reads from the start.
        const IndexPicture& point = index_.pictures[restart];
        if (restarting && (point.flags & IndexPicture::kTime) &&
            s->reader->SeekTime(point.seconds - kSeekLeadSeconds)) {
            s->timed = true;
            s->identified = false;
            ++counts_.sessions_by_time;
        } else if (restarting && !(point.flags & IndexPicture::kTime) &&
                   (point.flags & IndexPicture::kPacket) && s->reader->SeekPosition(point.packet)) {
            // No time to go by: the packet where its sequence header begins.
            s->timed = true;
            s->by_position = true;
            s->sought = restart;
            s->identified = false;
            ++counts_.sessions_by_position;
        } else {
            s->anchored = true;
            ++counts_.sessions_from_start;
        }
    }
    ++counts_.sessions;
    s->next_picture = s->base;
    s->decode_from = needs;
    Session* live = s.get();
    s->weaver = std::make_unique<FieldWeaver>(mode_, true, [this, live](const DisplayFrame& shown) {
        const std::vector<IndexFrame>& table = frames();
        const uint64_t picture = uint64_t{shown.picture} + live->base;
        if (!live->anchored) {
            // The first frame of a decode from a restart point.
            if (picture >= first_frame_.size() || first_frame_[picture] == kNoFrame) {
                live->broken = true;
                return false;
            }
            live->next_frame = first_frame_[picture];
            live->anchored = true;
        }
        const uint64_t n = live->next_frame++;
        if (n >= table.size() || table[n].picture != picture ||
            table[n].first_field != shown.first_field ||
            table[n].starts_coded_frame != uint8_t(shown.starts_coded_frame)) {
            live->broken = true;
            return false;
        }
        if (table[n].needs_from >= live->decode_from)
            Keep(n, shown);
        return true;
    });
    FieldWeaver* weaver = s->weaver.get();
    // A decode from a restart point hands the decoder the B pictures that
    // follow the I picture but are shown before it, as the whole decode
    // does (the matrices a picture loads stay in the decoder), and drops
    // their frames: they need pictures before the restart point.
    s->loop =
        std::make_unique<DecodeLoop>(s->decoder, [this, live, weaver](const DisplayFrame& coded) {
            const uint64_t picture = uint64_t{coded.picture} + live->base;
            if (picture < coded_needs_.size() && coded_needs_[picture] < live->base)
                return true;
            return weaver->Frame(coded);
        });
    s->loop->set_keep_broken_b(index_.keep_broken_b || (restarting && (elementary_ || s->timed)));
    session_ = std::move(s);
    return {};
}

Status FrameServer::RunUntil(uint64_t number) {
    Session& s = *session_;
    EsUnit unit;
    while (!kept_at_.count(number) && !s.ended && !s.broken) {
        const int got = s.reader->Next(unit);
        if (got != 1) {
            if (s.timed && !s.identified) {
                s.broken = true;  // no sequence header after the point moved to
                break;
            }
            if (got < 0)
                return Status::Error(s.reader->error().Message(name_));
            s.loop->Finish();
            s.weaver->Finish();
            s.ended = true;
            break;
        }
        if (unit.kind == EsUnit::kSequence) {
            const Status taken = s.loop->Sequence(unit);
            if (!taken.ok())
                return Status::Error(taken.Message(name_));
            s.after_sequence = true;
            s.sequence_offset = unit.offset;
            continue;
        }
        if (s.timed && !s.identified) {
            if (!Identify(unit)) {
                s.broken = true;
                break;
            }
        } else if (s.timed) {
            // Every picture's time (entered by position: its packet's
            // position), when both have one, is the index's.
            const uint64_t begin = UnitBegin(unit);
            const uint32_t at = s.base + s.loop->counts().pictures;
            double seconds = 0;
            uint64_t packet = 0;
            if (at >= index_.pictures.size() ||
                (!s.by_position && s.reader->PictureTime(unit, begin, seconds) &&
                 (index_.pictures[at].flags & IndexPicture::kTime) &&
                 fabs(seconds - index_.pictures[at].seconds) > kSameTime) ||
                (s.by_position && s.reader->PacketPosition(begin, packet) &&
                 (index_.pictures[at].flags & IndexPicture::kPacket) &&
                 packet != index_.pictures[at].packet)) {
                s.broken = true;
                break;
            }
        }
        s.after_sequence = false;
        const uint32_t picture = s.base + s.loop->counts().pictures;
        // A picture before those the frame needs is decoded all the same
        // when it loads quantiser matrices: the pictures after it use them.
        const bool decode = picture >= s.decode_from || LoadsQuantMatrices(unit.data, unit.length);
        ++(decode ? counts_.pictures_decoded : counts_.pictures_parsed);
        s.loop->Picture(unit, decode);
        s.next_picture = s.base + s.loop->counts().pictures;
        if (!s.loop->error().ok())
            return Status::Error(s.loop->error().Message(name_));
    }
    return {};
}

Status FrameServer::Frame(uint64_t number, const ServedFrame*& frame) {
    frame = nullptr;
    const std::vector<IndexFrame>& table = frames();
    if (number >= table.size())
        return Status::Error("frame " + std::to_string(number) + " is past the last frame (the " +
                             "stream has " + std::to_string(table.size()) + ")");
    if ((frame = Kept(number))) {
        ++counts_.cache_hits;
        return {};
    }
    const uint32_t needs = table[number].needs_from;
    Session* s = session_.get();
    bool go_on = s && !s->ended && !s->broken && s->anchored && s->next_frame <= number &&
                 needs >= s->decode_from;
    uint32_t restart = 0;
    // A restart point past what the decode has read skips the bytes between.
    if (go_on && RestartFor(needs, restart) && restart > s->next_picture)
        go_on = false;
    if (go_on) {
        // The pictures between that the frame does not need are only parsed.
        if (needs >= s->next_picture)
            s->decode_from = needs;
    } else {
        ZRDEC_RETURN_IF_ERROR(StartSession(number));
    }
    // Decodes from restart points tried for this frame; after a few whose
    // frames did not match, it is decoded from the start.
    int refused = 0;
    for (;;) {
        ZRDEC_RETURN_IF_ERROR(RunUntil(number));
        if ((frame = Kept(number)))
            return {};
        if (!session_->broken || (session_->base == 0 && !session_->timed))
            return Status::Error(name_ + ": frame " + std::to_string(number) +
                                 " is not where the index has it (the index does not " +
                                 "describe this decode)");
        ++counts_.restart_refused;
        // The frames after this restart point are not those of the whole
        // decode: never again. A container's seek that went to no restart
        // point the index has before the frame says nothing of the point.
        // A move to a packet's position that does not find the point there
        // says the point cannot be entered so.
        if (session_->identified)
            refused_restarts_.insert(session_->base);
        else if (session_->by_position)
            refused_restarts_.insert(session_->sought);
        const bool from_start =
            (session_->timed && !session_->identified && !session_->by_position) || ++refused >= 3;
        ZRDEC_RETURN_IF_ERROR(StartSession(number, from_start));
    }
}

}  // namespace zrdec
