// SPDX-License-Identifier: BSD-2-Clause
// Parse completeness: every slice of every picture of every stream must be
// parsed by the macroblock loop right to the end of its data, with no invalid
// code met on the way. The slices are decoded one by one on the test thread,
// so that the end position of each can be read from the slice decoder. This
// checks the parsing of P, B and D pictures independently of their pixels.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/kernel_decoder.h"
#include "picture/mpeg_decoder.h"
#include "platform/zr_platform.h"
#include "slice/slice_decoder.h"
#include "support/es_splitter.h"
#include "support/writer_streams.h"

namespace {

using zrtest::EsItem;
using zrtest::FindSliceStarts;
using zrtest::ListStreamFiles;
using zrtest::NextStartCodeOffset;
using zrtest::ReadWholeFile;
using zrtest::SplitElementaryStream;

// One frame's planes, 64-byte aligned, filled mid-grey.
class PlaneSet {
public:
    PlaneSet() = default;
    // The destructor frees raw plane pointers, so a copied set would free the same memory twice.
    PlaneSet(const PlaneSet&) = delete;
    PlaneSet& operator=(const PlaneSet&) = delete;
    ~PlaneSet() { Free(); }
    // May be called again for each new sequence header, as the old planes are released first. On
    // failure the planes already obtained stay in the set until the next Allocate or the
    // destructor.
    bool Allocate(const int32_t sizes[3]) {
        Free();
        for (int p = 0; p < 3; ++p) {
            // A zero or negative size becomes one byte, so a null result below can only mean that
            // the allocation failed.
            const size_t size = static_cast<size_t>(sizes[p] > 0 ? sizes[p] : 1);
            planes_[p] = static_cast<uint8_t*>(zr::AlignedMalloc(size, 64));
            if (!planes_[p]) return false;
            memset(planes_[p], 128, size);
        }
        return true;
    }
    // Hands out bare pointers; they are valid only until the next Allocate or the end of the set.
    FramePlanes Frame() const { return FramePlanes{planes_[0], planes_[1], planes_[2]}; }

private:
    // Resetting each pointer makes repeated calls harmless, including one after an Allocate that
    // stopped halfway.
    void Free() {
        for (uint8_t*& p : planes_) {
            if (p) zr::AlignedFree(p);
            p = nullptr;
        }
    }
    uint8_t* planes_[3] = {};
};

struct StreamReport {
    int pictures = 0;
    int slices = 0;
    int failures = 0;
    std::string first_failure;
    bool skipped = false;  // not a video elementary stream
};

// True when no bit from bit position begin up to end_byte (exclusive) is set.
bool OnlyZeroBitsLeft(const uint8_t* slice, int64_t begin, int64_t end_byte) {
    // Bits are numbered from the most significant bit of byte 0: bit 10 is in byte 1, shifted down
    // by 5. When begin is at or past the end, nothing is examined and the result is true.
    for (int64_t bit = begin; bit < end_byte * 8; ++bit)
        if ((slice[bit >> 3] >> (7 - (bit & 7))) & 1) return false;
    return true;
}

const char* TypeName(int32_t type) {
    switch (type) {
    case 1: return "I";
    case 2: return "P";
    case 3: return "B";
    case 4: return "D";
    default: return "?";
    }
}

// Counts every failure but keeps the text of the first only, so one bad slice cannot flood the
// summary line.
void RecordFailure(StreamReport* report, int picture, const char* type, size_t slice_offset,
                   const std::string& what) {
    ++report->failures;
    if (!report->first_failure.empty()) return;
    char text[200];
    snprintf(text, sizeof(text), "picture %d (%s), slice at byte %zu of the picture: ", picture,
             type, slice_offset);
    report->first_failure = text + what;
}

// Macroblock rows (slice_vertical_position - 1) whose slices are damaged on
// purpose and must end at their invalid code instead.
using DamagedRows = std::vector<int>;

// Runs one slice at a time through the shared slice decoder and judges each by its fault flag and
// end position. The caller must have parsed the picture header and set the planes in d beforehand.
void ParseSlicesOfPicture(CMPEGDecoder& d, CMPEGSliceDec& slice, const uint8_t* picture,
                          size_t length, int picture_number, const DamagedRows& damaged,
                          StreamReport* report) {
    const char* type = TypeName(d.picture_coding_type);
    for (size_t offset : FindSliceStarts(picture, length)) {
        const int row = picture[offset + 3] - 1;
        if (std::find(damaged.begin(), damaged.end(), row) != damaged.end()) continue;
        ++report->slices;
        // The search starts behind this slice's own four-byte start code, which would otherwise be
        // found again. The length still includes those four bytes, matching the bit position,
        // which is compared with it from the same origin.
        const size_t end = NextStartCodeOffset(picture, length, offset + 4);
        const int64_t slice_bytes = static_cast<int64_t>(end - offset);

        slice.InitialFill(picture + offset);
        SliceState state = {};
        const int32_t started = slice.start_of_slice(&state);
        if (started != 1) {
            RecordFailure(report, picture_number, type, offset,
                          "start_of_slice returned " + std::to_string(started));
            continue;
        }
        // The slice decoder is reused, so a flag left by an earlier slice would be blamed on this
        // one.
        slice.fault_flag = 0;
        slice.DecodeMacroblocks(&state);
        const int64_t position = slice.BitPosition();
        if (slice.fault_flag) {
            // The fault is tested first because the position then marks the invalid code, not a
            // normal end.
            RecordFailure(report, picture_number, type, offset,
                          "invalid code at bit " + std::to_string(position) + " of " +
                              std::to_string(slice_bytes * 8) + ", macroblock " +
                              std::to_string(state.macroblock_address));
        } else if (position > slice_bytes * 8) {
            // For a slice of 100 bytes, position 803 is 3 bits too far. This test must precede the
            // next one, which would see an empty range and accept the overrun.
            RecordFailure(
                report, picture_number, type, offset,
                "parse ran " + std::to_string(position - slice_bytes * 8) + " bits past the slice");
        } else if (!OnlyZeroBitsLeft(picture + offset, position, slice_bytes)) {
            // Zero bits after the last macroblock are accepted as padding before the next start
            // code; a set bit means the loop stopped too early.
            RecordFailure(report, picture_number, type, offset,
                          "loop ended at bit " + std::to_string(position) + " of " +
                              std::to_string(slice_bytes * 8) + " with data left, macroblock " +
                              std::to_string(state.macroblock_address));
        }
    }
}

StreamReport ParseStream(const std::vector<uint8_t>& data, const DamagedRows& damaged = {}) {
    StreamReport report;
    // 00 00 01 BA is the pack start code that opens a program stream.
    if (data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xBA) {
        report.skipped = true;
        return report;
    }
    CZrMpegKernelDecoder decoder;
    if (!decoder.mpeg_decoder) {
        report.failures = 1;
        report.first_failure = "no decoder";
        return report;
    }
    CMPEGDecoder& d = *decoder.mpeg_decoder;
    CMPEGSliceDec slice(&d);
    // The reference planes are never filled with decoded pictures and stay grey. Prediction needs
    // readable memory of the right size, but its pixels do not affect the parsing checked here.
    PlaneSet current, forward, backward;
    bool have_sequence = false;

    for (const EsItem& item : SplitElementaryStream(data.data(), data.size())) {
        if (item.is_sequence) {
            // The sequence must be set before the plane sizes are asked for, and a later sequence
            // may change them.
            decoder.SetSequence(&item.sequence, item.has_extension ? &item.extension : nullptr, 0);
            int32_t sizes[3];
            decoder.GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
            have_sequence =
                current.Allocate(sizes) && forward.Allocate(sizes) && backward.Allocate(sizes);
            continue;
        }
        // Without a sequence, or after a failed allocation, there are no planes to decode into.
        if (!have_sequence) continue;
        const uint8_t* picture = data.data() + item.offset;
        ++report.pictures;
        // Must come before the code below, which reads the picture's type and structure from d.
        decoder.ParsePictureHeader(picture, static_cast<uint32_t>(item.length));

        // The planes as the decoding call sets them up: a bottom field is
        // written from the frame's second line.
        FramePlanes output = current.Frame();
        if (d.picture_structure == 2) {
            output.y += d.coded_width;
            output.cb += d.chroma_width;
            output.cr += d.chroma_width;
        }
        const int32_t type = d.picture_coding_type;
        d.forward_ref = (type == 2 || type == 3) ? forward.Frame() : FramePlanes{};
        d.backward_ref = type == 3 ? backward.Frame() : FramePlanes{};
        d.current_frame = output;
        d.PreparePicture();
        d.picture_data = picture;
        d.picture_length = static_cast<int32_t>(item.length);
        decoder.PairFields();
        ParseSlicesOfPicture(d, slice, picture, item.length, report.pictures - 1, damaged, &report);
    }
    return report;
}

// Requiring at least one slice keeps a stream in which nothing was parsed from passing with zero
// failures.
void Report(const std::string& name, const StreamReport& r) {
    if (r.skipped) {
        printf("%-44s skipped: a program stream, not a video elementary stream\n", name.c_str());
        return;
    }
    printf("%-44s pictures %4d  slices %6d  failures %5d%s%s\n", name.c_str(), r.pictures, r.slices,
           r.failures, r.first_failure.empty() ? "" : "  first: ", r.first_failure.c_str());
    EXPECT_EQ(r.failures, 0) << name << ": " << r.first_failure;
    EXPECT_GT(r.slices, 0) << name;
}

void CheckDirectory(const std::string& directory) {
    const std::vector<std::string> files = ListStreamFiles(directory);
    // GTEST_SKIP returns from this helper only, so a caller must not rely on it to end the test.
    if (files.empty()) GTEST_SKIP() << "no streams in " << directory;
    for (const std::string& path : files)
        Report(path.substr(path.find_last_of('/') + 1), ParseStream(ReadWholeFile(path)));
}

TEST(ParseCompleteness, ReferenceStreams) {
    const char* dir = getenv("ZR_STREAMS_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "ZR_STREAMS_DIR not set";
    CheckDirectory(dir);
}

TEST(ParseCompleteness, FixtureStreams) {
    CheckDirectory(std::string(ZR_SOURCE_DIR) + "/tests/streams");
}

// The test writer's streams; in those with a deliberately damaged slice, the
// other slices must still parse to their ends.
TEST(ParseCompleteness, WriterStreams) {
    const std::vector<zrtest::WriterStream> streams = zrtest::MakeWriterStreams();
    if (streams.empty()) GTEST_SKIP() << "the writer made no streams";
    // The damaged rows are left out in every picture of the stream, not just in one.
    for (const zrtest::WriterStream& w : streams)
        Report(w.name, ParseStream(w.bytes, w.damaged_mb_rows));
}

}  // namespace
