// SPDX-License-Identifier: BSD-2-Clause
// A DLL that check_dll.cmake must refuse: two exports, and an import from
// USER32.dll (not one of the module's two system DLLs).
#include <windows.h>

extern "C" __declspec(dllexport) int ZrKernelCodecDLLInfo() { return 0; }
extern "C" __declspec(dllexport) int ZrSecondExport() { return MessageBeep(MB_OK); }
