// SPDX-License-Identifier: BSD-2-Clause
// The smallest useful host: loads the module, installs the first sequence
// of an MPEG-2 elementary stream and decodes its first picture (an I
// picture), then writes its luma plane as a PGM image.
//
//   minimal_host input.m2v out.pgm
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "zrzizare/kernel_codec.h"

namespace {

size_t FindStartCode(const std::vector<uint8_t>& b, size_t from, uint8_t code) {
    for (size_t i = from; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) return i;
    return b.size();
}

uint32_t Bits(const uint8_t* p, int first, int count) {
    uint32_t v = 0;
    for (int i = first; i < first + count; ++i) v = (v << 1) | ((p[i >> 3] >> (7 - (i & 7))) & 1);
    return v;
}

int Fail(const char* what) {
    fprintf(stderr, "minimal_host: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: minimal_host input.m2v out.pgm");
    std::vector<uint8_t> s;
    if (FILE* f = fopen(argv[1], "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF) s.push_back(static_cast<uint8_t>(c));
        fclose(f);
    }
    // 1. The sequence header and extension into the records (no matrices
    //    loaded here: a real host copies them in natural order).
    size_t seq = FindStartCode(s, 0, 0xB3), ext = FindStartCode(s, seq, 0xB5);
    if (seq + 12 > s.size() || ext + 10 > s.size())
        return Fail("no MPEG-2 sequence header and extension");
    const uint8_t* h = &s[seq + 4];
    MpegSequenceInfo info = {};
    info.sequence_header_code = 0x1B3;
    info.horizontal_size_value = static_cast<uint16_t>(Bits(h, 0, 12));
    info.vertical_size_value = static_cast<uint16_t>(Bits(h, 12, 12));
    info.aspect_ratio_information = static_cast<uint8_t>(Bits(h, 24, 4));
    info.frame_rate_code = static_cast<uint8_t>(Bits(h, 28, 4));
    const uint8_t* e = &s[ext + 4];
    MpegSequenceExtInfo ext_info = {};
    ext_info.extension_start_code = 0x1B5;
    ext_info.extension_start_code_identifier = static_cast<uint8_t>(Bits(e, 0, 4));
    ext_info.profile_and_level_indication = static_cast<uint8_t>(Bits(e, 4, 8));
    ext_info.progressive_sequence = static_cast<uint8_t>(Bits(e, 12, 1));
    ext_info.chroma_format = static_cast<uint8_t>(Bits(e, 13, 2));
    ext_info.horizontal_size_extension = static_cast<uint8_t>(Bits(e, 15, 2));
    ext_info.vertical_size_extension = static_cast<uint8_t>(Bits(e, 17, 2));

    // 2. Load the module and make a decoder through its registration record.
    void* module = dlopen(ZR_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    auto entry =
        module ? reinterpret_cast<ZrKernelCodecDLLInfoFn>(dlsym(module, "ZrKernelCodecDLLInfo"))
               : nullptr;
    ZrKernelCodecInfo codec;
    IZrMpegKernelDecoder* decoder = nullptr;
    if (!entry || !entry(&codec) || !codec.create_decoder(&decoder) || !decoder)
        return Fail("cannot load the module or create a decoder");

    // 3. Install the sequence, then allocate a frame store of the reported
    //    plane sizes, each plane on a 16-byte boundary.
    decoder->SetSequence(&info, &ext_info, 0);
    int32_t luma = 0, cb = 0, cr = 0;
    decoder->GetPlaneSizes(&luma, &cb, &cr);
    if (luma <= 0) return Fail("the decoder cannot use this sequence");
    uint8_t* y = static_cast<uint8_t*>(aligned_alloc(16, (luma + 15) / 16 * 16));
    uint8_t* u = static_cast<uint8_t*>(aligned_alloc(16, (cb + 15) / 16 * 16));
    uint8_t* v = static_cast<uint8_t*>(aligned_alloc(16, (cr + 15) / 16 * 16));
    FramePlanes planes = {y, u, v};

    // 4. The first coded picture: its start code through the byte before the
    //    next picture, GOP or sequence start code. An I picture takes no
    //    references.
    size_t pic = FindStartCode(s, 0, 0x00);
    size_t end = std::min({FindStartCode(s, pic + 4, 0x00), FindStartCode(s, pic + 4, 0xB3),
                           FindStartCode(s, pic + 4, 0xB8), FindStartCode(s, pic + 4, 0xB7)});
    if (pic >= s.size() || !decoder->DecodePicture(&s[pic], static_cast<uint32_t>(end - pic),
                                                   &planes, nullptr, nullptr))
        return Fail("no picture decoded");

    // 5. Luma rows are 16 * ceil(width / 16) bytes apart.
    int width = decoder->GetWidth(), height = decoder->GetHeight();
    int pitch = (width + 15) / 16 * 16;
    FILE* out = fopen(argv[2], "wb");
    if (!out) return Fail("cannot create the output");
    fprintf(out, "P5\n%d %d\n255\n", width, height);
    for (int row = 0; row < height; ++row)
        fwrite(y + static_cast<size_t>(row) * pitch, 1, width, out);
    bool written = fclose(out) == 0;

    // 6. Release the decoder before unloading the module.
    decoder->Release();
    free(y);
    free(u);
    free(v);
    dlclose(module);
    printf("%dx%d\n", width, height);
    return written ? 0 : Fail("write failed");
}
