// SPDX-License-Identifier: BSD-2-Clause
// The Microsoft-ABI host's helper DLL: it adopts a decoder of the module
// (the host gives it its reference) and makes the last Release in its
// DllMain's DLL_PROCESS_DETACH, so that the decoder ends its worker threads
// while the system's loader lock is held, either when the host unloads the
// helper with FreeLibrary or when the process exits with both loaded. The
// module's thread join must return in both cases.
#include "tests/windows/msabi_win32.h"
#include "zrzizare/kernel_codec.h"

namespace {
IZrMpegKernelDecoder* g_adopted = nullptr;
}  // namespace

extern "C" __declspec(dllexport) void ZR_CDECL ZrMsabiAdoptDecoder(IZrMpegKernelDecoder* decoder) {
    g_adopted = decoder;
}

extern "C" ZrBool ZR_WINAPI ZrMsabiDetachMain(ZrModule self, uint32_t reason, void* reserved) {
    if (reason == kZrDllProcessAttach) DisableThreadLibraryCalls(self);
    if (reason == kZrDllProcessDetach && g_adopted) {
        // A non-null reserved pointer means the process is exiting.
        const char* when = reserved ? "at process exit" : "by FreeLibrary";
        IZrMpegKernelDecoder* decoder = g_adopted;
        g_adopted = nullptr;
        const int32_t result = decoder->Release();
        ZrLine()
            .Text(result == 0 ? "ok   " : "FAIL ")
            .Text("detach: the last Release under the loader lock ")
            .Text(when)
            .Text(" returned ")
            .Dec(result)
            .End();
    }
    return 1;
}
