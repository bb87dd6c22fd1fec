// Fuzz target: the host's header parsers and stream reader on their own. Each
// parser gets a copy of the input of exactly its length, so a read past the
// end is a heap overflow the address sanitizer reports.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/es_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* p = bytes.data();
    std::string what;

    MpegSequenceInfo info{};
    MpegSequenceExtInfo ext{};
    zrdec::SequenceHeader seq;
    zrdec::PictureHeader pic;
    // Every parser at every offset of the first bytes: all lengths down to 0.
    for (size_t at = 0; at < size && at < 64; ++at) {
        const size_t n = size - at;
        zrdec::ParseSequenceHeader(p + at, n, info, what);
        zrdec::ParseSequenceExtension(p + at, n, ext, what);
        zrdec::ParseSequenceDisplayExtension(p + at, n, seq, what);
        zrdec::ParsePictureHeader(p + at, n, pic, what);
        zrdec::ParsePictureCodingExtension(p + at, n, pic, what);
    }
    for (size_t from = 0; from < size;) from = zrdec::FindStartCode(p, size, from) + 1;

    // The whole reader: every unit to the end or the first error.
    zrdec::EsReader reader("fuzz", bytes);
    zrdec::EsUnit unit;
    size_t checksum = 0;
    for (int units = 0; units < 100000 && reader.Next(unit) == 1; ++units)
        if (unit.kind == zrdec::EsUnit::kPicture && unit.length > 0)
            checksum += unit.data[0] + unit.data[unit.length - 1];
    return static_cast<int>(checksum & 0);
}
