// SPDX-License-Identifier: BSD-2-Clause
// Test support: closed captions put into a clean MPEG-2 video stream as the
// encoders of DVDs and ATSC broadcasts carry them, and the text that the
// CEA-608 byte pairs of a caption track show.
#ifndef ZR_TESTS_SUPPORT_CAPTION_FIXTURES_H
#define ZR_TESTS_SUPPORT_CAPTION_FIXTURES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace zrtest {

struct CcPair {
    uint8_t b1 = 0x80, b2 = 0x80;  // with their odd parity bits
};

// Field 1 pairs of pop-on captions, one after the other: for each, resume
// caption loading, a preamble for row 15, the text two characters to a
// pair, end of caption; control pairs are sent twice, as encoders do.
std::vector<CcPair> PopOnPairs(const std::vector<std::string>& captions);

enum class CaptionCarriage {
    kA53,     // 'GA94' user data after each picture's coding extension
    kDvd,     // 'CC' user data after each group header, a pair per frame
    kScte20,  // SCTE-20 user data after each picture's coding extension
};

// `clean` (frame pictures, a group header before each I picture) with the
// pairs inserted so that the frame shown d-th carries pairs[d] (padding
// after the last): coded in display order, whatever the coding order.
std::string WithCaptions(const std::string& clean, const std::vector<CcPair>& pairs,
                         CaptionCarriage carriage);

// The captions that the field 1 pairs of cc_data triplets (marker/valid/
// type byte, two bytes) show, each at its end of caption, joined by '|'.
std::string Cea608Text(const std::string& triplets);

// The pairs of a Scenarist SCC file, in order, as field 1 triplets.
std::string SccTriplets(const std::string& scc);

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_CAPTION_FIXTURES_H
