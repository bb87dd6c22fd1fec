// Reader of MPEG-1 / MPEG-2 video elementary streams (ISO/IEC 11172-2,
// ISO/IEC 13818-2): finds the start codes, parses sequence headers into the
// module's records and splits the stream into coded pictures.
#ifndef ZRDEC_ES_READER_H
#define ZRDEC_ES_READER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/stream_window.h"
#include "zrzizare/kernel_codec.h"

namespace zrdec {

// Coefficient index (8 * row + column) of each position of the zigzag scan
// (ISO/IEC 13818-2 7.3, scan 0), in which quantiser matrices are coded.
extern const uint8_t kZigzagScan[64];

enum : uint8_t {
    kPictureStartCode = 0x00,
    kUserDataStartCode = 0xB2,
    kSequenceHeaderCode = 0xB3,
    kExtensionStartCode = 0xB5,
    kSequenceEndCode = 0xB7,
    kGroupStartCode = 0xB8,
};

// A sequence header with the extensions that follow it.
struct SequenceHeader {
    MpegSequenceInfo info{};
    bool has_extension = false;  // MPEG-2: a sequence extension followed
    MpegSequenceExtInfo ext{};
    bool has_display_extension = false;
    uint16_t display_horizontal_size = 0;
    uint16_t display_vertical_size = 0;
};

// What the host needs of a picture header and its picture coding extension.
struct PictureHeader {
    uint16_t temporal_reference = 0;
    uint8_t picture_coding_type = 0;  // 1 I, 2 P, 3 B, 4 D
    bool has_coding_extension = false;
    uint8_t picture_structure = 3;    // 1 top field, 2 bottom field, 3 frame
    uint8_t top_field_first = 0;
    uint8_t repeat_first_field = 0;
    uint8_t progressive_frame = 1;
    // Bytes of picture_header() after its start code, extra information
    // included: where the search for the next start code begins.
    size_t header_bytes = 0;
};

// What the host needs of a group_of_pictures_header (ISO/IEC 13818-2
// 6.2.2.6, ISO/IEC 11172-2 2.4.2.4): whether the B pictures that follow the
// group's first I picture in coding order, before its next reference, have
// their forward reference.
struct GroupHeader {
    bool closed_gop = false;   // they use backward prediction only
    bool broken_link = false;  // their forward reference is not the one coded
    // time_code: drop_frame_flag, hours, minutes, seconds and pictures.
    bool drop_frame = false;
    uint8_t hours = 0, minutes = 0, seconds = 0, pictures = 0;
};

struct EsUnit {
    enum Kind { kSequence, kPicture } kind = kSequence;
    size_t offset = 0;  // byte offset of the unit's start code in the file
    SequenceHeader sequence;   // kSequence
    PictureHeader picture;     // kPicture
    // kPicture: a group of pictures header came between the previous picture
    // and this one (the last of them, if several did).
    bool has_group = false;
    GroupHeader group;
    uint64_t group_offset = 0;  // of the group header's start code, with has_group
    const uint8_t* data = nullptr;  // kPicture: start code through the byte
    size_t length = 0;              // before the next picture, GOP, sequence
                                    // header or sequence end start code
};

// Parsers of single headers. `p` addresses the first byte after the start
// code and `n` bytes are available. On failure they return false and say in
// `what` what was expected.
bool ParseSequenceHeader(const uint8_t* p, size_t n, MpegSequenceInfo& info, std::string& what);
bool ParseSequenceExtension(const uint8_t* p, size_t n, MpegSequenceExtInfo& ext,
                            std::string& what);
bool ParseSequenceDisplayExtension(const uint8_t* p, size_t n, SequenceHeader& seq,
                                   std::string& what);
bool ParseGroupHeader(const uint8_t* p, size_t n, GroupHeader& group, std::string& what);
bool ParsePictureHeader(const uint8_t* p, size_t n, PictureHeader& pic, std::string& what);
bool ParsePictureCodingExtension(const uint8_t* p, size_t n, PictureHeader& pic,
                                 std::string& what);

// A whole unit whose start code is at `at` in `b`: a sequence header with
// the extensions and user data after it, or a picture header with its
// coding extension (MPEG-2) and slices. `end` receives where the next unit
// starts (a picture ends at the next picture, GOP, sequence header or
// sequence end start code), `last_row` the highest slice start code. On
// failure they return false with the offset of the faulty header in `fault`
// and what is wrong in `what`.
bool ReadSequenceUnit(const uint8_t* b, size_t n, size_t at, SequenceHeader& seq, size_t& end,
                      size_t& fault, std::string& what);
bool ReadPictureUnit(const uint8_t* b, size_t n, size_t at, bool mpeg2, PictureHeader& pic,
                     size_t& end, int& last_row, size_t& fault, std::string& what);

// Position of the next start code prefix 00 00 01 at or after `from` whose
// code byte is inside the data, or `n` when there is none.
size_t FindStartCode(const uint8_t* data, size_t n, size_t from);

class EsReader {
public:
    // `name` is used in messages only.
    EsReader(std::string name, std::vector<uint8_t> bytes);
    EsReader(std::string name, StreamWindow bytes);

    // Reads a whole file; false with a one-line message when it cannot.
    static bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes,
                         std::string& error);

    // Next sequence header or picture: 1, 0 at the end of the stream, -1 on
    // an error, described by error(). Bytes before the first sequence
    // header are skipped (leading_skip() says how many). A picture's bytes
    // stay valid until the next call, and the window then also holds what
    // PeekPicture needs.
    int Next(EsUnit& unit);

    const std::string& error() const { return error_; }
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
    // The same as a count, and the first of them ("byte N: what").
    uint32_t damaged_headers() const { return damaged_; }
    const std::string& first_damage() const { return first_damage_; }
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

private:
    void Restart();
    int Fail(uint64_t offset, const std::string& what);
    int FailOrEnd(size_t at, const std::string& what);
    int Damaged(size_t at, const std::string& what);
    static constexpr int kSkipped = 2;
    void CheckLastPicture(size_t at, const PictureHeader& pic, int last_row);
    void Slide();
    size_t NextStartCode();
    void HoldUnit(size_t at);
    int EndOfStream();
    int NoSequenceHeader();
    int ReadSequence(size_t at, EsUnit& unit);
    int ReadPicture(size_t at, EsUnit& unit);

    std::string name_;
    StreamWindow bytes_;
    std::string error_;
    std::string warning_;
    uint32_t damaged_ = 0;
    std::string first_damage_;
    bool have_sequence_ = false;  // a sequence header was read whole
    int height_ = 0;             // picture height of the last sequence header
    bool progressive_ = true;    // ... and whether its frames are progressive
    size_t pos_ = 0;         // next start code to look at (a window offset)
    bool finished_ = false;  // an error or a cut header ended the stream
    // The first start code before the first sequence header, for the
    // message when there is none.
    bool seen_code_ = false;
    uint64_t first_code_at_ = 0;
    uint8_t first_code_ = 0;
    uint64_t leading_skip_ = 0;
    bool skipping_ = false;   // units are being skipped since skip_from_
    uint64_t skip_from_ = 0;
    uint64_t skipped_bytes_ = 0;
    bool mpeg2_ = false;    // the last sequence header had an extension
    bool have_group_ = false;  // a group header waits for the next picture
    GroupHeader group_;
    uint64_t group_offset_ = 0;
    bool sought_ = false;  // SeekTime moved the input
};

}  // namespace zrdec

#endif  // ZRDEC_ES_READER_H
