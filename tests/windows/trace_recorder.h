// SPDX-License-Identifier: BSD-2-Clause
// The recorder of decode traces (format in trace_replay.h): decodes an
// elementary stream with zrdec's decoding loop through a decoder that
// stands between the loop and the real one and writes down every call,
// every answer and, after each decode, a hash of the frame store written.
// The loop's frame stores are planes of the recorder's own, so every plane
// address becomes (store, offset); what the loop itself writes into a store
// between decodes (concealment copies, black fills, marks) is found by
// comparing each store with what the trace has made of it so far, and
// written down as copy, black or patch records.
#ifndef ZR_TESTS_WINDOWS_TRACE_RECORDER_H
#define ZR_TESTS_WINDOWS_TRACE_RECORDER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/status.h"
#include "zrzizare/kernel_codec.h"

namespace zrtrace {

struct RecordCounts {
    uint32_t decodes = 0;  // DecodePicture calls (frame hashes)
    uint32_t stores = 0;   // frame stores created
    uint32_t patches = 0;  // host writes recorded as copy, black or patch
};

// Decodes `stream` with `decoder` and returns the trace in `trace`; a
// failure when the stream cannot be decoded (its message takes `name` as
// the file).
zrdec::Status RecordTrace(IZrMpegKernelDecoder* decoder, const std::string& name,
                          std::vector<uint8_t> stream, std::vector<uint8_t>& trace,
                          RecordCounts* counts = nullptr);

}  // namespace zrtrace

#endif  // ZR_TESTS_WINDOWS_TRACE_RECORDER_H
