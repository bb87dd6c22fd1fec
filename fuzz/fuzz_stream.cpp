// Fuzz target: a whole elementary stream through the host's stream reader and
// decoding loop (reference bookkeeping, field pairs, display order) into the
// decoder object, as zrdec runs it.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/decode_loop.h"
#include "host/es_reader.h"

namespace {

constexpr int kMaxPictures = 48;

// Luma plane bytes of a sequence, as the decoder would size it (rows of
// whole macroblocks, interlaced pictures in pairs of macroblock rows).
int64_t LumaBytes(const zrdec::SequenceHeader& s) {
    int64_t width = s.info.horizontal_size_value & 0xFFF;
    int64_t height = s.info.vertical_size_value & 0xFFF;
    if (s.has_extension) {
        width |= int64_t{s.ext.horizontal_size_extension} << 12;
        height |= int64_t{s.ext.vertical_size_extension} << 12;
    }
    return (width + 15) / 16 * 16 * ((height + 31) / 32 * 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IZrMpegKernelDecoder* decoder = zrfuzz::NewDecoder();
    if (!decoder) return 0;
    uint32_t sum = 0;
    {
        zrdec::EsReader reader("fuzz", std::vector<uint8_t>(data, data + size));
        zrdec::DecodeLoop loop(decoder, [&](const zrdec::DisplayFrame& f) {
            // Read the corners of every plane the loop hands out.
            const zrdec::PlaneGeometry& g = *f.geometry;
            sum += f.frame.plane[0][0] + f.frame.plane[0][g.luma_size - 1];
            sum += f.frame.plane[1][g.chroma_size - 1] + f.frame.plane[2][g.chroma_size - 1];
            return true;
        });
        zrdec::EsUnit unit;
        int pictures = 0;
        bool have_sequence = false;
        while (pictures < kMaxPictures && reader.Next(unit) == 1) {
            if (unit.kind == zrdec::EsUnit::kSequence) {
                if (LumaBytes(unit.sequence) > zrfuzz::kMaxPlaneBytes) break;
                std::string error;
                have_sequence = loop.Sequence(unit, "fuzz", error);
                if (!have_sequence) break;
            } else if (have_sequence) {
                loop.Picture(unit, true);
                ++pictures;
            }
            if (loop.stopped()) break;
        }
        loop.Finish();
    }
    decoder->Release();
    return static_cast<int>(sum & 0);
}
