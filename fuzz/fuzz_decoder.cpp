// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target: the decoder object on its own. The input chooses the sequence
// records (sizes, extensions, chroma format, matrices) and a few pictures, and
// how each is handed over: into which frame store, with which references or
// none, as a top or bottom field.
//
// Input layout (every read past the end yields zeros):
//   1 byte   flags: bit 0 MPEG-2 (extension present), bit 1 call SetSequence
//            twice, bit 2 decode once before SetSequence; fuzz_workers
//            only: bits 3-4 the least macroblocks of a group of slices
//            that the workers claim, 1 (a row a group), 0 (a slice a
//            group), kGroupMacroblocks (the module's own) or 22
//   152 bytes MpegSequenceInfo as the host passes it
//   16 bytes  MpegSequenceExtInfo
//   then per picture: 1 byte control, 2 bytes length (big-endian), the bytes
//   control: bits 0-1 output store, bits 2-3 forward store (3: null),
//            bits 4-5 backward store (3: null), bit 6 references as null
//            pointers instead of null records, bit 7 SetSequence again
//            before this picture
// A bottom field is addressed one plane row down, as the contract asks; the
// target reads the picture structure with the decoder's own header parser.
//
// Built with ZR_FUZZ_WORKERS (fuzz_workers, fuzz_workers_tsan), every input
// is decoded twice in step: by a decoder whose pool has four workers
// whatever the processors, and by one that decodes every slice on the
// calling thread, each into frame stores of its own. After each picture the
// two results, field orders and output stores must be equal: the slices of a
// picture decode to the same samples however the workers share them out, and
// a difference aborts with the picture and the first differing byte.
// A picture cut down to 176x144 makes a single group of the module's own
// size (90 macroblocks, whole rows: 9 rows of 11), which no worker shares,
// so the input chooses smaller groups (flags above): the groups a decoder
// makes are no part of what it decodes to.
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

#if ZR_FUZZ_WORKERS
// The decoders of an input: the whole pool first, then the calling thread
// alone, the one the first is held to.
constexpr uint32_t kLaneProcessors[] = {4, 1};
#else
constexpr uint32_t kLaneProcessors[] = {0};
#endif
constexpr int kLanes = sizeof(kLaneProcessors) / sizeof(kLaneProcessors[0]);

// One decoder of the input with its records and frame stores.
struct Lane {
    CZrMpegKernelDecoder* kernel = nullptr;
    MpegSequenceInfo seq;
    MpegSequenceExtInfo ext;
    zrfuzz::Store* stores = nullptr;
};

// The workers' decode against the calling thread's, after each picture.
[[maybe_unused]] void Compare(const Lane lanes[], int n, int32_t decoded[], int32_t order[],
                              int out_index) {
    if (decoded[0] != decoded[1] || order[0] != order[1]) {
        fprintf(stderr,
                "fuzz_workers: picture %d: four workers return %d (field order %d), "
                "the calling thread alone %d (field order %d)\n",
                n, decoded[0], order[0], decoded[1], order[1]);
        abort();
    }
    const zrfuzz::Store& a = lanes[0].stores[out_index];
    const zrfuzz::Store& b = lanes[1].stores[out_index];
    for (int p = 0; p < 3; ++p) {
        if (a.size[p] != b.size[p]) {
            fprintf(stderr, "fuzz_workers: plane %d of %d bytes with four workers, %d alone\n", p,
                    a.size[p], b.size[p]);
            abort();
        }
        if (memcmp(a.plane[p], b.plane[p], size_t(a.size[p])) == 0) continue;
        int32_t k = 0;
        while (a.plane[p][k] == b.plane[p][k]) ++k;
        fprintf(stderr,
                "fuzz_workers: picture %d, store %d, plane %d: byte %d is %d with four workers, "
                "%d on the calling thread alone\n",
                n, out_index, p, k, a.plane[p][k], b.plane[p][k]);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t flags = in.Byte();
    MpegSequenceInfo seq;
    MpegSequenceExtInfo ext;
    in.Read(&seq, sizeof(seq));
    in.Read(&ext, sizeof(ext));

    // Kept from one execution to the next (see zrfuzz::Store).
    static zrfuzz::Store stores[kLanes][kStores];
    const zrfuzz::InputDecoder input_decoder0(0, kLaneProcessors[0]);
#if ZR_FUZZ_WORKERS
    const zrfuzz::InputDecoder input_decoder1(1, kLaneProcessors[1]);
    const zrfuzz::InputDecoder* const input_decoders[kLanes] = {&input_decoder0, &input_decoder1};
#else
    const zrfuzz::InputDecoder* const input_decoders[kLanes] = {&input_decoder0};
#endif
    Lane lanes[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        lanes[l].kernel = input_decoders[l]->get();
        if (!lanes[l].kernel) return 0;
        lanes[l].seq = seq;
        lanes[l].ext = ext;
        lanes[l].stores = stores[l];
    }
#if ZR_FUZZ_WORKERS
    static const uint32_t kGroups[4] = {1, 0, kGroupMacroblocks, 22};
    lanes[0].kernel->mpeg_decoder->group_macroblocks = kGroups[(flags >> 3) & 3];
#endif

    bool usable = true;
    int32_t pitch = 0, chroma_pitch = 0;
    for (Lane& lane : lanes) {
        IZrMpegKernelDecoder* const decoder = lane.kernel;
        MpegSequenceExtInfo* ext_or_null = (flags & 1) ? &lane.ext : nullptr;
        if (flags & 4) {
            // Before any sequence: must fail or do nothing, never touch memory.
            static uint8_t tiny[16] __attribute__((aligned(16)));
            FramePlanes out{tiny, tiny, tiny};
            static const uint8_t picture[] = {0, 0, 1, 0, 0, 0x0F, 0xFF, 0xF8, 0, 0, 1, 1, 0x12};
            decoder->DecodePicture(picture, sizeof(picture), &out, nullptr, nullptr);
        }
        zrfuzz::SetSequence(decoder, lane.seq, ext_or_null, 0);
        if (flags & 2) zrfuzz::SetSequence(decoder, lane.seq, ext_or_null, 1);

        int32_t sizes[3];
        decoder->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
        decoder->GetChromaFormat();
        decoder->IsWiderThan720();
        decoder->GetWidth();
        decoder->GetHeight();
        for (int32_t s : sizes)
            if (s <= 0 || s > zrfuzz::kMaxPlaneBytes) usable = false;
        if (usable) {
            for (int i = 0; i < kStores && usable; ++i)
                usable = lane.stores[i].Allocate(sizes, static_cast<uint8_t>(16 + 40 * i));
        }
        pitch = decoder->GetWidth() > 0 ? (decoder->GetWidth() + 15) / 16 * 16 : 0;
        chroma_pitch = decoder->GetChromaFormat() == 0 ? pitch : pitch / 2;
    }

    for (int n = 0; usable && n < kMaxPictures && in.left() > 0; ++n) {
        const uint8_t control = in.Byte();
        const size_t length = (size_t{in.Byte()} << 8) | in.Byte();
        const size_t take = length < in.left() ? length : in.left();
        // The picture in its own block of exactly its length.
        std::vector<uint8_t> picture(in.here(), in.here() + take);
        in.Skip(take);
        const int out_index = (control & 3) % kStores;
        const int fwd = (control >> 2) & 3, bwd = (control >> 4) & 3;
        int32_t decoded[kLanes], field_order[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            Lane& lane = lanes[l];
            CZrMpegKernelDecoder* const kernel = lane.kernel;
            IZrMpegKernelDecoder* const decoder = kernel;
            MpegSequenceExtInfo* ext_or_null = (flags & 1) ? &lane.ext : nullptr;
            if (control & 0x80) zrfuzz::SetSequence(decoder, lane.seq, ext_or_null, 0);

            FramePlanes output = lane.stores[out_index].Planes();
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
            FramePlanes forward = fwd < kStores ? lane.stores[fwd].Planes() : FramePlanes{};
            FramePlanes backward = bwd < kStores ? lane.stores[bwd].Planes() : FramePlanes{};
            decoded[l] = decoder->DecodePicture(picture.empty() ? nullptr : picture.data(),
                                                static_cast<uint32_t>(picture.size()), &output,
                                                fwd < kStores || null_planes ? &forward : nullptr,
                                                bwd < kStores || null_planes ? &backward : nullptr);
            field_order[l] = decoder->GetFieldOrder();
            zrfuzz::Touch(lane.stores[out_index]);
        }
        zrfuzz::Trace(&decoded[0], sizeof(decoded[0]));
        zrfuzz::Trace(&field_order[0], sizeof(field_order[0]));
        zrfuzz::Trace(lanes[0].stores[out_index]);
#if ZR_FUZZ_WORKERS
        Compare(lanes, n, decoded, field_order, out_index);
#endif
    }
    zrfuzz::TraceEnd(size);
    return 0;
}
