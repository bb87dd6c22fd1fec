// SPDX-License-Identifier: BSD-2-Clause
// The bytes of a video elementary stream as the reader sees them: a window
// that slides over the stream, so that memory does not grow with the input.
// The whole stream may be in memory (a buffer the caller made), a read-only
// mapping of a file (pages behind the reader are given back), or bytes
// pulled on demand from a source: a pipe, or libavformat's demultiplexer.
#ifndef ZRDEC_STREAM_WINDOW_H
#define ZRDEC_STREAM_WINDOW_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace zrdec {

// Stream bytes delivered in order.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `n` bytes into `to`: the count, 0 at the end of the input (also
    // after a read error, which warning() then describes).
    virtual size_t Read(uint8_t* to, size_t n) = 0;
    // Back to the first byte, for a second pass; false when the input
    // cannot be read again.
    virtual bool Rewind() { return false; }
    // Whether Rewind can work (a file, not a pipe), before reading on.
    virtual bool CanRewind() const { return false; }
    // Containers that carry presentation times. PictureTime: the time, in
    // seconds, of the picture whose start code is at stream byte `picture`
    // and whose headers begin at `begin` (the same, or a sequence or group
    // header before it), when a packet holding either byte gives a time for
    // it; asked for every picture in order.
    // SeekTime: moves the input to a packet at or before presentation time
    // `seconds` of the stream; the bytes delivered next continue the stream
    // offsets. False when the container gives no times or cannot seek.
    virtual bool PictureTime(uint64_t /*begin*/, uint64_t /*picture*/, double& /*seconds*/) {
        return false;
    }
    virtual bool SeekTime(double /*seconds*/) { return false; }
    virtual bool CanSeekTime() const { return false; }
    // Containers whose packets have byte positions in the file.
    // PacketPosition: the position of the packet that holds stream byte
    // `at`, among the packets delivered lately. SeekPosition: moves the
    // input to the packet at file byte `position` (one PacketPosition gave);
    // the bytes delivered next continue the stream offsets.
    virtual bool PacketPosition(uint64_t /*at*/, uint64_t& /*position*/) const { return false; }
    virtual bool SeekPosition(uint64_t /*position*/) { return false; }
    // Bytes of the input consumed so far and its size (0 when unknown, as
    // on a pipe): the progress through a container or a pipe.
    virtual uint64_t InputPosition() const = 0;
    virtual uint64_t InputSize() const { return 0; }
    // Why the input ended before its end; empty when it did not.
    virtual std::string warning() const { return ""; }
};

class StreamWindow {
public:
    StreamWindow() = default;
    // The whole stream, in memory.
    explicit StreamWindow(std::vector<uint8_t> bytes);
    // Bytes pulled from `source` as the reader asks for them.
    explicit StreamWindow(std::unique_ptr<ByteSource> source);
    StreamWindow(StreamWindow&& other) noexcept { *this = std::move(other); }
    StreamWindow& operator=(StreamWindow&& other) noexcept;
    StreamWindow(const StreamWindow&) = delete;
    StreamWindow& operator=(const StreamWindow&) = delete;
    ~StreamWindow();

    // Maps the regular, non-empty file open on `fd` (which the caller
    // keeps); false (errno set) when it cannot.
    bool Map(int fd);
    // A mapped file that shrank while it was read: the window offset from
    // which its bytes are gone (they read as zeros), else SIZE_MAX.
    size_t GoneFrom() const;

    // The window: bytes base() .. base() + size() of the stream.
    const uint8_t* data() const { return map_ ? map_ : bytes_.data() + front_; }
    size_t size() const { return map_ ? map_size_ : fill_ - front_; }
    uint64_t base() const { return base_; }
    // No byte follows the window.
    bool complete() const { return !source_ || ended_; }

    // Reads more bytes onto the end of the window; false when none came
    // (the window is complete then). Window offsets stay valid; pointers
    // into the window do not.
    bool Grow();
    // Bytes before window offset `keep` will not be read again: the window
    // may drop them. Returns how many it dropped (window offsets move down
    // by that many); pointers into the rest stay valid until Grow. A whole
    // stream in memory keeps every byte; a mapping stays whole and gives
    // back the pages behind `keep`.
    size_t Release(size_t keep);
    // Back to the stream's first byte; false when the source cannot.
    bool Rewind();
    bool CanRewind() const { return map_ || !source_ || source_->CanRewind(); }
    // See ByteSource. After SeekTime the window is empty; it goes on from
    // where the source was moved to, at the offset where it stood.
    bool PictureTime(uint64_t begin, uint64_t picture, double& seconds) const {
        return source_ && source_->PictureTime(begin, picture, seconds);
    }
    bool SeekTime(double seconds);
    bool CanSeekTime() const { return source_ && source_->CanSeekTime(); }
    bool PacketPosition(uint64_t at, uint64_t& position) const {
        return source_ && source_->PacketPosition(at, position);
    }
    // As SeekTime, to a packet's file position.
    bool SeekPosition(uint64_t position);

    // Progress through the input: a source's own count, else `read_to`
    // (the reader's position in the stream); the input's size, 0 unknown.
    uint64_t InputPosition(uint64_t read_to) const;
    uint64_t InputSize() const;
    std::string warning() const { return source_ ? source_->warning() : ""; }

private:
    void Unmap();

    std::vector<uint8_t> bytes_;  // memory: the window is front_ .. fill_
    size_t front_ = 0;
    size_t fill_ = 0;
    std::unique_ptr<ByteSource> source_;
    bool ended_ = false;
    const uint8_t* map_ = nullptr;
    size_t map_size_ = 0;
    size_t map_released_ = 0;  // the mapping's pages before this were given back
    int map_watch_ = -1;       // the mapping's slot among the watched ranges
    uint64_t base_ = 0;
};

}  // namespace zrdec

#endif  // ZRDEC_STREAM_WINDOW_H
