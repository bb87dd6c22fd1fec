// SPDX-License-Identifier: BSD-2-Clause
// Reader of MPEG-1 / MPEG-2 video elementary streams (ISO/IEC 11172-2,
// ISO/IEC 13818-2): finds the start codes, reads sequence headers into the
// module's records (with the parsers of host/input/es_headers.h) and splits the
// stream into coded pictures.
#ifndef ZRDEC_ES_READER_H
#define ZRDEC_ES_READER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/input/es_headers.h"
#include "host/input/stream_window.h"
#include "host/status.h"
#include "zrzizare/kernel_codec.h"

namespace zrdec {

struct EsUnit {
    enum Kind { kSequence, kPicture } kind = kSequence;
    size_t offset = 0;        // byte offset of the unit's start code in the file
    SequenceHeader sequence;  // kSequence
    PictureHeader picture;    // kPicture
    // kPicture: a group of pictures header came between the previous picture
    // and this one (the last of them, if several did).
    bool has_group = false;
    GroupHeader group;
    uint64_t group_offset = 0;      // of the group header's start code, with has_group
    const uint8_t* data = nullptr;  // kPicture: start code through the byte
    size_t length = 0;              // before the next picture, GOP, sequence
                                    // header or sequence end start code
};

// A whole unit whose start code is at `at` in `b`: a sequence header with
// the extensions and user data after it, or a picture header with its
// coding extension (MPEG-2) and slices. `end` receives where the next unit
// starts (a picture ends at the next picture, GOP, sequence header or
// sequence end start code), `last_row` the highest slice start code. A
// failure says what is wrong, at the offset in `b` of the faulty header.
Status ReadSequenceUnit(const uint8_t* b, size_t n, size_t at, SequenceHeader& seq, size_t& end);
// The user data after a group of pictures header whose start code is at
// `at` (DVD captions, ParseGroupUserData), up to the next other start code.
void ReadGroupUserData(const uint8_t* b, size_t n, size_t at, GroupHeader& group);
Status ReadPictureUnit(const uint8_t* b, size_t n, size_t at, bool mpeg2, PictureHeader& pic,
                       size_t& end, int& last_row);

// Whether the decoder loads quantiser matrices from an MPEG-2 picture
// (`data`, `length`: the picture as EsUnit holds it) in a quant matrix
// extension (ISO/IEC 13818-2 6.2.3.2): its matrices stay in the decoder
// that reads it for the pictures after it, up to the next sequence header.
// The decoder's reading is followed to the byte (picture/picture_header.cpp):
// it takes the first start code after the picture header for the picture
// coding extension, whatever its code, reads the extension's 34 bits, and
// looks for the quant matrix extension at the next start code from the byte
// after them. A damaged coding extension cut short by a slice start code is
// read on into that slice, and an extension behind the slice's first bytes
// still loads matrices: asking only whether one came before the first
// slice, the decoding loop let the pictures after it go to frame threads
// whose decoders lacked them.
bool LoadsQuantMatrices(const uint8_t* data, size_t length);

// Position of the next start code prefix 00 00 01 at or after `from` whose
// code byte is inside the data, or `n` when there is none.
size_t FindStartCode(const uint8_t* data, size_t n, size_t from);

class EsReader {
public:
    // `name` is used in messages only.
    EsReader(std::string name, std::vector<uint8_t> bytes);
    EsReader(std::string name, StreamWindow bytes);

    // Reads a whole file; a failure at the byte it stopped at (its message
    // takes the path as the file).
    static Status ReadFile(const std::string& path, std::vector<uint8_t>& bytes);

    // Next sequence header or picture: 1, 0 at the end of the stream, -1 on
    // an error, described by error() (at its byte of the stream; the
    // message names the stream with name()). Bytes before the first sequence
    // header are skipped (leading_skip() says how many). A picture's bytes
    // stay valid until the next call, and the window then also holds what
    // PeekPicture needs.
    int Next(EsUnit& unit);

    const Status& error() const { return error_; }
    // The header of the picture Next would return now, when a picture (not a
    // sequence header) comes next and its headers read cleanly; changes
    // nothing. A look ahead for the decode loop, not a promise.
    bool PeekPicture(PictureHeader& pic) const;
    // Set when the stream ends inside a header or inside its last picture:
    // what is there is decoded, and this says what is missing.
    const std::string& warning() const { return warning_; }
    // Damaged headers met after the first sequence header were skipped:
    // how many and the first, or empty.
    std::string damage() const;
    // Bytes before the first sequence header that was read whole.
    uint64_t leading_skip() const { return sought_ ? 0 : leading_skip_; }
    // Bytes of the units skipped after it (damaged headers with what
    // follows them, up to the next unit handed on).
    uint64_t skipped_bytes() const { return skipped_bytes_; }
    // The same as a count, and the first of them, at its byte.
    uint32_t damaged_headers() const { return damaged_; }
    const Status& first_damage() const { return first_damage_; }
    const std::string& name() const { return name_; }
    // Bytes of the stream seen so far (all of them at its end).
    uint64_t size() const { return bytes_.base() + bytes_.size(); }
    // Bytes read so far.
    uint64_t position() const { return bytes_.base() + pos_; }
    // Progress through the input file or pipe: bytes consumed and its size
    // (0 when unknown).
    uint64_t input_position() const { return bytes_.InputPosition(position()); }
    uint64_t input_size() const { return bytes_.InputSize(); }
    // Why the input (a container, a pipe) ended early, or empty.
    std::string input_warning() const { return bytes_.warning(); }
    // Back to the start, for a second pass over the same bytes; false when
    // the input cannot be read again (a pipe).
    bool Rewind();
    // Whether Rewind can work, asked before a first pass.
    bool CanRewind() const { return bytes_.CanRewind(); }
    // A container's presentation time of a picture Next returned, when it
    // has one (ask for every picture, in order; see ByteSource).
    // `unit_begin`: where the headers before the picture begin (a sequence
    // or group header after the previous picture), else its own offset.
    bool PictureTime(const EsUnit& unit, uint64_t unit_begin, double& seconds) const {
        return bytes_.PictureTime(unit_begin, unit.offset, seconds);
    }
    // Moves a container to a packet at or before presentation time
    // `seconds` and reads on from the next sequence header there, as from a
    // new start (the bytes before it are not counted as skipped); false
    // when the input cannot (the reader is then as it was).
    bool SeekTime(double seconds);
    bool CanSeekTime() const { return bytes_.CanSeekTime(); }
    // A container's file position of the packet that holds stream byte
    // `at` of a unit Next returned lately (see ByteSource).
    bool PacketPosition(uint64_t at, uint64_t& position) const {
        return bytes_.PacketPosition(at, position);
    }
    // As SeekTime, to the packet at file byte `position`.
    bool SeekPosition(uint64_t position);

private:
    void Restart();
    int Fail(uint64_t offset, const std::string& what);
    // `fault`: at its offset in the window.
    int FailOrEnd(const Status& fault);
    int Damaged(const Status& fault);
    static constexpr int kSkipped = 2;
    void CheckLastPicture(size_t at, const PictureHeader& pic, int last_row);
    void Slide();
    size_t NextStartCode();
    void HoldUnit(size_t at);
    int EndOfStream();
    // Where the unit just read ends, as a window offset; and the end of the
    // stream for a mapped file that lost its bytes from GoneFrom() on.
    size_t UnitEnd(const EsUnit& unit) const;
    int Shrank();
    int NoSequenceHeader();
    int ReadSequence(size_t at, EsUnit& unit);
    int ReadPicture(size_t at, EsUnit& unit);

    std::string name_;
    StreamWindow bytes_;
    Status error_;
    std::string warning_;
    uint32_t damaged_ = 0;
    Status first_damage_;
    bool have_sequence_ = false;  // a sequence header was read whole
    int height_ = 0;              // picture height of the last sequence header
    bool progressive_ = true;     // ... and whether its frames are progressive
    size_t pos_ = 0;              // next start code to look at (a window offset)
    bool finished_ = false;       // an error or a cut header ended the stream
    // The first start code before the first sequence header, for the
    // message when there is none.
    bool seen_code_ = false;
    uint64_t first_code_at_ = 0;
    uint8_t first_code_ = 0;
    // Why the first sequence header was refused, while none was usable yet
    // ("byte N: ..."); the failure to find one names it.
    std::string refused_sequence_;
    uint64_t leading_skip_ = 0;
    bool skipping_ = false;  // units are being skipped since skip_from_
    uint64_t skip_from_ = 0;
    uint64_t skipped_bytes_ = 0;
    bool mpeg2_ = false;       // the last sequence header had an extension
    bool have_group_ = false;  // a group header waits for the next picture
    GroupHeader group_;
    uint64_t group_offset_ = 0;
    bool sought_ = false;  // SeekTime or SeekPosition moved the input
};

}  // namespace zrdec

#endif  // ZRDEC_ES_READER_H
