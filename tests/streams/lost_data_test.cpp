// SPDX-License-Identifier: BSD-2-Clause
// Lost data stays local: a field that never arrives costs that field only,
// a damaged slice start code costs that slice only, and the decoder's slice
// diagnostic never reaches standard output (where hosts write video).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/es_splitter.h"
#include "support/picture_driver.h"
#include "support/stream_list.h"
#include "support/writer_streams.h"

namespace {

using namespace zrtest;

std::vector<uint8_t> WriterStreamBytes(const std::string& name) {
    for (WriterStream& ws : MakeWriterStreams())
        if (ws.name == name) return std::move(ws.bytes);
    return {};
}

std::string SharedStreamPath(const std::string& file) {
    const char* dir = getenv("ZR_STREAMS_DIR");
    return std::string(dir ? dir : ZR_STREAMS_DIR_DEFAULT) + "/" + file;
}

// Index of the first picture, from the third on, that is the second field of
// an I or P frame and has pictures after it; records.size() when none is.
size_t SecondReferenceField(const std::vector<PictureRecord>& records) {
    const PictureRecord* open = nullptr;  // a first field waiting for its pair
    for (size_t i = 0; i < records.size(); ++i) {
        const PictureRecord& r = records[i];
        const bool field = r.picture_structure == 1 || r.picture_structure == 2;
        const bool b = r.picture_coding_type == 3;
        if (field && open && open->picture_structure != r.picture_structure &&
            (open->picture_coding_type == 3) == b) {
            if (!b && i >= 2 && i + 2 < records.size()) return i;
            open = nullptr;
        } else {
            open = field ? &r : nullptr;
        }
    }
    return records.size();
}

std::vector<PictureRecord> Drive(const std::vector<uint8_t>& stream) {
    DecoderHolder holder;
    if (!holder.decoder) return {};
    return DrivePictures(holder.decoder, stream, DriveOptions{});
}

// One field of a field-picture stream is lost. Every picture after it must
// decode as when that field arrives with no slices: the same data is lost,
// but the fields after it keep their roles in their pairs.
TEST(LostData, ALostFieldCostsThatFieldOnly) {
    struct Source {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Source> sources;
    sources.push_back({"w-motion-fields-420.m2v", WriterStreamBytes("w-motion-fields-420.m2v")});
    for (const char* shared : {"tcela-tcela-8-fp-dp.m2v", "422-profile-Tek8-422-16x8inBpics.m2v"}) {
        std::vector<uint8_t> bytes = ReadWholeFile(SharedStreamPath(shared));
        if (!bytes.empty()) sources.push_back({shared, std::move(bytes)});
    }
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        ASSERT_FALSE(src.bytes.empty());
        const std::vector<PictureRecord> clean = Drive(src.bytes);
        const size_t lost = SecondReferenceField(clean);
        ASSERT_LT(lost, clean.size()) << "no second field of a reference frame";
        const PictureRecord& field = clean[lost];

        // Without the field, and with the field's header but none of its slices.
        std::vector<uint8_t> dropped(src.bytes.begin(), src.bytes.begin() + field.offset);
        dropped.insert(dropped.end(), src.bytes.begin() + field.offset + field.length,
                       src.bytes.end());
        const std::vector<size_t> slices =
            FindSliceStarts(src.bytes.data() + field.offset, field.length);
        ASSERT_FALSE(slices.empty());
        std::vector<uint8_t> emptied(src.bytes.begin(),
                                     src.bytes.begin() + field.offset + slices[0]);
        emptied.insert(emptied.end(), src.bytes.begin() + field.offset + field.length,
                       src.bytes.end());

        const std::vector<PictureRecord> without = Drive(dropped);
        const std::vector<PictureRecord> with_empty = Drive(emptied);
        ASSERT_EQ(without.size() + 1, clean.size());
        ASSERT_EQ(with_empty.size(), clean.size());
        size_t differing_from_clean = 0;
        for (size_t i = lost + 1; i < clean.size(); ++i) {
            EXPECT_EQ(without[i - 1].checksum, with_empty[i].checksum)
                << "picture " << i << " of " << clean.size() << " (type "
                << clean[i].picture_coding_type << ", structure " << clean[i].picture_structure
                << "), field " << lost << " lost";
            differing_from_clean += with_empty[i].checksum != clean[i].checksum;
        }
        // The loss is visible downstream, so the comparison above means something.
        EXPECT_GT(differing_from_clean, 0u);
    }
}

// Planes of one frame store, 16-byte aligned.
struct Planes {
    explicit Planes(IZrMpegKernelDecoder* d) {
        int32_t sizes[3];
        d->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
        for (int p = 0; p < 3; ++p) {
            bytes[p].assign(size_t(sizes[p]) + 16, 0);
            uintptr_t a = reinterpret_cast<uintptr_t>(bytes[p].data());
            plane[p] = bytes[p].data() + ((16 - a % 16) % 16);
            size[p] = sizes[p];
        }
        record = FramePlanes{plane[0], plane[1], plane[2]};
    }
    std::vector<uint8_t> bytes[3];
    uint8_t* plane[3];
    int32_t size[3];
    FramePlanes record;
};

// Decodes the first picture of an elementary stream (an I picture) into planes.
bool DecodeFirstPicture(const std::vector<uint8_t>& stream,
                        std::vector<std::vector<uint8_t>>* out) {
    const std::vector<EsItem> items = SplitElementaryStream(stream.data(), stream.size());
    DecoderHolder holder;
    if (!holder.decoder || items.size() < 2 || !items[0].is_sequence || items[1].is_sequence)
        return false;
    holder.decoder->SetSequence(&items[0].sequence,
                                items[0].has_extension ? &items[0].extension : nullptr, 0);
    Planes planes(holder.decoder);
    if (!holder.decoder->DecodePicture(stream.data() + items[1].offset, uint32_t(items[1].length),
                                       &planes.record, nullptr, nullptr))
        return false;
    out->clear();
    for (int p = 0; p < 3; ++p)
        out->emplace_back(planes.plane[p], planes.plane[p] + planes.size[p]);
    return true;
}

// One damaged byte in the slice start code of macroblock row 1 of an I
// picture: the rows below still decode.
TEST(LostData, ADamagedFirstSliceStartCodeCostsThatSliceOnly) {
    const std::vector<uint8_t> clean = ReadWholeFile(ZR_SOURCE_DIR "/samples/sample.m2v");
    ASSERT_FALSE(clean.empty());
    const std::vector<EsItem> items = SplitElementaryStream(clean.data(), clean.size());
    ASSERT_GE(items.size(), 2u);
    const size_t picture = items[1].offset;
    const std::vector<size_t> slices = FindSliceStarts(clean.data() + picture, items[1].length);
    ASSERT_GE(slices.size(), 2u);
    ASSERT_EQ(clean[picture + slices[0] + 3], 0x01);  // slice_vertical_position 1
    ASSERT_EQ(clean[picture + slices[1] + 3], 0x02);  // one slice per row

    std::vector<std::vector<uint8_t>> want, got;
    ASSERT_TRUE(DecodeFirstPicture(clean, &want));
    std::vector<uint8_t> damaged = clean;
    damaged[picture + slices[0] + 2] = 0x03;  // 00 00 03 01: no start code any more
    ASSERT_TRUE(DecodeFirstPicture(damaged, &got));

    // Luma rows 16.. and the chroma rows below the first macroblock row
    // (4:2:0 here: 8 chroma rows) are those of the clean picture.
    const int32_t luma_pitch = (items[0].sequence.horizontal_size_value + 15) & ~15;
    const size_t luma_row1 = size_t(luma_pitch) * 16, chroma_row1 = size_t(luma_pitch / 2) * 8;
    EXPECT_TRUE(std::equal(want[0].begin() + luma_row1, want[0].end(), got[0].begin() + luma_row1));
    for (int p = 1; p < 3; ++p)
        EXPECT_TRUE(
            std::equal(want[p].begin() + chroma_row1, want[p].end(), got[p].begin() + chroma_row1));
    // And the first row is what was lost.
    EXPECT_FALSE(std::equal(want[0].begin(), want[0].begin() + luma_row1, got[0].begin()));
}

// Reads everything written to a descriptor while it was redirected.
class CapturedDescriptor {
public:
    explicit CapturedDescriptor(int fd) : fd_(fd) {
        fflush(nullptr);
        char path[] = "/tmp/zr-capture-XXXXXX";
        file_ = mkstemp(path);
        unlink(path);
        saved_ = dup(fd_);
        dup2(file_, fd_);
    }
    std::string Finish() {
        fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        std::string text;
        char buffer[4096];
        lseek(file_, 0, SEEK_SET);
        for (ssize_t n; (n = read(file_, buffer, sizeof buffer)) > 0;)
            text.append(buffer, size_t(n));
        close(file_);
        return text;
    }

private:
    int fd_, file_ = -1, saved_ = -1;
};

// Damaged slices make the workers report them; the report goes to standard
// error, never into the video a host may be writing to standard output.
TEST(LostData, TheSliceDiagnosticGoesToStandardError) {
    std::vector<uint8_t> bytes = ReadWholeFile(ZR_SOURCE_DIR "/samples/sample.m2v");
    ASSERT_FALSE(bytes.empty());
    const std::vector<EsItem> items = SplitElementaryStream(bytes.data(), bytes.size());
    ASSERT_GE(items.size(), 2u);
    // quantiser_scale_code 1, extra_bit_slice 0, then ten zero bits in every
    // slice of the first picture: no macroblock_address_increment starts so.
    const std::vector<size_t> slices =
        FindSliceStarts(bytes.data() + items[1].offset, items[1].length);
    ASSERT_FALSE(slices.empty());
    for (size_t s : slices) {
        uint8_t* p = bytes.data() + items[1].offset + s;
        p[4] = 0x08, p[5] = 0x00, p[6] = 0x80;
    }
    CapturedDescriptor out(1), err(2);
    const std::vector<PictureRecord> records = Drive(bytes);
    const std::string err_text = err.Finish();
    const std::string out_text = out.Finish();
    EXPECT_FALSE(records.empty());
    EXPECT_EQ(out_text, "");
    size_t reports = 0;
    for (size_t at = 0;
         (at = err_text.find("start_of_slice(): MBAinc unsuccessful\n", at)) != std::string::npos;
         ++at)
        ++reports;
    EXPECT_EQ(reports, slices.size());
}

}  // namespace
