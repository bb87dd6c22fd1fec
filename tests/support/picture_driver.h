// SPDX-License-Identifier: BSD-2-Clause
// Test support: decodes an elementary stream picture by picture through a
// decoder object with zrdec's decoding loop (host/decode/decode_loop.h: its
// frame stores, two references and field pairs sharing a store, in planes of
// this driver's own), and records for every picture where its bytes came from,
// which pictures it predicted from and a checksum of what it wrote.
//
// Damage tests decode a clean stream and a damaged copy and compare the
// records: a picture whose bytes are untouched, whose references hold the
// same undamaged pictures and whose decoder state is untouched must write
// exactly the same samples.
//
// With guard pages on, every picture's bytes and every plane end right before
// an inaccessible page, so a read past the picture or a write past a plane
// faults at once.
#ifndef ZR_TESTS_SUPPORT_PICTURE_DRIVER_H
#define ZR_TESTS_SUPPORT_PICTURE_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "zrzizare/kernel_codec.h"

namespace zrtest {

// A region of memory between two PROT_NONE pages: it ends right before one
// (kEnd, for overruns) or starts right after the other (kStart, for reads or
// writes before the start). Move-only.
enum class GuardSide { kEnd, kStart };

class GuardedBuffer {
public:
    GuardedBuffer() = default;
    explicit GuardedBuffer(size_t size, GuardSide side = GuardSide::kEnd);
    ~GuardedBuffer();
    GuardedBuffer(GuardedBuffer&& other) noexcept;
    GuardedBuffer& operator=(GuardedBuffer&& other) noexcept;
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void Free();
    uint8_t* mapping_ = nullptr;
    size_t mapping_size_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Maps a byte range of the stream being decoded to the offset of the same
// bytes in the clean stream, or -1 when any of them is damaged (or when the
// range does not exist in the clean stream in one piece).
using CleanMap = std::function<int64_t(size_t offset, size_t length)>;

struct PictureRecord {
    int64_t source = -1;  // clean offset of the picture's bytes, -1 damaged
    size_t offset = 0;    // offset in the stream decoded
    size_t length = 0;
    int picture_coding_type = 0;
    int picture_structure = 3;
    bool decoded = false;  // false when the sequence was unusable
    int32_t result = 0;    // DecodePicture's result
    // Clean offsets of what the references hold (-1: nothing, -2: damaged).
    int64_t forward_key = -1, backward_key = -1, same_frame_key = -1;
    int64_t sequence_key = -1;   // clean offset of the governing sequence header
    bool state_damaged = false;  // decoder state carried from a damaged picture
    bool tainted = false;        // output may legitimately differ from clean
    uint64_t checksum = 0;       // of the rows this picture wrote
};

struct DriveOptions {
    bool guard_pages = false;
    GuardSide guard_side = GuardSide::kEnd;  // which end of each plane touches its guard
    CleanMap clean_map;                      // null: the stream is the clean one
    // The records of the clean stream's decode. With them a picture counts as
    // untouched only when its clean twin had the same references, so that
    // damage reaching a reference by a different route is tracked too.
    const std::vector<PictureRecord>* clean_records = nullptr;
    size_t max_pictures = SIZE_MAX;
    // Sequences whose frame stores (all three planes) would be larger are
    // skipped with their pictures, to keep the tests' memory small.
    int64_t max_frame_store_bytes = 24 << 20;
    // Prints each sequence and picture to stderr before it is handed over,
    // to find the one a fault comes from.
    bool trace = false;
};

// Decodes the stream with `decoder` and returns one record per picture.
std::vector<PictureRecord> DrivePictures(IZrMpegKernelDecoder* decoder,
                                         const std::vector<uint8_t>& stream,
                                         const DriveOptions& options);

// Indices (into `damaged`, decoded with options.clean_records = &clean) of
// pictures that must equal their clean twin but do not.
std::vector<size_t> UnexpectedDifferences(const std::vector<PictureRecord>& clean,
                                          const std::vector<PictureRecord>& damaged);

// Creates a decoder object directly (no module loading); null on failure.
IZrMpegKernelDecoder* CreateDecoder();

// A decoder from CreateDecoder for the length of a scope (null when the
// module could not make one).
struct DecoderHolder {
    IZrMpegKernelDecoder* decoder = CreateDecoder();
    ~DecoderHolder() {
        if (decoder) decoder->Release();
    }
};

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_PICTURE_DRIVER_H
