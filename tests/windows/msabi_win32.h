// SPDX-License-Identifier: BSD-2-Clause
// The few kernel32 functions the Microsoft-ABI host and its detach helper
// call, declared here because the host is built without a C runtime or a
// system SDK (msabi_kernel32.def lists the same functions for the import
// library). Types are spelled with their widths: a handle is a pointer, a
// DWORD 32 bits, a BOOL a 32-bit int. Also the host's small freestanding
// runtime: output lines and a heap.
#ifndef ZR_TESTS_WINDOWS_MSABI_WIN32_H
#define ZR_TESTS_WINDOWS_MSABI_WIN32_H

#include <stddef.h>
#include <stdint.h>

// Every kernel32 function is __stdcall (ignored on x86-64, where there is
// one convention); the host may be compiled with another default.
#define ZR_WINAPI __stdcall
#define ZR_IMPORT extern "C" __declspec(dllimport)

typedef void* ZrHandle;
typedef void* ZrModule;
typedef int32_t ZrBool;

constexpr uint32_t kZrStdOutput = static_cast<uint32_t>(-11);
constexpr uint32_t kZrGenericRead = 0x80000000u;
constexpr uint32_t kZrFileShareRead = 1;
constexpr uint32_t kZrOpenExisting = 3;
constexpr uint32_t kZrMemCommitReserve = 0x3000;
constexpr uint32_t kZrMemRelease = 0x8000;
constexpr uint32_t kZrPageNoAccess = 0x01;
constexpr uint32_t kZrPageReadWrite = 0x04;
constexpr uint16_t kZrHeapEntryBusy = 0x0004;
constexpr uint32_t kZrDllProcessDetach = 0;
constexpr uint32_t kZrDllProcessAttach = 1;
inline ZrHandle ZrInvalidHandle() { return reinterpret_cast<ZrHandle>(static_cast<intptr_t>(-1)); }

// HeapWalk's record of one heap entry.
struct ZrHeapEntry {
    void* data;
    uint32_t data_bytes;
    uint8_t overhead;
    uint8_t region_index;
    uint16_t flags;
    uint32_t block_or_region[2];
    void* region_blocks[2];
};
static_assert(sizeof(ZrHeapEntry) == (sizeof(void*) == 4 ? 28 : 40), "heap entry layout");

// K32GetProcessMemoryInfo's counters, of which the host reads the
// committed private bytes.
struct ZrProcessMemory {
    uint32_t bytes;
    uint32_t page_faults;
    size_t working_set_and_pools[6];
    size_t commit_bytes;
    size_t peak_commit_bytes;
};

ZR_IMPORT ZrHandle ZR_WINAPI GetStdHandle(uint32_t which);
ZR_IMPORT ZrBool ZR_WINAPI WriteFile(ZrHandle file, const void* data, uint32_t bytes,
                                     uint32_t* written, void* overlapped);
ZR_IMPORT ZrBool ZR_WINAPI ReadFile(ZrHandle file, void* data, uint32_t bytes, uint32_t* read,
                                    void* overlapped);
ZR_IMPORT ZrHandle ZR_WINAPI CreateFileA(const char* name, uint32_t access, uint32_t share,
                                         void* security, uint32_t disposition, uint32_t flags,
                                         ZrHandle template_file);
ZR_IMPORT ZrBool ZR_WINAPI GetFileSizeEx(ZrHandle file, int64_t* size);
ZR_IMPORT ZrBool ZR_WINAPI CloseHandle(ZrHandle handle);
ZR_IMPORT const char* ZR_WINAPI GetCommandLineA();
ZR_IMPORT __declspec(noreturn) void ZR_WINAPI ExitProcess(uint32_t code);
ZR_IMPORT ZrModule ZR_WINAPI LoadLibraryA(const char* name);
ZR_IMPORT void* ZR_WINAPI GetProcAddress(ZrModule module, const char* name);
ZR_IMPORT ZrBool ZR_WINAPI FreeLibrary(ZrModule module);
ZR_IMPORT ZrModule ZR_WINAPI GetModuleHandleA(const char* name);
ZR_IMPORT ZrBool ZR_WINAPI DisableThreadLibraryCalls(ZrModule module);
ZR_IMPORT uint32_t ZR_WINAPI GetLastError();
ZR_IMPORT ZrHandle ZR_WINAPI GetProcessHeap();
ZR_IMPORT uint32_t ZR_WINAPI GetProcessHeaps(uint32_t count, ZrHandle* heaps);
ZR_IMPORT void* ZR_WINAPI HeapAlloc(ZrHandle heap, uint32_t flags, size_t bytes);
ZR_IMPORT ZrBool ZR_WINAPI HeapFree(ZrHandle heap, uint32_t flags, void* block);
ZR_IMPORT ZrBool ZR_WINAPI HeapLock(ZrHandle heap);
ZR_IMPORT ZrBool ZR_WINAPI HeapUnlock(ZrHandle heap);
ZR_IMPORT ZrBool ZR_WINAPI HeapWalk(ZrHandle heap, ZrHeapEntry* entry);
ZR_IMPORT ZrBool ZR_WINAPI HeapValidate(ZrHandle heap, uint32_t flags, const void* block);
ZR_IMPORT void* ZR_WINAPI VirtualAlloc(void* address, size_t bytes, uint32_t type,
                                       uint32_t protection);
ZR_IMPORT ZrBool ZR_WINAPI VirtualProtect(void* address, size_t bytes, uint32_t protection,
                                          uint32_t* old_protection);
ZR_IMPORT ZrBool ZR_WINAPI VirtualFree(void* address, size_t bytes, uint32_t type);
ZR_IMPORT ZrHandle ZR_WINAPI GetCurrentProcess();
ZR_IMPORT ZrBool ZR_WINAPI K32GetProcessMemoryInfo(ZrHandle process, ZrProcessMemory* counters,
                                                   uint32_t bytes);

// ---------------------------------------------------------------------------
// The runtime (msabi_runtime.cpp).
// ---------------------------------------------------------------------------

// What the compiler may call on its own, and the host calls too.
extern "C" {
void* __cdecl memset(void* destination, int value, size_t bytes);
void* __cdecl memcpy(void* destination, const void* source, size_t bytes);
int __cdecl memcmp(const void* a, const void* b, size_t bytes);
}

// One line of output, built piece by piece and written to standard output
// by End (with a newline).
class ZrLine {
public:
    ZrLine& Text(const char* text);
    ZrLine& Dec(int64_t value);
    ZrLine& Hex(uint64_t value);
    ZrLine& Ptr(const void* pointer) { return Hex(reinterpret_cast<uintptr_t>(pointer)); }
    void End();

private:
    char text_[512];
    uint32_t length_ = 0;
};

// A line of text as it is.
void ZrPrint(const char* text);

// Process-heap blocks aligned to `alignment` (a power of two up to 4096),
// null on failure; ZrFree takes null.
void* ZrAllocate(size_t bytes, size_t alignment);
void ZrFree(void* block);

#endif  // ZR_TESTS_WINDOWS_MSABI_WIN32_H
