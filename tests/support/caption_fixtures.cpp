// SPDX-License-Identifier: BSD-2-Clause
#include "support/caption_fixtures.h"

#include <stdlib.h>

#include <sstream>

namespace zrtest {

namespace {

uint8_t Parity(int b) { return static_cast<uint8_t>(b | (__builtin_popcount(b) % 2 ? 0 : 0x80)); }

CcPair Pair(int a, int b) { return {Parity(a), Parity(b)}; }

struct CodedPicture {
    size_t end_of_extension;  // where picture user data may go
    int display;              // frame number in display order
};

// SCTE-20 user data of one field 1 pair: user_data_type_code 3, 7 reserved
// bits and vbi_data_flag 1, cc_count 1, then cc_priority 0, field_number 1,
// line_offset 11 (line 21), the two bytes least significant bit first, a
// marker bit; zero bits to the byte.
std::string Scte20UserData(const CcPair& c) {
    std::string bits = "00000001"
                       "00001"
                       "00"
                       "01"
                       "01011";
    for (uint8_t b : {c.b1, c.b2})
        for (int i = 0; i < 8; ++i) bits += (b >> i & 1) ? '1' : '0';
    bits += '1';
    while (bits.size() % 8) bits += '0';
    std::string ud("\0\0\1\xb2\x03", 5);
    for (size_t i = 0; i < bits.size(); i += 8)
        ud += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    return ud;
}

}  // namespace

std::vector<CcPair> PopOnPairs(const std::vector<std::string>& captions) {
    std::vector<CcPair> pairs;
    for (const std::string& text : captions) {
        for (int twice = 0; twice < 2; ++twice) pairs.push_back(Pair(0x14, 0x20));  // RCL
        for (int twice = 0; twice < 2; ++twice) pairs.push_back(Pair(0x14, 0x70));  // row 15
        for (size_t i = 0; i < text.size(); i += 2)
            pairs.push_back(Pair(text[i], i + 1 < text.size() ? text[i + 1] : 0));
        for (int twice = 0; twice < 2; ++twice) pairs.push_back(Pair(0x14, 0x2f));  // EOC
    }
    return pairs;
}

std::string WithCaptions(const std::string& clean, const std::vector<CcPair>& pairs,
                         CaptionCarriage carriage) {
    // The groups' offsets and the pictures: the display number of a picture
    // is its group's first frame plus its temporal_reference.
    const std::string prefix("\0\0\1", 3);
    std::vector<size_t> groups;
    std::vector<int> group_frames;
    std::vector<CodedPicture> pictures;
    int base = 0;
    for (size_t at = clean.find(prefix); at != std::string::npos; at = clean.find(prefix, at + 3)) {
        const uint8_t code = static_cast<uint8_t>(clean[at + 3]);
        if (code == 0xB8) {
            if (!groups.empty()) base += group_frames.back();
            groups.push_back(at);
            group_frames.push_back(0);
        } else if (code == 0x00 && !groups.empty()) {
            const int tr = (static_cast<uint8_t>(clean[at + 4]) << 2) |
                           (static_cast<uint8_t>(clean[at + 5]) >> 6);
            pictures.push_back({0, base + tr});
            ++group_frames.back();
        } else if (code == 0xB5 && !pictures.empty() && !pictures.back().end_of_extension &&
                   (static_cast<uint8_t>(clean[at + 4]) >> 4) == 8) {
            pictures.back().end_of_extension = clean.find(prefix, at + 4);
        }
    }
    auto pair_of = [&](int d) { return d < static_cast<int>(pairs.size()) ? pairs[d] : CcPair{}; };
    // Insertions by offset, in stream order.
    std::vector<std::pair<size_t, std::string>> inserts;
    if (carriage == CaptionCarriage::kScte20) {
        for (const CodedPicture& p : pictures)
            inserts.push_back({p.end_of_extension, Scte20UserData(pair_of(p.display))});
    } else if (carriage == CaptionCarriage::kA53) {
        for (const CodedPicture& p : pictures) {
            const CcPair c = pair_of(p.display);
            std::string ud("\0\0\1\xb2GA94\x03\x41\xff", 11);
            ud += '\xfc';
            ud += static_cast<char>(c.b1);
            ud += static_cast<char>(c.b2);
            ud += '\xff';
            inserts.push_back({p.end_of_extension, ud});
        }
    } else {
        int first = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            std::string ud("\0\0\1\xb2"
                           "CC\x01\xf8",
                           8);
            ud += static_cast<char>(0x80 | group_frames[g]);
            for (int k = 0; k < group_frames[g]; ++k) {
                const CcPair c = pair_of(first + k);
                ud += '\xff';
                ud += static_cast<char>(c.b1);
                ud += static_cast<char>(c.b2);
                ud += "\xfe\x80\x80";
            }
            first += group_frames[g];
            inserts.push_back({clean.find(prefix, groups[g] + 4), ud});
        }
    }
    std::string out;
    size_t copied = 0;
    for (const auto& insert : inserts) {
        out += clean.substr(copied, insert.first - copied) + insert.second;
        copied = insert.first;
    }
    return out + clean.substr(copied);
}

std::string Cea608Text(const std::string& triplets) {
    std::string shown, loading;
    int last_control = -1;
    for (size_t i = 0; i + 3 <= triplets.size(); i += 3) {
        const uint8_t head = static_cast<uint8_t>(triplets[i]);
        if ((head & 0x07) != 0x04) continue;  // not a valid field 1 pair
        const int a = triplets[i + 1] & 0x7f, b = triplets[i + 2] & 0x7f;
        if (a >= 0x10 && a <= 0x1f) {
            const int control = a << 8 | b;
            if (control == last_control) {  // the repeat of a doubled code
                last_control = -1;
                continue;
            }
            last_control = control;
            if ((a & 0x77) == 0x14 && b == 0x2f) {  // end of caption
                shown += (shown.empty() ? "" : "|") + loading;
                loading.clear();
            } else if (b >= 0x40 && !loading.empty()) {  // a preamble: a new row
                loading += ' ';
            }
            continue;
        }
        last_control = -1;
        if (a >= 0x20) loading += static_cast<char>(a);
        if (b >= 0x20) loading += static_cast<char>(b);
    }
    return shown;
}

std::string SccTriplets(const std::string& scc) {
    std::string out;
    std::istringstream lines(scc);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::istringstream words(line.substr(tab + 1));
        std::string word;
        while (words >> word) {
            const unsigned long v = strtoul(word.c_str(), nullptr, 16);
            out += '\xfc';
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v & 0xff);
        }
    }
    return out;
}

}  // namespace zrtest
