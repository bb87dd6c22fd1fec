// SPDX-License-Identifier: BSD-2-Clause
// zrdec's elementary stream reader on small synthetic streams.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/input/es_reader.h"
#include "support/picture_driver.h"  // GuardedBuffer
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec::EsReader;
using zrdec::EsUnit;

// Appends fields most significant bit first; start codes are byte aligned.
class Bits {
public:
    Bits& Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bit_ == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (7 - bit_));
            bit_ = (bit_ + 1) & 7;
        }
        return *this;
    }
    Bits& StartCode(uint8_t code) {
        bit_ = 0;
        bytes.insert(bytes.end(), {0, 0, 1, code});
        return *this;
    }
    std::vector<uint8_t> bytes;

private:
    int bit_ = 0;
};

// sequence_header() with an optional intra matrix given in stream order.
void SequenceHeader(Bits& b, int width, int height, const uint8_t* intra_zigzag, int aspect = 1,
                    int frame_rate_code = 3) {
    b.StartCode(0xB3).Put(width & 0xFFF, 12).Put(height & 0xFFF, 12);
    b.Put(aspect, 4).Put(frame_rate_code, 4).Put(0x3FFFF, 18).Put(1, 1).Put(112, 10).Put(0, 1);
    b.Put(intra_zigzag ? 1 : 0, 1);
    if (intra_zigzag)
        for (int i = 0; i < 64; ++i) b.Put(intra_zigzag[i], 8);
    b.Put(0, 1);  // load_non_intra_quantiser_matrix
}

void SequenceExtension(Bits& b, int chroma_format, int hx, int vx, int progressive, int rate_n = 0,
                       int rate_d = 0) {
    b.StartCode(0xB5).Put(1, 4).Put(0x48, 8).Put(progressive, 1).Put(chroma_format, 2);
    b.Put(hx, 2).Put(vx, 2).Put(0, 12).Put(1, 1).Put(0, 8).Put(0, 1).Put(rate_n, 2).Put(rate_d, 5);
}

void Picture(Bits& b, int temporal_reference, int type) {
    b.StartCode(0x00).Put(temporal_reference, 10).Put(type, 3).Put(0xFFFF, 16);
    if (type == 2 || type == 3) b.Put(0b0001, 4);  // full_pel_forward_vector, forward_f_code
    if (type == 3) b.Put(0b0001, 4);
    b.Put(0, 1);  // extra_bit_picture
}

void PictureCodingExtension(Bits& b, int structure, int top_field_first) {
    b.StartCode(0xB5).Put(8, 4).Put(0xFFFF, 16).Put(0, 2).Put(structure, 2);
    b.Put(top_field_first, 1).Put(0, 5).Put(0, 1).Put(0, 1).Put(structure == 3, 1).Put(0, 1);
}

void Slice(Bits& b, int row) { b.StartCode(static_cast<uint8_t>(row)).Put(0x55AA55, 24); }

// The reader's error as zrdec prints it, or empty.
std::string ErrorText(const EsReader& reader) {
    return reader.error().ok() ? "" : reader.error().Message(reader.name());
}

// Picture units point into the reader's bytes: keep the reader while they
// are used.
std::vector<EsUnit> ReadAll(EsReader& reader, std::string* error = nullptr) {
    std::vector<EsUnit> units;
    EsUnit unit;
    int got;
    while ((got = reader.Next(unit)) == 1) units.push_back(unit);
    if (error) *error = got < 0 ? ErrorText(reader) : reader.warning();
    return units;
}

std::vector<EsUnit> ReadAll(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
    EsReader reader("synthetic.m2v", bytes);
    std::vector<EsUnit> units = ReadAll(reader, error);
    for (EsUnit& unit : units) unit.data = nullptr;
    return units;
}

// FindStartCode's contract, read off the bytes one position at a time: the
// first j >= from with 00 00 01 at j and the code byte j + 3 inside the data.
size_t FirstStartCodeByBytes(const uint8_t* b, size_t n, size_t from) {
    for (size_t j = from; j + 3 < n; ++j)
        if (b[j] == 0 && b[j + 1] == 0 && b[j + 2] == 1) return j;
    return n;
}

TEST(ZrdecEsReader, FindStartCodeNeedsTheCodeByteInsideTheData) {
    struct Case {
        std::vector<uint8_t> bytes;
        size_t from, want;
    };
    const Case cases[] = {
        {{0, 0, 1, 0xB3}, 0, 0},
        {{0, 0, 1}, 0, 3},                    // no code byte: none
        {{7, 0, 0, 1, 0xB3, 0, 0, 1}, 0, 1},  // the second has no code byte
        {{0, 0, 0, 1, 0xB3}, 0, 1},           // a run of zeros
        {{0, 0, 1, 0xB3, 0, 0, 1, 5}, 1, 4},  // from inside the first
        {{0, 0, 1, 0xB3}, 1, 4},
        {{0, 0, 1, 0xB3}, 9, 4},  // from beyond the end
        {{}, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zrdec::FindStartCode(c.bytes.data(), c.bytes.size(), c.from), c.want)
            << "from " << c.from << " in " << c.bytes.size() << " bytes";
}

// The vector search it uses agrees with the plain rule on data full of zeros
// and ones, at every start, and reads nothing after the data (which ends
// right before an inaccessible page).
TEST(ZrdecEsReader, FindStartCodeAgreesWithTheBytesOneByOne) {
    uint32_t state = 7;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 16;
    };
    for (size_t n = 0; n <= 300; ++n) {
        zrtest::GuardedBuffer buffer(n);
        ASSERT_TRUE(n == 0 || buffer.data());
        uint8_t* const b = buffer.data();
        for (int round = 0; round < 20; ++round) {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t r = next() % 8;
                b[i] = r < 4 ? 0 : r < 6 ? 1 : uint8_t(next());
            }
            for (size_t from = 0; from <= n + 1; ++from)
                ASSERT_EQ(zrdec::FindStartCode(b, n, from), FirstStartCodeByBytes(b, n, from))
                    << "from " << from << " in " << n << " bytes";
        }
    }
}

TEST(ZrdecEsReader, IntraMatrixComesOutInNaturalOrder) {
    uint8_t zigzag[64];
    for (int i = 0; i < 64; ++i)
        zigzag[i] = static_cast<uint8_t>(i + 1);  // position in scan order, plus one
    Bits b;
    SequenceHeader(b, 352, 288, zigzag);
    std::vector<EsUnit> units = ReadAll(b.bytes);
    ASSERT_EQ(units.size(), 1u);
    const MpegSequenceInfo& info = units[0].sequence.info;
    EXPECT_EQ(info.load_intra_quantiser_matrix, 1);
    EXPECT_EQ(info.load_non_intra_quantiser_matrix, 0);
    // Natural index -> scan position + 1 (ISO/IEC 13818-2 figure 7-2, scan 0).
    const struct {
        int natural, scan;
    } kPositions[] = {{0, 0},   {1, 1},   {8, 2},   {16, 3},  {9, 4},   {2, 5},  {7, 28},
                      {56, 35}, {15, 42}, {57, 36}, {55, 61}, {62, 62}, {63, 63}};
    for (const auto& p : kPositions)
        EXPECT_EQ(info.intra_quantiser_matrix[p.natural], p.scan + 1) << "natural " << p.natural;
    // A permutation: every scan position lands somewhere exactly once.
    std::vector<int> seen(65, 0);
    for (uint8_t v : info.intra_quantiser_matrix) ++seen[v];
    for (int v = 1; v <= 64; ++v) EXPECT_EQ(seen[v], 1) << v;
}

TEST(ZrdecEsReader, SequenceHeaderAndExtensionFields) {
    Bits b;
    SequenceHeader(b, 0x123, 0x0F0, nullptr, 3, 4);
    SequenceExtension(b, 2, 3, 1, 0, 1, 1);
    std::vector<EsUnit> units = ReadAll(b.bytes);
    ASSERT_EQ(units.size(), 1u);
    const zrdec::SequenceHeader& seq = units[0].sequence;
    EXPECT_EQ(seq.info.sequence_header_code, 0x1B3u);
    EXPECT_EQ(seq.info.horizontal_size_value, 0x123);
    EXPECT_EQ(seq.info.vertical_size_value, 0x0F0);
    EXPECT_EQ(seq.info.aspect_ratio_information, 3);
    EXPECT_EQ(seq.info.frame_rate_code, 4);
    EXPECT_EQ(seq.info.bit_rate_value, 0x3FFFFu);
    EXPECT_EQ(seq.info.vbv_buffer_size_value, 112);
    ASSERT_TRUE(seq.has_extension);
    EXPECT_EQ(seq.ext.extension_start_code_identifier, 1);
    EXPECT_EQ(seq.ext.profile_and_level_indication, 0x48);
    EXPECT_EQ(seq.ext.progressive_sequence, 0);
    EXPECT_EQ(seq.ext.chroma_format, 2);
    EXPECT_EQ(seq.ext.horizontal_size_extension, 3);
    EXPECT_EQ(seq.ext.vertical_size_extension, 1);
    EXPECT_EQ(seq.ext.frame_rate_extension_n, 1);
    EXPECT_EQ(seq.ext.frame_rate_extension_d, 1);
}

// Pictures run from their start code to the byte before the next picture,
// GOP, sequence header or sequence end; extensions and slices stay inside.
TEST(ZrdecEsReader, SplitsPictures) {
    Bits b;
    SequenceHeader(b, 64, 64, nullptr);
    SequenceExtension(b, 1, 0, 0, 0);
    b.StartCode(0xB8).Put(0, 27).Put(0, 5);  // group_of_pictures_header
    size_t first = b.bytes.size();
    Picture(b, 0, 1);
    PictureCodingExtension(b, 1, 0);
    b.StartCode(0xB2).Put(0x41, 8);  // user data inside the picture
    Slice(b, 1);
    Slice(b, 2);
    size_t second = b.bytes.size();
    Picture(b, 0, 2);
    PictureCodingExtension(b, 2, 0);
    Slice(b, 1);
    size_t sequence_end = b.bytes.size();
    b.StartCode(0xB7);

    std::string error;
    EsReader reader("synthetic.m2v", b.bytes);
    std::vector<EsUnit> units = ReadAll(reader, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].kind, EsUnit::kSequence);
    ASSERT_EQ(units[1].kind, EsUnit::kPicture);
    EXPECT_EQ(units[1].offset, first);
    ASSERT_NE(units[1].data, nullptr);
    EXPECT_EQ(units[1].data[2], 1);
    EXPECT_EQ(units[1].data[3], 0x00);
    EXPECT_EQ(units[1].length, second - first);
    EXPECT_EQ(units[1].picture.picture_coding_type, 1);
    EXPECT_EQ(units[1].picture.picture_structure, 1);
    EXPECT_EQ(units[2].offset, second);
    EXPECT_EQ(units[2].length, sequence_end - second);
    EXPECT_EQ(units[2].picture.picture_coding_type, 2);
    EXPECT_EQ(units[2].picture.picture_structure, 2);
    EXPECT_EQ(units[2].data[3], 0x00);
}

// MPEG-1: no sequence extension, so an extension start code after a picture
// is not read as a picture coding extension and every picture is a frame.
TEST(ZrdecEsReader, Mpeg1PicturesAreFrames) {
    Bits b;
    SequenceHeader(b, 32, 32, nullptr);
    Picture(b, 0, 1);
    PictureCodingExtension(b, 1, 0);
    Slice(b, 1);
    std::vector<EsUnit> units = ReadAll(b.bytes);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_FALSE(units[0].sequence.has_extension);
    EXPECT_EQ(units[1].picture.picture_structure, 3);
    EXPECT_FALSE(units[1].picture.has_coding_extension);
}

TEST(ZrdecEsReader, ErrorsNameTheFileAndOffset) {
    Bits good;
    SequenceHeader(good, 32, 32, nullptr);
    SequenceExtension(good, 1, 0, 0, 1);
    const size_t picture_at = good.bytes.size();
    Picture(good, 0, 1);

    Bits gop_first;
    gop_first.Put(0, 16).StartCode(0xB8).Put(0, 32);
    Bits reserved_type;
    SequenceHeader(reserved_type, 32, 32, nullptr);
    Picture(reserved_type, 0, 7);
    // The decoder would read the slice as the coding extension (here a bottom
    // field), the reader would call the picture a frame: it is not handed over.
    Bits no_coding_extension;
    SequenceHeader(no_coding_extension, 32, 32, nullptr);
    SequenceExtension(no_coding_extension, 1, 0, 0, 1);
    const size_t slice_at = no_coding_extension.bytes.size() + 8;
    Picture(no_coding_extension, 0, 1);
    Slice(no_coding_extension, 1);

    std::vector<uint8_t> truncated_header(good.bytes.begin(), good.bytes.begin() + 9);
    std::vector<uint8_t> truncated_ext(good.bytes.begin(), good.bytes.begin() + 17);
    std::vector<uint8_t> truncated_picture(good.bytes.begin(), good.bytes.begin() + picture_at + 5);

    // A header cut by the end of the file ends the stream with a warning
    // (what came before is decoded); a damaged header after a good sequence
    // header is skipped and counted; a stream that does not begin as one is
    // an error.
    enum Outcome { kError, kWarning, kSkipped };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string expected;
        Outcome outcome;
    } kCases[] = {
        {"empty", {}, "byte 0: empty file", kError},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "byte 0: not an MPEG video elementary stream", kError},
        // Bytes before the first sequence header are skipped.
        {"transport packet",
         {0x47, 0x40, 0x00, 0x10, 0, 0, 1, 0xB3},
         "byte 4: sequence header truncated",
         kWarning},
        {"GOP before any sequence header", gop_first.bytes, "byte 2: no sequence header", kError},
        {"program stream", {0, 0, 1, 0xBA, 0x44}, "byte 0: system stream start code", kError},
        {"truncated sequence header", truncated_header, "byte 0: sequence header truncated",
         kWarning},
        {"truncated sequence extension", truncated_ext, "byte 12: sequence extension truncated",
         kWarning},
        {"truncated picture header", truncated_picture,
         "byte " + std::to_string(picture_at) + ": picture header truncated", kWarning},
        {"reserved picture_coding_type", reserved_type.bytes,
         "1 damaged header skipped with what follows it (the first at byte 12: picture header "
         "with the reserved picture_coding_type 7)",
         kSkipped},
        {"picture without its coding extension", no_coding_extension.bytes,
         "(the first at byte " + std::to_string(slice_at) +
             ": start code 01 where the picture coding extension was expected)",
         kSkipped},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EsReader reader("synthetic.m2v", c.bytes);
        EsUnit unit;
        int got;
        while ((got = reader.Next(unit)) == 1) {
        }
        EXPECT_EQ(got, c.outcome == kError ? -1 : 0);
        const std::string message = c.outcome == kError     ? ErrorText(reader)
                                    : c.outcome == kWarning ? reader.warning()
                                                            : reader.damage();
        EXPECT_EQ(message.rfind("synthetic.m2v: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

// A file cut inside its last picture: the slices stop short of the last
// macroblock row, and the reader says so.
TEST(ZrdecEsReader, WarnsWhenTheLastPictureIsCut) {
    std::vector<uint8_t> sample;
    ASSERT_TRUE(
        EsReader::ReadFile(std::string(ZR_SOURCE_DIR) + "/samples/sample.m2v", sample).ok());
    for (size_t cut : {sample.size(), sample.size() - 1500, sample.size() / 2}) {
        SCOPED_TRACE(cut);
        EsReader reader("cut.m2v", std::vector<uint8_t>(sample.begin(), sample.begin() + cut));
        EsUnit unit;
        int got;
        while ((got = reader.Next(unit)) == 1) {
        }
        EXPECT_EQ(got, 0);
        if (cut == sample.size())
            EXPECT_EQ(reader.warning(), "");
        else
            EXPECT_NE(reader.warning().find("the file ends inside the last picture"),
                      std::string::npos)
                << reader.warning();
    }
}

// An MPEG-1 slice may run over several macroblock rows: a whole file whose
// last picture's last slice starts a row above the bottom (its start code
// for row 15 taken out, so the slice of row 14 runs on) is not called cut.
TEST(ZrdecEsReader, MpegOneSlicesOverRowsAreNotACut) {
    std::vector<uint8_t> stream;
    ASSERT_TRUE(EsReader::ReadFile(
                    std::string(ZR_SOURCE_DIR) + "/tests/streams/ff-m1v-352x240-ibbp.m1v", stream)
                    .ok());
    static const uint8_t kLastRow[4] = {0, 0, 1, 15};  // 240 lines: rows 1 to 15
    const auto at = std::find_end(stream.begin(), stream.end(), kLastRow, kLastRow + 4);
    ASSERT_NE(at, stream.end());
    stream.erase(at, at + 4);
    EsReader reader("rows.m1v", std::move(stream));
    EsUnit unit;
    int got;
    while ((got = reader.Next(unit)) == 1) {
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(reader.warning(), "");
}

}  // namespace

// The look ahead names the picture Next returns next (its type and
// structure), says nothing before a sequence header, and moves nothing:
// synthetic units with a group header between pictures, then every
// reference stream.
TEST(ZrdecEsReader, PeekPictureNamesWhatNextReturns) {
    Bits b;
    SequenceHeader(b, 64, 64, nullptr);
    SequenceExtension(b, 1, 0, 0, 0);
    Picture(b, 0, 1);
    PictureCodingExtension(b, 3, 1);
    Slice(b, 1);
    b.StartCode(0xB8).Put(0, 27).Put(0, 5);  // group_of_pictures_header
    Picture(b, 1, 3);
    PictureCodingExtension(b, 2, 0);
    Slice(b, 1);
    SequenceHeader(b, 64, 64, nullptr);
    SequenceExtension(b, 1, 0, 0, 0);
    Picture(b, 2, 2);
    PictureCodingExtension(b, 1, 0);
    Slice(b, 1);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams = {
        {"synthetic.m2v", b.bytes}};
    const std::string dir = zrdec_test::StreamsDir();
    for (const char* name : {"tcela-tcela-8-fp-dp.m2v", "gi-gi4.m2v", "edge-mpeg1_full_pix.m2v",
                             "tcela-tcela-18-d-pict.m2v"}) {
        std::vector<uint8_t> bytes;
        if (!dir.empty() && EsReader::ReadFile(dir + name, bytes).ok())
            streams.push_back({name, std::move(bytes)});
    }
    for (auto& [name, bytes] : streams) {
        SCOPED_TRACE(name);
        EsReader reader(name, bytes);
        EsUnit unit;
        zrdec::PictureHeader peeked;
        // Every picture is named ahead (each follows a sequence header or
        // a picture).
        int pictures = 0, seen = 0;
        bool have_peek = false;
        while (reader.Next(unit) == 1) {
            const bool is_picture = unit.kind == EsUnit::kPicture;
            if (have_peek) {
                ASSERT_TRUE(is_picture) << "at byte " << unit.offset;
                EXPECT_EQ(unit.picture.picture_coding_type, peeked.picture_coding_type);
                EXPECT_EQ(unit.picture.picture_structure, peeked.picture_structure);
                ++seen;
            }
            pictures += is_picture;
            const size_t position = reader.position();
            have_peek = reader.PeekPicture(peeked);
            EXPECT_EQ(reader.position(), position);
        }
        EXPECT_FALSE(have_peek);
        EXPECT_EQ(seen, pictures);
    }
}

// closed_gop and broken_link follow the 25 bits of time_code; a header cut
// short is refused from the bytes given.
TEST(ZrdecEsReader, GroupHeaderFlags) {
    const struct {
        std::vector<uint8_t> bytes;
        bool ok, closed_gop, broken_link;
    } kCases[] = {
        {{0xFF, 0xFF, 0xFF, 0x80}, true, false, false},  // time_code all ones
        {{0x00, 0x00, 0x00, 0x40}, true, true, false},
        {{0x00, 0x00, 0x00, 0x20}, true, false, true},
        {{0xFF, 0xFF, 0xFF, 0xE0}, true, true, true},
        {{0xFF, 0xFF, 0xFF}, false, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        zrdec::GroupHeader group;
        const zrdec::Status parsed = zrdec::ParseGroupHeader(c.bytes.data(), c.bytes.size(), group);
        EXPECT_EQ(parsed.ok(), c.ok) << parsed.Message();
        EXPECT_EQ(group.closed_gop, c.closed_gop);
        EXPECT_EQ(group.broken_link, c.broken_link);
    }
}

// The time code's fields, and the display flags of the picture coding
// extension at their bits: each flag set alone lands in its own field.
TEST(ZrdecEsReader, TimeCodeAndDisplayFlags) {
    Bits gop;
    gop.Put(1, 1).Put(1, 5).Put(2, 6).Put(1, 1).Put(3, 6).Put(4, 6).Put(0, 2);
    zrdec::GroupHeader group;
    ASSERT_TRUE(zrdec::ParseGroupHeader(gop.bytes.data(), gop.bytes.size(), group).ok());
    EXPECT_TRUE(group.drop_frame);
    EXPECT_EQ(group.hours, 1);
    EXPECT_EQ(group.minutes, 2);
    EXPECT_EQ(group.seconds, 3);
    EXPECT_EQ(group.pictures, 4);

    const struct {
        int top_field_first, flags_before, repeat_first_field, chroma_420, progressive;
    } kCases[] = {
        {1, 0, 0, 0, 0}, {0, 0x1F, 0, 0, 0}, {0, 0, 1, 0, 0},
        {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1},    {1, 0, 1, 1, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.top_field_first << c.flags_before
                                        << c.repeat_first_field << c.chroma_420 << c.progressive);
        Bits b;
        b.Put(8, 4).Put(0xFFFF, 16).Put(0, 2).Put(3, 2).Put(c.top_field_first, 1);
        b.Put(c.flags_before, 5).Put(c.repeat_first_field, 1).Put(c.chroma_420, 1);
        b.Put(c.progressive, 1).Put(0, 7);
        zrdec::PictureHeader pic;
        ASSERT_TRUE(zrdec::ParsePictureCodingExtension(b.bytes.data(), b.bytes.size(), pic).ok());
        EXPECT_EQ(pic.top_field_first, c.top_field_first);
        EXPECT_EQ(pic.repeat_first_field, c.repeat_first_field);
        EXPECT_EQ(pic.progressive_frame, c.progressive);
    }
}

// A group header goes with the picture right after it, and with no other:
// not the next one, not past a damaged picture that is skipped. One cut
// short by the end of the file is left out quietly.
TEST(ZrdecEsReader, GroupHeaderGoesWithThePictureAfterIt) {
    auto group = [](Bits& b, int closed_gop, int broken_link) {
        b.StartCode(0xB8).Put(0x1FFFFFF, 25).Put(closed_gop, 1).Put(broken_link, 1).Put(0, 5);
    };
    auto picture = [](Bits& b, int type) {
        Picture(b, 0, type);
        PictureCodingExtension(b, 3, 0);
        Slice(b, 1);
    };
    Bits b;
    SequenceHeader(b, 64, 64, nullptr);
    SequenceExtension(b, 1, 0, 0, 1);
    group(b, 0, 0);
    picture(b, 1);
    group(b, 1, 0);
    picture(b, 1);
    picture(b, 2);
    group(b, 0, 1);
    picture(b, 1);
    group(b, 1, 1);
    b.StartCode(0x00).Put(0, 10).Put(0, 3).Put(0xFFFF, 16);  // reserved picture_coding_type 0
    picture(b, 2);
    b.StartCode(0xB8).Put(0xFF, 8);  // cut short

    std::string error;
    EsReader reader("synthetic.m2v", b.bytes);
    std::vector<EsUnit> units = ReadAll(reader, &error);
    EXPECT_EQ(error, "");
    EXPECT_NE(reader.damage(), "");
    const struct {
        int type;
        bool has_group, closed_gop, broken_link;
    } kExpected[] = {
        {1, true, false, false}, {1, true, true, false},   {2, false, false, false},
        {1, true, false, true},  {2, false, false, false},
    };
    ASSERT_EQ(units.size(), 1 + std::size(kExpected));
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const EsUnit& u = units[i + 1];
        ASSERT_EQ(u.kind, EsUnit::kPicture);
        EXPECT_EQ(u.picture.picture_coding_type, kExpected[i].type);
        EXPECT_EQ(u.has_group, kExpected[i].has_group);
        EXPECT_EQ(u.group.closed_gop, kExpected[i].closed_gop);
        EXPECT_EQ(u.group.broken_link, kExpected[i].broken_link);
    }
    // The second pass reads the same.
    reader.Rewind();
    std::vector<EsUnit> again = ReadAll(reader);
    ASSERT_EQ(again.size(), units.size());
    EXPECT_TRUE(again[1].has_group);
}

namespace {

// The stream handed over a few bytes at a time (the sizes cycle, mostly
// small, so that the window often ends just after a start code), counting
// what it delivered.
class DribbleSource final : public zrdec::ByteSource {
public:
    explicit DribbleSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    size_t Read(uint8_t* to, size_t n) override {
        static const size_t kSizes[] = {1, 7, 3, 16, 2, 188, 13, 5};
        size_t k = std::min({n, bytes_.size() - at_, kSizes[calls_++ % 8]});
        if (k == 0) return 0;
        memcpy(to, bytes_.data() + at_, k);
        at_ += k;
        return k;
    }
    uint64_t InputPosition() const override { return at_; }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    size_t calls_ = 0;
};

// What a reader gives, unit by unit, with a digest of each picture's bytes
// taken while they are valid.
struct Reading {
    std::vector<std::string> units;
    std::string end;  // error or warning, damage, skipped counts
    size_t largest_unit = 0;
    uint64_t largest_lag = 0;  // bytes delivered beyond the reader's position
};

Reading Read(EsReader& reader, const DribbleSource* source) {
    Reading r;
    EsUnit unit;
    zrdec::PictureHeader peeked;
    int got;
    while ((got = reader.Next(unit)) == 1) {
        std::ostringstream text;
        text << unit.kind << "@" << unit.offset;
        if (unit.kind == EsUnit::kPicture) {
            uint32_t sum = 0;
            for (size_t i = 0; i < unit.length; ++i) sum = sum * 31 + unit.data[i];
            text << " len " << unit.length << " sum " << sum << " type "
                 << int(unit.picture.picture_coding_type) << " struct "
                 << int(unit.picture.picture_structure) << " group "
                 << unit.has_group * 4 + unit.group.closed_gop * 2 + unit.group.broken_link;
            r.largest_unit = std::max(r.largest_unit, unit.length);
        } else {
            text << " " << unit.sequence.info.horizontal_size_value << "x"
                 << unit.sequence.info.vertical_size_value;
        }
        if (reader.PeekPicture(peeked))
            text << " next " << int(peeked.picture_coding_type) << "/"
                 << int(peeked.picture_structure);
        if (source)
            r.largest_lag = std::max(r.largest_lag, source->InputPosition() - reader.position());
        r.units.push_back(text.str());
    }
    r.end = std::to_string(got) + " " + ErrorText(reader) + " | " + reader.warning() + " | " +
            reader.damage() + " | lead " + std::to_string(reader.leading_skip()) + " skipped " +
            std::to_string(reader.skipped_bytes()) + " size " + std::to_string(reader.size());
    return r;
}

std::vector<uint8_t> SampleBytes() {
    std::vector<uint8_t> sample;
    const zrdec::Status read = EsReader::ReadFile(zrdec_test::SamplePath(), sample);
    EXPECT_TRUE(read.ok()) << read.Message(zrdec_test::SamplePath());
    return sample;
}

size_t Find(const std::vector<uint8_t>& b, uint8_t code, int nth) {
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code && nth-- == 0) return i;
    return b.size();
}

}  // namespace

// Read through a window that is filled a few bytes at a time, every stream
// gives the same units (offsets, bytes, headers, look ahead) and the same
// ending as read whole, and the window holds no more than about a unit and
// its look ahead: clean, cut, damaged and junk-led streams.
TEST(ZrdecEsReader, StreamedReadingMatchesWholeReading) {
    const std::vector<uint8_t> sample = SampleBytes();
    ASSERT_GT(sample.size(), 100000u);
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = sample;
        b.insert(b.begin() + static_cast<ptrdiff_t>(at), bytes.begin(), bytes.end());
        return b;
    };
    std::vector<uint8_t> reserved_type = sample;
    reserved_type[Find(sample, 0x00, 7) + 5] |= 0x38;  // picture_coding_type 7
    const std::vector<uint8_t> junk(5000, 0x5A);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } kCases[] = {
        {"whole", sample},
        {"cut at a picture",
         std::vector<uint8_t>(sample.begin() + Find(sample, 0x00, 3), sample.end())},
        {"cut in the middle", std::vector<uint8_t>(sample.begin(), sample.begin() + 61234)},
        {"cut inside a header",
         std::vector<uint8_t>(sample.begin(), sample.begin() + Find(sample, 0xB3, 2) + 9)},
        {"junk first", with(0, junk)},
        {"junk inside", with(Find(sample, 0x00, 9), junk)},
        {"reserved picture type", reserved_type},
        {"no sequence header", std::vector<uint8_t>(sample.begin() + 30, sample.begin() + 20000)},
        {"nothing", junk},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EsReader whole("s.m2v", c.bytes);
        Reading expected = Read(whole, nullptr);
        auto source = std::make_unique<DribbleSource>(c.bytes);
        const DribbleSource* raw = source.get();
        EsReader streamed("s.m2v", zrdec::StreamWindow(std::move(source)));
        Reading got = Read(streamed, raw);
        EXPECT_EQ(got.units, expected.units);
        EXPECT_EQ(got.end, expected.end);
        EXPECT_LE(got.largest_lag, 2 * (got.largest_unit + 4096 + 188)) << got.largest_lag;
    }
}

// A stream cut out of a longer one starts at its first sequence header, and
// says how far that was; units skipped for damage later are counted in
// bytes, from the damaged unit to the next one handed on.
TEST(ZrdecEsReader, CountsTheBytesItSkips) {
    const std::vector<uint8_t> sample = SampleBytes();
    const size_t second_sequence = Find(sample, 0xB3, 1);
    const size_t picture = Find(sample, 0x00, 5);
    // The unit the reader hands on after that picture.
    size_t after = sample.size();
    {
        EsReader clean("s.m2v", sample);
        EsUnit unit;
        while (clean.Next(unit) == 1 && after == sample.size())
            if (unit.offset > picture) after = unit.offset;
    }
    std::vector<uint8_t> damaged = sample;
    damaged[picture + 5] &= 0xC7;  // picture_coding_type 0
    const struct {
        const char* name;
        size_t from;
        const std::vector<uint8_t>& bytes;
        uint64_t leading, skipped;
    } kCases[] = {
        {"at a sequence header", second_sequence, sample, 0, 0},
        {"at a group", Find(sample, 0xB8, 0), sample, second_sequence - Find(sample, 0xB8, 0), 0},
        {"at a picture", Find(sample, 0x00, 1), sample, second_sequence - Find(sample, 0x00, 1), 0},
        {"inside a picture", Find(sample, 0x00, 1) + 77, sample,
         second_sequence - Find(sample, 0x00, 1) - 77, 0},
        {"damaged picture", 0, damaged, 0, after - picture},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EsReader reader("cut.m2v", std::vector<uint8_t>(c.bytes.begin() + c.from, c.bytes.end()));
        EsUnit unit;
        ASSERT_EQ(reader.Next(unit), 1);
        EXPECT_EQ(unit.kind, EsUnit::kSequence);
        EXPECT_EQ(unit.offset, c.leading);
        EXPECT_EQ(reader.leading_skip(), c.leading);
        while (reader.Next(unit) == 1) {
        }
        EXPECT_TRUE(reader.error().ok()) << reader.error().Message(reader.name());
        EXPECT_EQ(reader.skipped_bytes(), c.skipped);
    }
}
