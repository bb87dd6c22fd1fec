// SPDX-License-Identifier: BSD-2-Clause
// Parsers of the headers of MPEG-1 / MPEG-2 video (ISO/IEC 11172-2,
// ISO/IEC 13818-2) that a host reads: sequence header and extensions, group
// of pictures header, picture header and picture coding extension.
#ifndef ZRDEC_ES_HEADERS_H
#define ZRDEC_ES_HEADERS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "host/status.h"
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
    uint8_t video_format = 5;  // 5: unspecified, also without the extension
    // colour_description of the sequence display extension: the codes of
    // ISO/IEC 13818-2 tables 6-7, 6-8 and 6-9 (host/output/colour.h).
    bool has_colour_description = false;
    uint8_t colour_primaries = 0;
    uint8_t transfer_characteristics = 0;
    uint8_t matrix_coefficients = 0;
    uint16_t display_horizontal_size = 0;
    uint16_t display_vertical_size = 0;
};

// What the host needs of a picture header and its picture coding extension.
struct PictureHeader {
    uint16_t temporal_reference = 0;
    uint8_t picture_coding_type = 0;  // 1 I, 2 P, 3 B, 4 D
    bool has_coding_extension = false;
    uint8_t picture_structure = 3;  // 1 top field, 2 bottom field, 3 frame
    uint8_t top_field_first = 0;
    uint8_t repeat_first_field = 0;
    uint8_t progressive_frame = 1;
    // Bytes of picture_header() after its start code, extra information
    // included: where the search for the next start code begins.
    size_t header_bytes = 0;
    // From the user data and extensions between the coding extension and
    // the first slice: the active format description of 'DTG1' user data
    // (ETSI TS 101 154; -1 without one), and the frame_centre offsets of a
    // picture display extension (ISO/IEC 13818-2 6.2.3.3) in 1/16 sample,
    // as many as its bits hold, at most 3 (PanScanOffsets says how many
    // the picture has).
    int8_t active_format = -1;
    // The cc_data() of ATSC A/53 'GA94' user data (caption data, CEA-708's
    // cc_data_pkt triplets of marker/cc_valid/cc_type and two bytes) as
    // coded, at most 31 triplets; without it, the CEA-608 pairs of SCTE-20
    // caption user data as such triplets.
    uint8_t cc_count = 0;
    uint8_t cc_data[31 * 3] = {};
    uint8_t pan_scan_read = 0;
    int16_t frame_centre_horizontal_offset[3] = {0, 0, 0};
    int16_t frame_centre_vertical_offset[3] = {0, 0, 0};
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
    // DVD line-21 captions in the 'CC' user data after the header: the
    // group's CEA-608 byte pairs as cc_data triplets (0xFC and two bytes
    // for field 1, 0xFD for field 2), in the order coded, one field 1 and
    // one field 2 triplet for each frame of the group in display order.
    uint8_t dvd_cc_count = 0;  // triplets
    uint8_t dvd_cc[64 * 3] = {};
};

// Parsers of single headers. `p` addresses the first byte after the start
// code and `n` bytes are available. A failure says what was expected; the
// caller, which knows where the header stands, adds the offset.
Status ParseSequenceHeader(const uint8_t* p, size_t n, MpegSequenceInfo& info);
Status ParseSequenceExtension(const uint8_t* p, size_t n, MpegSequenceExtInfo& ext);
Status ParseSequenceDisplayExtension(const uint8_t* p, size_t n, SequenceHeader& seq);
Status ParseGroupHeader(const uint8_t* p, size_t n, GroupHeader& group);
Status ParsePictureHeader(const uint8_t* p, size_t n, PictureHeader& pic);
Status ParsePictureCodingExtension(const uint8_t* p, size_t n, PictureHeader& pic);
// Picture user data (the bytes after its start code): an AFD in 'DTG1'
// user data sets pic.active_format, A/53 caption data in 'GA94' user data
// and SCTE-20 caption data (ParseScte20UserData) pic.cc_data; other user
// data is left alone.
void ParsePictureUserData(const uint8_t* p, size_t n, PictureHeader& pic);
// SCTE-20 caption user data (user_data_type_code 3): its CEA-608 pairs as
// cc_data triplets, 0xFC for field 1 (and the repeated first field), 0xFD
// for field 2; nothing when the picture has A/53 caption data already.
void ParseScte20UserData(const uint8_t* p, size_t n, PictureHeader& pic);
// User data after a group of pictures header (the bytes after its start
// code): DVD captions set group.dvd_cc; other user data is left alone.
void ParseGroupUserData(const uint8_t* p, size_t n, GroupHeader& group);
// A picture display extension: the offsets its bytes hold.
void ParsePictureDisplayExtension(const uint8_t* p, size_t n, PictureHeader& pic);
// How many frame_centre offsets a picture's display extension carries
// (ISO/IEC 13818-2 6.3.12): 1 for a field picture, else 2 or 3 with
// repeat_first_field; in a progressive sequence 1, or 2 or 3 with
// repeat_first_field as top_field_first says. 0 for MPEG-1.
int PanScanOffsets(const SequenceHeader& seq, const PictureHeader& pic);

// The message of a header cut short by the end of the data: "<header>
// truncated: expected N bytes after its start code, the file has M". A
// message holding kTruncated is one of these.
inline constexpr char kTruncated[] = " truncated: ";
std::string Truncated(const char* header, size_t needed_bits, size_t available);

}  // namespace zrdec

#endif  // ZRDEC_ES_HEADERS_H
