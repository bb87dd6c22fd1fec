// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: a whole elementary stream through the host's stream reader and
// decoding loop (reference bookkeeping, field pairs, display order) into the
// decoder object, as zrdec runs it.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/decode/decode_loop.h"
#include "host/input/es_reader.h"

namespace {

constexpr int kMaxPictures = 48;

// A sequence cut down to the small targets' size (see zrfuzz::SetSequence);
// false when the decoder still asks for planes above kMaxPlaneBytes.
bool CapSequence(IZrMpegKernelDecoder* decoder, zrdec::SequenceHeader& s) {
    zrfuzz::SetSequence(decoder, s.info, s.has_extension ? &s.ext : nullptr, 0);
    int32_t sizes[3];
    decoder->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
    return sizes[0] <= zrfuzz::kMaxPlaneBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zrfuzz::InputDecoder input_decoder;
    IZrMpegKernelDecoder* const decoder = input_decoder.get();
    if (!decoder) return 0;
    uint32_t sum = 0;
    {
        zrdec::EsReader reader("fuzz", std::vector<uint8_t>(data, data + size));
        zrdec::DecodeLoop loop(decoder, [&](const zrdec::DisplayFrame& f) {
            // Read the corners of every plane the loop hands out.
            const zrdec::PlaneGeometry& g = *f.geometry;
            sum += f.frame.plane[0][0] + f.frame.plane[0][g.luma_size - 1];
            sum += f.frame.plane[1][g.chroma_size - 1] + f.frame.plane[2][g.chroma_size - 1];
            zrfuzz::Trace(f.frame.plane[0], static_cast<size_t>(g.luma_size));
            zrfuzz::Trace(f.frame.plane[1], static_cast<size_t>(g.chroma_size));
            zrfuzz::Trace(f.frame.plane[2], static_cast<size_t>(g.chroma_size));
            return true;
        });
        // No helper thread for the concealment copies: copies of pictures
        // this small (below FrameCopier::kMinHelperBytes) stay on the
        // calling thread anyway, and a helper would be started and stopped
        // for every input.
        loop.set_copy_helpers(0);
        zrdec::EsUnit unit;
        int pictures = 0;
        bool have_sequence = false;
        while (pictures < kMaxPictures && reader.Next(unit) == 1) {
            if (unit.kind == zrdec::EsUnit::kSequence) {
                if (!CapSequence(decoder, unit.sequence)) break;
                have_sequence = loop.Sequence(unit).ok();
                if (!have_sequence) break;
            } else if (have_sequence) {
                loop.Picture(unit, true);
                ++pictures;
            }
            if (loop.stopped()) break;
        }
        loop.Finish();
        const zrdec::PictureCounts& counts = loop.counts();
        zrfuzz::Trace(&counts, sizeof(counts));
    }
    zrfuzz::TraceEnd(size);
    return static_cast<int>(sum & 0);
}
