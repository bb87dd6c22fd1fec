// SPDX-License-Identifier: BSD-2-Clause
// The slices of one picture as the worker pool shares them out: the walk over
// the picture's start codes, and the list of them in stream order cut into
// groups of whole macroblock rows that one thread decodes at a time.
#ifndef ZR_PICTURE_SLICE_LIST_H
#define ZR_PICTURE_SLICE_LIST_H

#include <stddef.h>
#include <stdint.h>

// The start codes of a picture's data in stream order: from the first slice
// start code of any row (00 00 01 01 to 00 00 01 AF), so that a picture whose
// first slice start code is damaged still decodes the slices after it, then
// every further 00 00 01, whatever its fourth byte (the slice decoder rejects
// what is not a slice). Reads only the bytes it is given.
class StartCodeWalk {
public:
    StartCodeWalk(const uint8_t* data, int64_t length);
    // The next start code's first byte, or null when there is none.
    const uint8_t* Next();
    // The last byte of the start code Next returned; -1 when the data ends
    // inside its prefix's three bytes.
    int32_t LastByte() const { return last_byte_; }

private:
    const uint8_t* base_;
    int64_t length_;  // bytes from base_ to the end of the data
    bool first_ = true;
    int32_t last_byte_ = -1;
};

// The picture's start codes, and the groups that the threads claim one at a
// time. A group is a run of consecutive start codes that ends where a slice
// begins at least `rows_per_group` macroblock rows below the group's first
// slice (slice_vertical_position, the start code's last byte): a thread then
// writes whole rows, so no two threads write samples next to each other, and
// a group is enough work to be worth a claim. Rows are only the measure of a
// group: slices out of order (damage) make groups of other sizes, and the
// macroblock claims keep the picture the same whatever they are.
class SliceList {
public:
    SliceList() = default;
    ~SliceList();
    SliceList(const SliceList&) = delete;
    SliceList& operator=(const SliceList&) = delete;

    // Lists the start codes of the data; false when memory for the list is
    // short (the list is then empty).
    bool Build(const uint8_t* data, int64_t length, uint32_t rows_per_group);

    uint32_t size() const { return count_; }
    const uint8_t* start(uint32_t n) const { return starts_[n]; }
    uint32_t group_count() const { return group_count_; }
    // Group g holds the entries group_begin(g) to group_begin(g + 1) - 1.
    uint32_t group_begin(uint32_t g) const { return g < group_count_ ? group_starts_[g] : count_; }

private:
    // Room for one more entry (and one more group); false when memory is
    // short.
    bool Reserve(uint32_t entries);

    const uint8_t** starts_ = nullptr;
    uint32_t* group_starts_ = nullptr;
    uint32_t capacity_ = 0;  // of both arrays
    uint32_t count_ = 0;
    uint32_t group_count_ = 0;
};

#endif  // ZR_PICTURE_SLICE_LIST_H
