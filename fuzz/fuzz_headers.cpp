// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: the host's header parsers and stream reader on their own. Each
// parser gets a copy of the input of exactly its length, so a read past the
// end is a heap overflow the address sanitizer reports.
#include <stddef.h>
#include <stdint.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/input/es_reader.h"

namespace {

// The input handed over in small pieces, as a pipe or a demultiplexer
// hands it to the reader's window.
class Pieces final : public zrdec::ByteSource {
public:
    explicit Pieces(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    size_t Read(uint8_t* to, size_t n) override {
        const size_t k = std::min({n, bytes_.size() - at_, size_t{1} + (at_ * 7 + calls_++) % 23});
        if (k == 0) return 0;
        memcpy(to, bytes_.data() + at_, k);
        at_ += k;
        return k;
    }
    uint64_t InputPosition() const override { return at_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
    size_t calls_ = 0;
};

// What the reader hands on, unit by unit, to compare two readings.
std::vector<std::string> Units(zrdec::EsReader& reader) {
    std::vector<std::string> units;
    zrdec::EsUnit unit;
    zrdec::PictureHeader next;
    for (int n = 0; n < 100000 && reader.Next(unit) == 1; ++n) {
        std::string text = std::to_string(unit.offset) + " " + std::to_string(unit.kind);
        if (unit.kind == zrdec::EsUnit::kPicture)
            text += " " + std::to_string(unit.length) + " " +
                    std::string(reinterpret_cast<const char*>(unit.data), unit.length);
        if (reader.PeekPicture(next)) text += " next " + std::to_string(next.picture_coding_type);
        units.push_back(text);
    }
    units.push_back(reader.error().Message() + "|" + reader.warning() + "|" + reader.damage() +
                    "|" + std::to_string(reader.leading_skip()) + "|" +
                    std::to_string(reader.skipped_bytes()));
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* p = bytes.data();
    MpegSequenceInfo info{};
    MpegSequenceExtInfo ext{};
    zrdec::SequenceHeader seq;
    zrdec::PictureHeader pic;
    zrdec::GroupHeader group;
    // Every parser at every offset of the first bytes: all lengths down to 0.
    for (size_t at = 0; at < size && at < 64; ++at) {
        const size_t n = size - at;
        (void)zrdec::ParseSequenceHeader(p + at, n, info);
        (void)zrdec::ParseSequenceExtension(p + at, n, ext);
        (void)zrdec::ParseSequenceDisplayExtension(p + at, n, seq);
        (void)zrdec::ParsePictureHeader(p + at, n, pic);
        (void)zrdec::ParsePictureCodingExtension(p + at, n, pic);
        zrdec::ParsePictureUserData(p + at, n, pic);
        zrdec::ParsePictureDisplayExtension(p + at, n, pic);
        zrdec::ParseGroupUserData(p + at, n, group);
    }
    for (size_t from = 0; from < size;) from = zrdec::FindStartCode(p, size, from) + 1;

    // The whole reader: every unit to the end or the first error.
    zrdec::EsReader reader("fuzz", bytes);
    zrdec::EsUnit unit;
    size_t checksum = 0;
    for (int units = 0; units < 100000 && reader.Next(unit) == 1; ++units)
        if (unit.kind == zrdec::EsUnit::kPicture && unit.length > 0)
            checksum += unit.data[0] + unit.data[unit.length - 1];

    // Read through a window fed a few bytes at a time, the stream gives the
    // same units, look ahead and ending as read whole.
    zrdec::EsReader whole("fuzz", bytes);
    zrdec::EsReader streamed("fuzz", zrdec::StreamWindow(std::make_unique<Pieces>(bytes)));
    if (Units(whole) != Units(streamed)) abort();
    return static_cast<int>(checksum & 0);
}
