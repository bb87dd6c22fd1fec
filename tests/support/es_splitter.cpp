// SPDX-License-Identifier: BSD-2-Clause
#include "support/es_splitter.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "picture/records.h"
#include "slice/coding_tables.h"

namespace zrtest {
namespace {
// MSB-first reader over a byte range; zeros past the end.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Get(int n) {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            const size_t byte = pos_ >> 3;
            const uint32_t bit = byte < size_ ? (data_[byte] >> (7 - (pos_ & 7))) & 1u : 0u;
            value = (value << 1) | bit;
        }
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void ReadMatrix(BitReader* bits, uint8_t* matrix) {
    for (int i = 0; i < 64; ++i) matrix[ScanTables[0][i]] = static_cast<uint8_t>(bits->Get(8));
}

MpegSequenceInfo ReadSequenceHeader(const uint8_t* p, size_t size) {
    MpegSequenceInfo s;
    InitSequenceInfo(&s);
    BitReader bits(p, size);
    s.sequence_header_code = bits.Get(32);
    s.horizontal_size_value = static_cast<uint16_t>(bits.Get(12));
    s.vertical_size_value = static_cast<uint16_t>(bits.Get(12));
    s.aspect_ratio_information = static_cast<uint8_t>(bits.Get(4));
    s.frame_rate_code = static_cast<uint8_t>(bits.Get(4));
    s.bit_rate_value = bits.Get(18);
    bits.Get(1);  // marker_bit
    s.vbv_buffer_size_value = static_cast<uint16_t>(bits.Get(10));
    s.constrained_parameters_flag = static_cast<uint8_t>(bits.Get(1));
    s.load_intra_quantiser_matrix = static_cast<uint8_t>(bits.Get(1));
    if (s.load_intra_quantiser_matrix) ReadMatrix(&bits, s.intra_quantiser_matrix);
    s.load_non_intra_quantiser_matrix = static_cast<uint8_t>(bits.Get(1));
    if (s.load_non_intra_quantiser_matrix) ReadMatrix(&bits, s.non_intra_quantiser_matrix);
    return s;
}

// sequence_extension() when the extension at p has identifier 1.
bool ReadSequenceExtension(const uint8_t* p, size_t size, MpegSequenceExtInfo* e) {
    BitReader bits(p, size);
    InitSequenceExtInfo(e);
    e->extension_start_code = bits.Get(32);
    e->extension_start_code_identifier = static_cast<uint8_t>(bits.Get(4));
    if (e->extension_start_code_identifier != 1) return false;
    e->profile_and_level_indication = static_cast<uint8_t>(bits.Get(8));
    e->progressive_sequence = static_cast<uint8_t>(bits.Get(1));
    e->chroma_format = static_cast<uint8_t>(bits.Get(2));
    e->horizontal_size_extension = static_cast<uint8_t>(bits.Get(2));
    e->vertical_size_extension = static_cast<uint8_t>(bits.Get(2));
    e->bit_rate_extension = static_cast<uint16_t>(bits.Get(12));
    bits.Get(1);  // marker_bit
    e->vbv_buffer_size_extension = static_cast<uint8_t>(bits.Get(8));
    e->low_delay = static_cast<uint8_t>(bits.Get(1));
    e->frame_rate_extension_n = static_cast<uint8_t>(bits.Get(2));
    e->frame_rate_extension_d = static_cast<uint8_t>(bits.Get(5));
    return true;
}

bool EndsPicture(uint8_t code) {
    return code == 0x00 || code == 0xB3 || code == 0xB7 || code == 0xB8;
}
}  // namespace

size_t NextStartCodeOffset(const uint8_t* data, size_t size, size_t from) {
    for (size_t i = from; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    return size;
}

std::vector<EsItem> SplitElementaryStream(const uint8_t* data, size_t size) {
    std::vector<EsItem> items;
    bool have_sequence = false;
    size_t pos = NextStartCodeOffset(data, size, 0);
    while (pos + 4 <= size) {
        const uint8_t code = data[pos + 3];
        size_t next = NextStartCodeOffset(data, size, pos + 4);
        if (code == 0xB3) {
            EsItem item;
            item.is_sequence = true;
            item.sequence = ReadSequenceHeader(data + pos, size - pos);
            if (next + 4 <= size && data[next + 3] == 0xB5)
                item.has_extension =
                    ReadSequenceExtension(data + next, size - next, &item.extension);
            items.push_back(item);
            have_sequence = true;
        } else if (code == 0x00 && have_sequence) {
            while (next + 4 <= size && !EndsPicture(data[next + 3]))
                next = NextStartCodeOffset(data, size, next + 4);
            EsItem item;
            item.offset = pos;
            item.length = std::min(next, size) - pos;
            items.push_back(item);
        }
        pos = next;
    }
    return items;
}

std::vector<size_t> FindSliceStarts(const uint8_t* data, size_t size) {
    std::vector<size_t> starts;
    for (size_t pos = NextStartCodeOffset(data, size, 0); pos + 4 <= size;
         pos = NextStartCodeOffset(data, size, pos + 3)) {
        const uint8_t code = data[pos + 3];
        if (code >= 0x01 && code <= 0xAF) starts.push_back(pos);
    }
    return starts;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

std::vector<std::string> ListStreamFiles(const std::string& directory) {
    std::vector<std::string> files;
    DIR* dir = opendir(directory.c_str());
    if (!dir) return files;
    static const char* const kExtensions[] = {".m1v", ".m2v", ".mpv", ".mpg"};
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        for (const char* ext : kExtensions) {
            const size_t n = strlen(ext);
            if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) {
                files.push_back(directory + "/" + name);
                break;
            }
        }
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace zrtest
