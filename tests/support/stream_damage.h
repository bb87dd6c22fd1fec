// SPDX-License-Identifier: BSD-2-Clause
// Test support: damaged copies of an elementary stream that remember which of
// their bytes are still the clean stream's, so that a test can tell which
// pictures must decode exactly as before.
#ifndef ZR_TESTS_SUPPORT_STREAM_DAMAGE_H
#define ZR_TESTS_SUPPORT_STREAM_DAMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "support/picture_driver.h"

namespace zrtest {

class DamagedStream {
public:
    std::vector<uint8_t> bytes;

    // Appends clean bytes [from, from + n) of `clean`.
    void Copy(const std::vector<uint8_t>& clean, size_t from, size_t n);
    // Appends bytes that belong to no clean position.
    void Insert(const uint8_t* p, size_t n);

    // Clean offset of [offset, offset + length) when it is one undamaged
    // piece of the clean stream, else -1.
    int64_t CleanOffset(size_t offset, size_t length) const;
    CleanMap Map() const;

private:
    struct Segment {
        size_t at, from, length;  // bytes [at, at + length) are clean [from, ...)
    };
    std::vector<Segment> segments_;
};

enum class Damage {
    kBitFlips,          // parameter: flips per bit
    kTruncation,        // cut at a random point
    kDroppedRun,        // a run of 1..4096 bytes removed
    kDuplicatedRun,     // a run repeated in place
    kZeroedRun,         // a run set to zero
    kSwappedSlices,     // two slices of a picture exchanged
    kStartCodeInSlice,  // a picture start code inserted inside a slice
};

struct DamageCase {
    Damage damage;
    double rate;  // kBitFlips only
    int count;    // how many places are damaged (runs, swaps, insertions)
    uint32_t seed;
    std::string Name() const;
};

// The damage cases every stream goes through.
std::vector<DamageCase> StandardDamageCases();

DamagedStream MakeDamaged(const std::vector<uint8_t>& clean, const DamageCase& c);

// The clean stream cut after its first `pictures` pictures (at the start
// code that follows the last of them); the whole stream when it is shorter.
std::vector<uint8_t> FirstPictures(const std::vector<uint8_t>& stream, size_t pictures);

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_STREAM_DAMAGE_H
