// SPDX-License-Identifier: BSD-2-Clause
// The module's one export, the decoder factory and the load-time start-up.
#include <string.h>

#include <new>

#include "module/kernel_decoder.h"
#include "slice/clip_tables.h"
#include "slice/dsp.h"
#include "zrzizare/kernel_codec.h"

namespace {
int32_t ZR_CDECL CreateKernelDecoder(IZrMpegKernelDecoder** decoder) {
    // Nowhere to put a decoder: none is made.
    if (!decoder) return 0;
    // A null result in *decoder is the only report of a failed allocation.
    *decoder = new (std::nothrow) CZrMpegKernelDecoder;
    return 1;
}
}  // namespace

// The module's application object: one static instance whose start-up hook
// builds the process-wide tables (saturation and kernel tables) when the library is loaded, before
// the export can be called.
class CZrZizareDAZApp {
public:
    CZrZizareDAZApp() { InitInstance(); }
    int32_t InitInstance() {
        BuildClipTables();
        InitDsp();
        return 1;
    }
};

static CZrZizareDAZApp the_app;

extern "C" ZR_MODULE_EXPORT int32_t ZR_CDECL ZrKernelCodecDLLInfo(ZrKernelCodecInfo* info) {
    if (!info) return 0;
    memset(info, 0, sizeof(*info));
    info->version = 1;
    info->entry_point0 = nullptr;
    info->create_decoder = CreateKernelDecoder;
    info->entry_point2 = nullptr;
    return 1;
}
