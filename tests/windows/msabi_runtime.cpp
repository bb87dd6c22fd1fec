// SPDX-License-Identifier: BSD-2-Clause
// The freestanding runtime of the Microsoft-ABI host and its detach helper:
// what the compiler calls on its own (memset, memcpy, memcmp, the deleting
// destructor's operator delete, the pure-call trap) and the host's output
// and heap. No C runtime exists for the target here, and none is wanted:
// the host must load the module with nothing of its own in between.
#include "tests/windows/msabi_win32.h"

extern "C" {
void* __cdecl memset(void* destination, int value, size_t bytes) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(value);
    return destination;
}

void* __cdecl memcpy(void* destination, const void* source, size_t bytes) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < bytes; ++i) d[i] = s[i];
    return destination;
}

int __cdecl memcmp(const void* a, const void* b, size_t bytes) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < bytes; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// Reached only through a table entry of an abstract class: a broken object.
int __cdecl _purecall() {
    ZrPrint("FAIL pure virtual call");
    ExitProcess(3);
}
}

// The host's own classes (the pool owner) are created on the stack, so this
// is only named by their deleting destructors.
void operator delete(void* block) noexcept { ZrFree(block); }
void operator delete(void* block, size_t) noexcept { ZrFree(block); }

void ZrPrint(const char* text) { ZrLine().Text(text).End(); }

ZrLine& ZrLine::Text(const char* text) {
    for (; text && *text && length_ < sizeof(text_) - 1; ++text) text_[length_++] = *text;
    return *this;
}

ZrLine& ZrLine::Dec(int64_t value) {
    char digits[24];
    uint32_t n = 0;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
    // Digits by repeated subtraction of powers of ten: a 32-bit target has no
    // 64-bit division without a runtime.
    static constexpr uint64_t kPowers[] = {10000000000000000000ull,
                                           1000000000000000000ull,
                                           100000000000000000ull,
                                           10000000000000000ull,
                                           1000000000000000ull,
                                           100000000000000ull,
                                           10000000000000ull,
                                           1000000000000ull,
                                           100000000000ull,
                                           10000000000ull,
                                           1000000000ull,
                                           100000000ull,
                                           10000000ull,
                                           1000000ull,
                                           100000ull,
                                           10000ull,
                                           1000ull,
                                           100ull,
                                           10ull,
                                           1ull};
    if (value < 0) digits[n++] = '-';
    bool started = false;
    for (uint64_t power : kPowers) {
        char digit = '0';
        while (magnitude >= power) {
            magnitude -= power;
            ++digit;
        }
        if (digit != '0' || started || power == 1) {
            digits[n++] = digit;
            started = true;
        }
    }
    digits[n] = 0;
    return Text(digits);
}

ZrLine& ZrLine::Hex(uint64_t value) {
    char digits[19] = {'0', 'x'};
    uint32_t n = 2;
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
        const uint32_t nibble = static_cast<uint32_t>(value >> shift) & 15;
        if (nibble || started || shift == 0) {
            digits[n++] = "0123456789abcdef"[nibble];
            started = true;
        }
    }
    digits[n] = 0;
    return Text(digits);
}

void ZrLine::End() {
    text_[length_++] = '\n';
    uint32_t written = 0;
    WriteFile(GetStdHandle(kZrStdOutput), text_, length_, &written, nullptr);
    length_ = 0;
}

// An aligned block keeps the process heap's own address just below it.
void* ZrAllocate(size_t bytes, size_t alignment) {
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    const size_t total = bytes + alignment + sizeof(void*);
    if (total < bytes) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, total));
    if (!raw) return nullptr;
    uintptr_t aligned = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    aligned = (aligned + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void ZrFree(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, static_cast<void**>(block)[-1]);
}
