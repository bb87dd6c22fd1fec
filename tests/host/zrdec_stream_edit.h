// SPDX-License-Identifier: BSD-2-Clause
// Edits of elementary streams for the tests that start part-way.
#ifndef ZR_TESTS_HOST_ZRDEC_STREAM_EDIT_H
#define ZR_TESTS_HOST_ZRDEC_STREAM_EDIT_H

#include <string>

namespace zrdec_test {

// The stream with every sequence header but the first taken out (with the
// extensions and user data after it): the quantiser matrices that a
// picture's quant matrix extension loads then stay in force over the
// groups that follow, up to the end.
inline std::string DropLaterSequenceHeaders(const std::string& es) {
    std::string out;
    bool seen = false, dropping = false;
    size_t at = es.find(std::string("\0\0\1", 3));
    out.append(es, 0, at == std::string::npos ? es.size() : at);
    while (at != std::string::npos && at + 3 < es.size()) {
        size_t next = es.find(std::string("\0\0\1", 3), at + 3);
        const size_t end = next == std::string::npos ? es.size() : next;
        const unsigned char code = static_cast<unsigned char>(es[at + 3]);
        if (code == 0xB3) {
            dropping = seen;
            seen = true;
        } else if (code != 0xB5 && code != 0xB2) {
            dropping = false;
        }
        if (!dropping) out.append(es, at, end - at);
        at = next;
    }
    return out;
}

// The stream with its first group of pictures taken out (the headers
// before that group stay): when the second group is open, its leading B
// pictures now lack their forward reference.
inline std::string DropFirstGroup(const std::string& es) {
    const std::string group("\0\0\1\xB8", 4);
    const size_t first = es.find(group);
    const size_t second = first == std::string::npos ? first : es.find(group, first + 4);
    if (second == std::string::npos) return es;
    return es.substr(0, first) + es.substr(second);
}

}  // namespace zrdec_test

#endif  // ZR_TESTS_HOST_ZRDEC_STREAM_EDIT_H
