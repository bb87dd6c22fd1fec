// SPDX-License-Identifier: BSD-2-Clause
#include "host/input/es_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <utility>

#include "common/mpeg_codes.h"
#include "common/start_code_search.h"
#include "host/input/header_bits.h"
#include "host/input/interrupt.h"

namespace zrdec {

namespace {

// The first start code at or after byte `from`, as the decoder's reader
// finds it: `length` when there is none.
size_t StartCodeFrom(const uint8_t* data, size_t length, size_t from) {
    for (size_t i = from; i + 4 <= length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
    return length;
}

}  // namespace

bool LoadsQuantMatrices(const uint8_t* data, size_t length) {
    HeaderBits bits(data, length);
    bits.Get(32 + 10);  // picture_start_code, temporal_reference
    const uint32_t type = bits.Get(3);
    bits.Get(16);  // vbv_delay
    if (type == kPictureP || type == kPictureB)
        bits.Get(4);
    if (type == kPictureB)
        bits.Get(4);
    while (!bits.overrun && bits.Get(1))  // extra_bit_picture
        bits.Get(8);
    if (bits.overrun)
        return false;
    const size_t coding = StartCodeFrom(data, length, (bits.position() + 7) / 8);
    const size_t after = coding + (32 + 34 + 7) / 8;
    const size_t next = StartCodeFrom(data, length, after);
    return next + 4 < length && data[next + 3] == 0xB5 && (data[next + 4] >> 4) == 3;
}

namespace {

std::string Hex2(unsigned value) {
    char text[8];
    snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// The window holds this many bytes after a unit (when the stream has them):
// enough for any header that starts there, and for the look ahead to the
// next picture's header and coding extension.
constexpr size_t kLookahead = 4096;
// A unit that runs on this far without a picture, group, sequence header or
// sequence end start code is cut here (damage; no picture is this large).
constexpr size_t kMaxUnitBytes = size_t{64} << 20;

bool EndsUnit(uint8_t code) {
    return code == kPictureStartCode || code == kGroupStartCode || code == kSequenceHeaderCode ||
           code == kSequenceEndCode;
}

// The best version of the start code search that the processor has (the
// module's kernel table makes the same choice), picked on first use.
using StartCodeSearchFn = int64_t (*)(const uint8_t* data, int64_t length);

StartCodeSearchFn ChooseStartCodeSearch() {
#if defined(ZR_START_CODE_SEARCH_X86)
    if (__builtin_cpu_supports("avx2"))
        return FindStartCodePrefix_avx2;
    if (__builtin_cpu_supports("sse2"))
        return FindStartCodePrefix_sse2;
#endif
    return FindStartCodePrefix_c;
}

StartCodeSearchFn BestStartCodeSearch() {
    static const StartCodeSearchFn search = ChooseStartCodeSearch();
    return search;
}

// The next start code at or after `from` that ends a unit, or `n`.
size_t FindUnitEnd(const uint8_t* b, size_t n, size_t from) {
    size_t at = FindStartCode(b, n, from);
    while (at < n && !EndsUnit(b[at + 3]))
        at = FindStartCode(b, n, at + 4);
    return at;
}

}  // namespace

size_t FindStartCode(const uint8_t* data, size_t n, size_t from) {
    // A prefix at j whose code byte is inside the data lies in the bytes
    // before the last one: the search of the module's kernels over [from,
    // n - 1).
    if (from >= n || n - from < 4)
        return n;
    const int64_t j = BestStartCodeSearch()(data + from, int64_t(n - 1 - from));
    return j < 0 ? n : from + size_t(j);
}

EsReader::EsReader(std::string name, std::vector<uint8_t> bytes)
    : name_(std::move(name)), bytes_(std::move(bytes)) {}

EsReader::EsReader(std::string name, StreamWindow bytes)
    : name_(std::move(name)), bytes_(std::move(bytes)) {}

Status EsReader::ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return Status::AtByte(0, std::string("cannot open: ") + strerror(errno));
    bytes.clear();
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    bool failed = ferror(file) != 0;
    int saved = errno;
    fclose(file);
    if (failed)
        return Status::AtByte(bytes.size(), std::string("read error: ") + strerror(saved));
    return {};
}

bool EsReader::Rewind() {
    if (!bytes_.Rewind())
        return false;
    Restart();
    sought_ = false;
    return true;
}

bool EsReader::SeekTime(double seconds) {
    if (!bytes_.SeekTime(seconds))
        return false;
    Restart();
    sought_ = true;
    return true;
}

bool EsReader::SeekPosition(uint64_t position) {
    if (!bytes_.SeekPosition(position))
        return false;
    Restart();
    sought_ = true;
    return true;
}

// The state of a reader that has read nothing, at the window's start.
void EsReader::Restart() {
    error_ = Status();
    warning_.clear();
    damaged_ = 0;
    first_damage_ = Status();
    have_sequence_ = false;
    pos_ = 0;
    finished_ = false;
    seen_code_ = false;
    leading_skip_ = 0;
    skipping_ = false;
    skipped_bytes_ = 0;
    mpeg2_ = false;
    have_group_ = false;
    group_ = GroupHeader{};
}

// A header cut short by the end of the file ends the stream with a warning;
// every other fault is damage.
int EsReader::FailOrEnd(const Status& fault) {
    if (fault.what().find(kTruncated) == std::string::npos)
        return Damaged(fault);
    warning_ = Status::AtByte(bytes_.base() + fault.offset(), fault.what()).Message(name_);
    pos_ = bytes_.size();
    finished_ = true;
    return 0;
}

// A picture that runs to the end of the file should reach its last
// macroblock row; when its slices stop short the file was cut. Only MPEG-2
// says so by the rows its slices start in: an MPEG-1 slice may run on over
// several rows (FFmpeg's threaded encoder writes such slices), so where its
// last slice starts says nothing of where the picture ends.
void EsReader::CheckLastPicture(size_t at, const PictureHeader& pic, int last_row) {
    if (!mpeg2_)
        return;
    // Above 2800 lines slice rows carry an extension this check does not read.
    if (height_ <= 0 || height_ > 2800)
        return;
    int rows = (height_ + 15) / 16;
    if (pic.picture_structure != kFramePicture)
        rows = (height_ + 31) / 32;
    else if (!progressive_)
        rows = 2 * ((height_ + 31) / 32);
    if (last_row < rows)
        warning_ = Status::AtByte(bytes_.base() + at,
                                  "the file ends inside the last picture: its slices stop at "
                                  "macroblock row " +
                                      std::to_string(last_row) + " of " + std::to_string(rows))
                       .Message(name_);
}

// A header that cannot be right: the unit is skipped (a picture with its
// slices, a sequence header with its extensions) and reading goes on at the
// next start code. Before the first good sequence header this is part of
// the leading bytes skipped; after it, it is counted.
int EsReader::Damaged(const Status& fault) {
    if (have_sequence_ && damaged_++ == 0)
        first_damage_ = Status::AtByte(bytes_.base() + fault.offset(), fault.what());
    pos_ = fault.offset() + 4;
    return kSkipped;
}

std::string EsReader::damage() const {
    if (damaged_ == 0)
        return "";
    return name_ + ": " + std::to_string(damaged_) + " damaged header" +
           (damaged_ == 1 ? "" : "s") + " skipped with what follows it (the first at " +
           first_damage_.Message() + ")";
}

int EsReader::Fail(uint64_t offset, const std::string& what) {
    error_ = Status::AtByte(offset, what);
    pos_ = bytes_.size();
    finished_ = true;
    return -1;
}

// The bytes before pos_ are done with (the unit handed on before has been
// decoded): the window may move past them.
void EsReader::Slide() { pos_ -= bytes_.Release(pos_); }

// The next start code at or after pos_, reading on as needed; the window
// size when the stream has none left. Bytes passed on the way, which hold no
// start code, leave the window.
size_t EsReader::NextStartCode() {
    for (;;) {
        const size_t n = bytes_.size();
        const size_t at = FindStartCode(bytes_.data(), n, pos_);
        // A stop request ends the scan as the stream's end would.
        if (at < n || bytes_.complete() || InterruptSignal())
            return at;
        // No start code begins before the last three bytes.
        if (n >= pos_ + 3)
            pos_ = n - 3;
        Slide();
        bytes_.Grow();
    }
}

// Reads on until the window holds the unit whose start code is at `at` (up
// to the next unit's start code) and kLookahead bytes after it, or the rest
// of the stream. Headers are then parsed as from the whole stream.
void EsReader::HoldUnit(size_t at) {
    size_t scan = at + 4;
    while (!bytes_.complete() && !InterruptSignal()) {
        const size_t n = bytes_.size();
        const size_t end = FindUnitEnd(bytes_.data(), n, std::min(scan, n));
        if (end < n ? n - end >= kLookahead : n - at > kMaxUnitBytes)
            return;
        scan = end < n ? end : std::max(scan, n >= 3 ? n - 3 : 0);
        bytes_.Grow();
    }
}

int EsReader::NoSequenceHeader() {
    if (size() == 0)
        return Fail(0, "empty file, expected a sequence header (00 00 01 B3)");
    if (!seen_code_)
        return Fail(0, "not an MPEG video elementary stream: no start code (00 00 01) in its " +
                           std::to_string(size()) + " bytes");
    if (first_code_ >= 0xB9)
        return Fail(first_code_at_, "system stream start code 00 00 01 " + Hex2(first_code_) +
                                        ", expected a video sequence header (00 00 01 B3); "
                                        "demultiplex the video first");
    if (!refused_sequence_.empty())
        return Fail(first_code_at_, "no usable sequence header in the stream; the first one, at " +
                                        refused_sequence_);
    // clang-format off
    return Fail(first_code_at_, "no sequence header (00 00 01 B3) in the stream; its first "
                                "start code is 00 00 01 " + Hex2(first_code_));
    // clang-format on
}

int EsReader::EndOfStream() {
    if (bytes_.GoneFrom() != SIZE_MAX)
        return Shrank();
    pos_ = bytes_.size();
    finished_ = true;
    if (!have_sequence_)
        return NoSequenceHeader();
    if (skipping_)
        skipped_bytes_ += size() - skip_from_;
    skipping_ = false;
    return 0;
}

size_t EsReader::UnitEnd(const EsUnit& unit) const {
    if (unit.kind == EsUnit::kPicture)
        return static_cast<size_t>(unit.data - bytes_.data()) + unit.length;
    return pos_;  // a sequence header: its extensions and user data were read up to here
}

int EsReader::Shrank() {
    const uint64_t gone = bytes_.base() + bytes_.GoneFrom();
    warning_ = Status::AtByte(gone, "the file shrank while it was read (another program truncated "
                                    "it); decoding stopped before the bytes it lost")
                   .Message(name_);
    pos_ = bytes_.size();
    finished_ = true;
    return 0;
}

int EsReader::Next(EsUnit& unit) {
    if (finished_)
        return 0;
    for (;;) {
        Slide();
        const size_t at = NextStartCode();
        if (at >= bytes_.size())
            return EndOfStream();
        const uint8_t code = bytes_.data()[at + 3];
        if (code == kSequenceHeaderCode || code == kPictureStartCode || code == kGroupStartCode)
            HoldUnit(at);
        const uint8_t* b = bytes_.data();
        const size_t n = bytes_.size();
        const bool first = !have_sequence_;
        if (first && !seen_code_) {
            seen_code_ = true;
            first_code_at_ = bytes_.base() + at;
            first_code_ = code;
        }
        int got = -2;
        if (code == kSequenceHeaderCode)
            got = ReadSequence(at, unit);
        else if (code == kPictureStartCode && !first)
            got = ReadPicture(at, unit);
        if (got == kSkipped && !first && !skipping_) {
            skipping_ = true;
            skip_from_ = bytes_.base() + at;
        }
        if (got == kSkipped)
            continue;
        if (got == 1 && first)
            leading_skip_ = bytes_.base() + at;
        if (got == 1 && skipping_) {
            skipped_bytes_ += bytes_.base() + at - skip_from_;
            skipping_ = false;
        }
        // A unit that reaches bytes a shrinking file no longer has (they
        // read as zeros) is not handed on: the stream ends before it.
        if (got == 1 && bytes_.GoneFrom() < UnitEnd(unit))
            return Shrank();
        if (got != -2)
            return got;
        // A group of pictures header goes with the picture after it. One
        // that the end of the file cuts short has no picture after it and
        // is left out. Sequence end, user data and extensions outside a
        // picture carry nothing the host needs; before the first sequence
        // header nothing does.
        if (code == kGroupStartCode && !first) {
            have_group_ = ParseGroupHeader(b + at + 4, n - at - 4, group_).ok();
            if (have_group_)
                ReadGroupUserData(b, n, at, group_);
            group_offset_ = bytes_.base() + at;
        }
        pos_ = at + 4;
    }
}

bool EsReader::PeekPicture(PictureHeader& pic) const {
    if (!have_sequence_ || finished_)
        return false;
    const uint8_t* b = bytes_.data();
    const size_t n = bytes_.size();
    // A group of pictures header (and its user data) may stand before the
    // picture; a sequence header or a run of other codes ends the look.
    size_t at = pos_;
    for (int codes = 0;; ++codes) {
        at = FindStartCode(b, n, at);
        if (at >= n || codes == 4 || b[at + 3] == kSequenceHeaderCode)
            return false;
        if (b[at + 3] == kPictureStartCode)
            break;
        at += 4;
    }
    pic = PictureHeader{};
    if (!ParsePictureHeader(b + at + 4, n - at - 4, pic).ok())
        return false;
    if (mpeg2_) {
        size_t end = FindStartCode(b, n, std::min(n, at + 4 + pic.header_bytes));
        if (end >= n || b[end + 3] != kExtensionStartCode || n - end - 4 == 0 ||
            (b[end + 4] >> 4) != 8 ||
            !ParsePictureCodingExtension(b + end + 4, n - end - 4, pic).ok())
            return false;
    }
    return true;
}

Status ReadSequenceUnit(const uint8_t* b, size_t n, size_t at, SequenceHeader& seq, size_t& end) {
    seq = SequenceHeader{};
    const Status header = ParseSequenceHeader(b + at + 4, n - at - 4, seq.info);
    if (!header.ok())
        return Status::AtByte(at, header.what());
    // Extensions and user data that follow the header, up to the next GOP,
    // picture or sequence header.
    size_t next = FindStartCode(b, n, at + 4);
    while (next < n && (b[next + 3] == kExtensionStartCode || b[next + 3] == kUserDataStartCode)) {
        if (b[next + 3] == kExtensionStartCode) {
            const uint8_t* p = b + next + 4;
            size_t left = n - next - 4;
            int id = left ? p[0] >> 4 : 0;
            Status extension;
            if (id == 1 && !seq.has_extension) {
                extension = ParseSequenceExtension(p, left, seq.ext);
                seq.has_extension = extension.ok();
            } else if (id == 2) {
                extension = ParseSequenceDisplayExtension(p, left, seq);
            }
            if (!extension.ok())
                return Status::AtByte(next, extension.what());
        }
        next = FindStartCode(b, n, next + 4);
    }
    end = next;
    return {};
}

int EsReader::ReadSequence(size_t at, EsUnit& unit) {
    const uint8_t* b = bytes_.data();
    size_t n = bytes_.size();
    unit = EsUnit{};
    unit.kind = EsUnit::kSequence;
    unit.offset = bytes_.base() + at;
    size_t next = n;
    const Status read = ReadSequenceUnit(b, n, at, unit.sequence, next);
    if (!read.ok()) {
        if (!have_sequence_ && refused_sequence_.empty())
            refused_sequence_ =
                Status::AtByte(bytes_.base() + read.offset(), read.what()).Message();
        return FailOrEnd(read);
    }
    mpeg2_ = unit.sequence.has_extension;
    have_sequence_ = true;
    const SequenceHeader& seq = unit.sequence;
    height_ = (seq.info.vertical_size_value & 0xFFF) |
              (mpeg2_ ? seq.ext.vertical_size_extension << 12 : 0);
    progressive_ = !mpeg2_ || seq.ext.progressive_sequence;
    pos_ = next;
    return 1;
}

void ReadGroupUserData(const uint8_t* b, size_t n, size_t at, GroupHeader& group) {
    for (size_t u = FindStartCode(b, n, at + 4); u < n && b[u + 3] == kUserDataStartCode;) {
        const size_t next = FindStartCode(b, n, u + 4);
        ParseGroupUserData(b + u + 4, next - u - 4, group);
        u = next;
    }
}

Status ReadPictureUnit(const uint8_t* b, size_t n, size_t at, bool mpeg2, PictureHeader& pic,
                       size_t& end, int& last_row) {
    const Status header = ParsePictureHeader(b + at + 4, n - at - 4, pic);
    if (!header.ok())
        return Status::AtByte(at, header.what());
    // The decoder reads the picture coding extension from whatever start
    // code follows the picture header, and the output of a bottom field must
    // be addressed one plane row down. So that both read the same
    // picture_structure, an MPEG-2 picture whose header is not followed
    // directly by its coding extension is damaged and not handed over.
    size_t next = FindStartCode(b, n, std::min(n, at + 4 + pic.header_bytes));
    if (mpeg2) {
        if (next >= n || b[next + 3] != kExtensionStartCode || n - next - 4 == 0 ||
            (b[next + 4] >> 4) != 8) {
            if (next >= n)
                return Status::AtByte(
                    at, Truncated("picture without its coding extension", 8 * 8, n - at - 4));
            return Status::AtByte(next, "start code " + Hex2(b[next + 3]) +
                                            " where the picture coding extension was expected");
        }
        const Status extension = ParsePictureCodingExtension(b + next + 4, n - next - 4, pic);
        if (!extension.ok())
            return Status::AtByte(next, extension.what());
    }
    last_row = 0;
    for (; next < n; next = FindStartCode(b, n, next + 4)) {
        uint8_t code = b[next + 3];
        if (EndsUnit(code))
            break;
        if (code >= 0x01 && code <= 0xAF) {
            last_row = code > last_row ? code : last_row;
        } else if (last_row == 0 && next + 4 < n) {
            // User data and extensions before the first slice: up to the
            // next start code.
            const size_t to = FindStartCode(b, n, next + 4);
            if (code == kUserDataStartCode)
                ParsePictureUserData(b + next + 4, to - next - 4, pic);
            else if (code == kExtensionStartCode && (b[next + 4] >> 4) == 7)
                ParsePictureDisplayExtension(b + next + 4, to - next - 4, pic);
        }
    }
    end = next;
    return {};
}

int EsReader::ReadPicture(size_t at, EsUnit& unit) {
    const uint8_t* b = bytes_.data();
    size_t n = bytes_.size();
    unit = EsUnit{};
    unit.kind = EsUnit::kPicture;
    unit.offset = bytes_.base() + at;
    // The group header belongs to this picture even when it turns out
    // damaged and is skipped: it does not carry over to the next one.
    if (have_group_) {
        unit.has_group = true;
        unit.group = group_;
        unit.group_offset = group_offset_;
    }
    have_group_ = false;
    size_t end = n;
    int last_row = 0;
    const Status read = ReadPictureUnit(b, n, at, mpeg2_, unit.picture, end, last_row);
    if (!read.ok())
        return FailOrEnd(read);
    if (end >= n && bytes_.complete())
        CheckLastPicture(at, unit.picture, last_row);
    unit.data = b + at;
    unit.length = end - at;
    pos_ = end;
    return 1;
}

}  // namespace zrdec
