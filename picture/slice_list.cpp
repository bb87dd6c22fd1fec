// SPDX-License-Identifier: BSD-2-Clause
#include "picture/slice_list.h"

#include <string.h>

#include <new>

#include "slice/dsp.h"            // g_start_code_dsp
#include "slice/slice_decoder.h"  // IsSliceStartCode

namespace {
bool IsStartCodePrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The first offset i, 0 <= i <= length - 4, of a slice start code, or -1.
int64_t FindFirstSlice(const uint8_t* data, int64_t length) {
    for (int64_t i = 0; i <= length - 4; ++i)
        if (IsStartCodePrefix(data + i) && IsSliceStartCode(data[i + 3])) return i;
    return -1;
}
}  // namespace

StartCodeWalk::StartCodeWalk(const uint8_t* data, int64_t length)
    : base_(data), length_(data ? length : 0) {}

const uint8_t* StartCodeWalk::Next() {
    // The first start code needs its four bytes; a later one only its prefix
    // (a prefix in the last three bytes is handed over too, and the slice
    // decoder reads what follows the data as zeros).
    const int64_t j = first_ ? FindFirstSlice(base_, length_)
                             : g_start_code_dsp->find_start_code_prefix(base_, length_);
    first_ = false;
    if (j < 0) {
        length_ = 0;
        return nullptr;
    }
    const uint8_t* const code = base_ + j;
    last_byte_ = j + 3 < length_ ? code[3] : -1;
    // The next search starts after the four bytes of this start code.
    const int64_t skip = j + 4 < length_ ? j + 4 : length_;
    base_ += skip;
    length_ -= skip;
    return code;
}

SliceList::~SliceList() {
    delete[] starts_;
    delete[] group_starts_;
}

bool SliceList::Reserve(uint32_t entries) {
    if (entries <= capacity_) return true;
    if (capacity_ > UINT32_MAX / 2) return false;
    const uint32_t capacity = capacity_ ? 2 * capacity_ : 256;
    const uint8_t** starts = new (std::nothrow) const uint8_t*[capacity];
    uint32_t* groups = new (std::nothrow) uint32_t[capacity];
    if (!starts || !groups) {
        delete[] starts;
        delete[] groups;
        return false;
    }
    if (count_) memcpy(starts, starts_, count_ * sizeof(*starts));
    if (group_count_) memcpy(groups, group_starts_, group_count_ * sizeof(*groups));
    delete[] starts_;
    delete[] group_starts_;
    starts_ = starts;
    group_starts_ = groups;
    capacity_ = capacity;
    return true;
}

bool SliceList::Build(const uint8_t* data, int64_t length, uint32_t rows_per_group) {
    count_ = 0;
    group_count_ = 0;
    StartCodeWalk walk(data, length);
    uint32_t group_row = 0;  // slice_vertical_position of the group's first slice
    while (const uint8_t* code = walk.Next()) {
        if (!Reserve(count_ + 1)) {
            count_ = group_count_ = 0;
            return false;
        }
        if (walk.LastByte() >= 0 && IsSliceStartCode(uint32_t(walk.LastByte()))) {
            const uint32_t row = uint32_t(walk.LastByte());
            const uint32_t rows = row > group_row ? row - group_row : group_row - row;
            if (group_count_ == 0 || rows >= rows_per_group) {
                group_starts_[group_count_++] = count_;
                group_row = row;
            }
        }
        starts_[count_++] = code;
    }
    return true;
}
