// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: the decoder object on its own. The input chooses the sequence
// records (sizes, extensions, chroma format, matrices) and a few pictures, and
// how each is handed over: into which frame store, with which references or
// none, as a top or bottom field.
//
// Input layout (every read past the end yields zeros):
//   1 byte   flags: bit 0 MPEG-2 (extension present), bit 1 call SetSequence
//            twice, bit 2 decode once before SetSequence
//   152 bytes MpegSequenceInfo as the host passes it
//   16 bytes  MpegSequenceExtInfo
//   then per picture: 1 byte control, 2 bytes length (big-endian), the bytes
//   control: bits 0-1 output store, bits 2-3 forward store (3: null),
//            bits 4-5 backward store (3: null), bit 6 references as null
//            pointers instead of null records, bit 7 SetSequence again
//            before this picture
// A bottom field is addressed one plane row down, as the contract asks; the
// target reads the picture structure with the decoder's own header parser.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_common.h"
#include "picture/mpeg_decoder.h"

namespace {

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    void Read(void* out, size_t k) {
        uint8_t* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < k; ++i) o[i] = pos_ < n_ ? p_[pos_++] : 0;
    }
    uint8_t Byte() {
        uint8_t b;
        Read(&b, 1);
        return b;
    }
    size_t left() const { return n_ - pos_; }
    const uint8_t* here() const { return p_ + pos_; }
    void Skip(size_t k) { pos_ += k < left() ? k : left(); }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

constexpr int kStores = 3;
constexpr int kMaxPictures = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t flags = in.Byte();
    MpegSequenceInfo seq;
    MpegSequenceExtInfo ext;
    in.Read(&seq, sizeof(seq));
    in.Read(&ext, sizeof(ext));
    MpegSequenceExtInfo* ext_or_null = (flags & 1) ? &ext : nullptr;

    const zrfuzz::InputDecoder input_decoder;
    CZrMpegKernelDecoder* const kernel = input_decoder.get();
    if (!kernel) return 0;
    IZrMpegKernelDecoder* const decoder = kernel;
    // Kept from one execution to the next (see zrfuzz::Store).
    static zrfuzz::Store stores[kStores];

    if (flags & 4) {
        // Before any sequence: must fail or do nothing, never touch memory.
        static uint8_t tiny[16] __attribute__((aligned(16)));
        FramePlanes out{tiny, tiny, tiny};
        static const uint8_t picture[] = {0, 0, 1, 0, 0, 0x0F, 0xFF, 0xF8, 0, 0, 1, 1, 0x12};
        decoder->DecodePicture(picture, sizeof(picture), &out, nullptr, nullptr);
    }
    zrfuzz::SetSequence(decoder, seq, ext_or_null, 0);
    if (flags & 2) zrfuzz::SetSequence(decoder, seq, ext_or_null, 1);

    int32_t sizes[3];
    decoder->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
    decoder->GetChromaFormat();
    decoder->IsWiderThan720();
    decoder->GetWidth();
    decoder->GetHeight();
    bool usable = true;
    for (int32_t s : sizes)
        if (s <= 0 || s > zrfuzz::kMaxPlaneBytes) usable = false;
    if (usable) {
        for (int i = 0; i < kStores && usable; ++i)
            usable = stores[i].Allocate(sizes, static_cast<uint8_t>(16 + 40 * i));
    }

    const int32_t pitch = decoder->GetWidth() > 0 ? (decoder->GetWidth() + 15) / 16 * 16 : 0;
    const int32_t chroma_pitch = decoder->GetChromaFormat() == 0 ? pitch : pitch / 2;
    for (int n = 0; usable && n < kMaxPictures && in.left() > 0; ++n) {
        const uint8_t control = in.Byte();
        const size_t length = (size_t{in.Byte()} << 8) | in.Byte();
        const size_t take = length < in.left() ? length : in.left();
        // The picture in its own block of exactly its length.
        std::vector<uint8_t> picture(in.here(), in.here() + take);
        in.Skip(take);
        if (control & 0x80) zrfuzz::SetSequence(decoder, seq, ext_or_null, 0);

        const int out_index = (control & 3) % kStores;
        const int fwd = (control >> 2) & 3, bwd = (control >> 4) & 3;
        FramePlanes output = stores[out_index % kStores].Planes();
        kernel->ParsePictureHeader(picture.empty() ? nullptr : picture.data(),
                                   static_cast<uint32_t>(picture.size()));
        const bool bottom = kernel->mpeg_decoder->is_mpeg2 == 1 &&
                            kernel->picture_coding_ext_info.picture_structure == 2;
        if (bottom && pitch > 0) {
            output.y += pitch;
            output.cb += chroma_pitch;
            output.cr += chroma_pitch;
        }
        // A missing reference either as a null record or as a record of
        // null planes.
        const bool null_planes = (control & 0x40) != 0;
        FramePlanes forward = fwd < kStores ? stores[fwd].Planes() : FramePlanes{};
        FramePlanes backward = bwd < kStores ? stores[bwd].Planes() : FramePlanes{};
        const int32_t decoded = decoder->DecodePicture(
            picture.empty() ? nullptr : picture.data(), static_cast<uint32_t>(picture.size()),
            &output, fwd < kStores || null_planes ? &forward : nullptr,
            bwd < kStores || null_planes ? &backward : nullptr);
        const int32_t field_order = decoder->GetFieldOrder();
        zrfuzz::Touch(stores[out_index % kStores]);
        zrfuzz::Trace(&decoded, sizeof(decoded));
        zrfuzz::Trace(&field_order, sizeof(field_order));
        zrfuzz::Trace(stores[out_index % kStores]);
    }
    zrfuzz::TraceEnd(size);
    return 0;
}
