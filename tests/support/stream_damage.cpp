// SPDX-License-Identifier: BSD-2-Clause
#include "support/stream_damage.h"

#include <stdio.h>

#include <algorithm>

#include "support/es_splitter.h"

namespace zrtest {

void DamagedStream::Copy(const std::vector<uint8_t>& clean, size_t from, size_t n) {
    if (n == 0) return;
    Segment s{bytes.size(), from, n};
    if (!segments_.empty()) {
        Segment& last = segments_.back();
        if (last.at + last.length == s.at && last.from + last.length == s.from) {
            last.length += n;
            s.length = 0;
        }
    }
    if (s.length) segments_.push_back(s);
    bytes.insert(bytes.end(), clean.begin() + static_cast<ptrdiff_t>(from),
                 clean.begin() + static_cast<ptrdiff_t>(from + n));
}

void DamagedStream::Insert(const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); }

int64_t DamagedStream::CleanOffset(size_t offset, size_t length) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), offset,
                               [](size_t o, const Segment& s) { return o < s.at; });
    if (it == segments_.begin()) return -1;
    --it;
    if (offset + length > it->at + it->length) return -1;
    return static_cast<int64_t>(it->from + (offset - it->at));
}

CleanMap DamagedStream::Map() const {
    return [this](size_t offset, size_t length) { return CleanOffset(offset, length); };
}

std::string DamageCase::Name() const {
    static const char* const kNames[] = {"flips",  "truncation", "dropped",  "duplicated",
                                         "zeroed", "swapped",    "startcode"};
    char buffer[80];
    if (damage == Damage::kBitFlips)
        snprintf(buffer, sizeof(buffer), "flips-%g-seed%u", rate, seed);
    else
        snprintf(buffer, sizeof(buffer), "%s-x%d-seed%u", kNames[static_cast<int>(damage)], count,
                 seed);
    return buffer;
}

std::vector<DamageCase> StandardDamageCases() {
    return {
        {Damage::kBitFlips, 1e-5, 0, 1},       {Damage::kBitFlips, 1e-4, 0, 2},
        {Damage::kBitFlips, 1e-3, 0, 3},       {Damage::kBitFlips, 1e-2, 0, 4},
        {Damage::kTruncation, 0, 1, 5},        {Damage::kTruncation, 0, 1, 6},
        {Damage::kDroppedRun, 0, 3, 7},        {Damage::kDuplicatedRun, 0, 3, 8},
        {Damage::kZeroedRun, 0, 3, 9},         {Damage::kSwappedSlices, 0, 3, 10},
        {Damage::kStartCodeInSlice, 0, 3, 11},
    };
}

namespace {

using Rng = std::mt19937_64;

size_t Uniform(Rng& rng, size_t lo, size_t hi) {  // inclusive
    return std::uniform_int_distribution<size_t>(lo, hi)(rng);
}

// Random runs [start, start + length) in increasing, non-overlapping order.
std::vector<std::pair<size_t, size_t>> RandomRuns(Rng& rng, size_t size, int count) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (int i = 0; i < count && size > 1; ++i) {
        const size_t length = std::min(Uniform(rng, 1, 4096), size / 4 + 1);
        runs.push_back({Uniform(rng, 0, size - 1), length});
    }
    std::sort(runs.begin(), runs.end());
    size_t end = 0;
    std::vector<std::pair<size_t, size_t>> kept;
    for (auto [start, length] : runs) {
        if (start < end) continue;
        length = std::min(length, size - start);
        kept.push_back({start, length});
        end = start + length;
    }
    return kept;
}

struct SliceRange {
    size_t start, end;
};

// Every slice of the stream with its bytes up to the next start code.
std::vector<SliceRange> Slices(const std::vector<uint8_t>& s) {
    std::vector<SliceRange> slices;
    for (size_t at : FindSliceStarts(s.data(), s.size()))
        slices.push_back({at, NextStartCodeOffset(s.data(), s.size(), at + 4)});
    return slices;
}

DamagedStream FlipBits(const std::vector<uint8_t>& clean, double rate, Rng& rng) {
    const double bits = static_cast<double>(clean.size()) * 8;
    std::poisson_distribution<size_t> how_many(bits * rate);
    const size_t flips = std::max<size_t>(1, how_many(rng));
    std::vector<size_t> positions;
    for (size_t i = 0; i < flips; ++i) positions.push_back(Uniform(rng, 0, clean.size() * 8 - 1));
    std::sort(positions.begin(), positions.end());
    DamagedStream out;
    size_t pos = 0;  // next clean byte to copy
    for (size_t i = 0; i < positions.size();) {
        const size_t byte = positions[i] / 8;
        uint8_t value = clean[byte];
        for (; i < positions.size() && positions[i] / 8 == byte; ++i)
            value ^= uint8_t(0x80 >> (positions[i] % 8));
        out.Copy(clean, pos, byte - pos);
        out.Insert(&value, 1);
        pos = byte + 1;
    }
    out.Copy(clean, pos, clean.size() - pos);
    return out;
}

DamagedStream Runs(const std::vector<uint8_t>& clean, Damage damage, int count, Rng& rng) {
    DamagedStream out;
    size_t pos = 0;
    static const uint8_t kZeros[4096] = {};
    for (auto [start, length] : RandomRuns(rng, clean.size(), count)) {
        out.Copy(clean, pos, start - pos);
        if (damage == Damage::kDuplicatedRun) {
            // Both copies are the clean bytes; only what straddles the seam
            // maps nowhere, which the segment bookkeeping gives for free.
            out.Copy(clean, start, length);
            out.Copy(clean, start, length);
        } else if (damage == Damage::kZeroedRun) {
            out.Insert(kZeros, length);
        }
        pos = start + length;
    }
    out.Copy(clean, pos, clean.size() - pos);
    return out;
}

DamagedStream SwapSlices(const std::vector<uint8_t>& clean, int count, Rng& rng) {
    const std::vector<SliceRange> slices = Slices(clean);
    // Pairs of neighbouring slices of one picture: nothing but slices between.
    std::vector<size_t> firsts;
    for (size_t i = 0; i + 1 < slices.size(); ++i)
        if (slices[i].end == slices[i + 1].start) firsts.push_back(i);
    DamagedStream out;
    std::vector<size_t> chosen;
    for (int i = 0; i < count && !firsts.empty(); ++i)
        chosen.push_back(firsts[Uniform(rng, 0, firsts.size() - 1)]);
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    size_t pos = 0;
    size_t last_end = 0;
    for (size_t i : chosen) {
        const SliceRange a = slices[i], b = slices[i + 1];
        if (a.start < last_end) continue;
        out.Copy(clean, pos, a.start - pos);
        // The second slice first, then the first: both keep clean bytes, but
        // the picture holding them maps nowhere as one piece.
        out.Copy(clean, b.start, b.end - b.start);
        out.Copy(clean, a.start, a.end - a.start);
        pos = b.end;
        last_end = b.end;
    }
    out.Copy(clean, pos, clean.size() - pos);
    return out;
}

DamagedStream StartCodesInSlices(const std::vector<uint8_t>& clean, int count, Rng& rng) {
    const std::vector<SliceRange> slices = Slices(clean);
    std::vector<size_t> places;
    for (int i = 0; i < count && !slices.empty(); ++i) {
        const SliceRange s = slices[Uniform(rng, 0, slices.size() - 1)];
        if (s.end > s.start + 6) places.push_back(Uniform(rng, s.start + 5, s.end - 1));
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    static const uint8_t kPictureStartCode[4] = {0, 0, 1, 0};
    DamagedStream out;
    size_t pos = 0;
    for (size_t at : places) {
        out.Copy(clean, pos, at - pos);
        out.Insert(kPictureStartCode, 4);
        pos = at;
    }
    out.Copy(clean, pos, clean.size() - pos);
    return out;
}

}  // namespace

DamagedStream MakeDamaged(const std::vector<uint8_t>& clean, const DamageCase& c) {
    Rng rng(c.seed * 0x9E3779B97F4A7C15ull + clean.size());
    switch (c.damage) {
    case Damage::kBitFlips: return FlipBits(clean, c.rate, rng);
    case Damage::kTruncation: {
        DamagedStream out;
        out.Copy(clean, 0, clean.empty() ? 0 : Uniform(rng, 0, clean.size() - 1));
        return out;
    }
    case Damage::kDroppedRun:
    case Damage::kDuplicatedRun:
    case Damage::kZeroedRun: return Runs(clean, c.damage, c.count, rng);
    case Damage::kSwappedSlices: return SwapSlices(clean, c.count, rng);
    case Damage::kStartCodeInSlice: return StartCodesInSlices(clean, c.count, rng);
    }
    return DamagedStream{};
}

std::vector<uint8_t> FirstPictures(const std::vector<uint8_t>& stream, size_t pictures) {
    const uint8_t* data = stream.data();
    size_t seen = 0;
    for (size_t at = NextStartCodeOffset(data, stream.size(), 0); at + 4 <= stream.size();
         at = NextStartCodeOffset(data, stream.size(), at + 4)) {
        const uint8_t code = data[at + 3];
        if (code == 0x00 || code == 0xB3 || code == 0xB7 || code == 0xB8) {
            if (seen == pictures) return std::vector<uint8_t>(data, data + at);
            if (code == 0x00) ++seen;
        }
    }
    return stream;
}

}  // namespace zrtest
