// SPDX-License-Identifier: BSD-2-Clause
// The start code search against the scalar one: the same offset for data
// full of zeros and ones, prefixes planted at every offset of short data and
// around the vector chunks' edges of long data, runs of zeros, and a walk
// over a long buffer with the byte statistics of coded pictures. Every input
// lies right before an inaccessible page (and, once more, right after one),
// so a read outside the data faults at once.
#include <string.h>

#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <vector>

#include "checkasm/checkasm.h"

namespace {

using checkasm::RandInt;

// Pages of the system: their size, a read-write mapping of whole pages (null
// when it fails), making one range inaccessible, and the unmapping.
#if defined(_WIN32)
size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
uint8_t* MapPages(size_t size) {
    return static_cast<uint8_t*>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}
void ProtectPages(uint8_t* p, size_t size) {
    DWORD previous;
    VirtualProtect(p, size, PAGE_NOACCESS, &previous);
}
void UnmapPages(uint8_t* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }
#else
size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
uint8_t* MapPages(size_t size) {
    void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
}
void ProtectPages(uint8_t* p, size_t size) { mprotect(p, size, PROT_NONE); }
void UnmapPages(uint8_t* p, size_t size) { munmap(p, size); }
#endif

// Bytes between two inaccessible pages, placed against one of them.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t capacity) {
        page_ = PageSize();
        body_ = (capacity + page_ - 1) / page_ * page_ + page_;
        size_ = body_ + 2 * page_;
        mapping_ = MapPages(size_);
        if (!mapping_) {
            checkasm::Fail("cannot map %zu bytes", size_);
            return;
        }
        ProtectPages(mapping_, page_);
        ProtectPages(mapping_ + page_ + body_, page_);
    }
    ~GuardedBytes() {
        if (mapping_) UnmapPages(mapping_, size_);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    bool ok() const { return mapping_ != nullptr; }
    // Where `length` bytes end right before the guard page after them, or
    // (at_start) begin right after the one before them.
    uint8_t* Place(size_t length, bool at_start) const {
        return at_start ? mapping_ + page_ : mapping_ + page_ + body_ - length;
    }

private:
    size_t page_ = 0, body_ = 0, size_ = 0;
    uint8_t* mapping_ = nullptr;
};

// Bytes that are mostly zeros and ones: prefixes, zero pairs, 00 00 00 01
// runs and near misses (00 01, 00 00 02) everywhere.
void Hostile(uint8_t* p, size_t n) {
    const int zeros = RandInt(10, 70), ones = RandInt(5, 40);
    for (size_t i = 0; i < n; ++i) {
        const int r = RandInt(0, 99);
        p[i] = r < zeros ? 0 : r < zeros + ones ? 1 : static_cast<uint8_t>(RandInt(0, 255));
    }
}

// Bytes like those of coded pictures: 01 about once every 60 bytes, 00 about
// once every 30, the rest anything else.
void CodedLike(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = checkasm::Rand() % 1000;
        p[i] = r < 17 ? 1 : r < 51 ? 0 : static_cast<uint8_t>(2 + checkasm::Rand() % 254);
    }
}

// Hostile bytes without a prefix anywhere (each one found is broken by
// turning its 01 into 02).
void HostileWithoutPrefix(uint8_t* p, size_t n) {
    Hostile(p, n);
    for (size_t i = 0; i + 2 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) p[i + 2] = 2;
}

bool Compare(FindStartCodePrefixFn tested, FindStartCodePrefixFn reference, const uint8_t* data,
             int64_t length, const char* what) {
    const int64_t want = reference(data, length);
    const int64_t got = tested(data, length);
    if (want == got) return true;
    return checkasm::Fail("%s: length %lld (data at page offset %lld): want %lld, got %lld", what,
                          static_cast<long long>(length),
                          static_cast<long long>(reinterpret_cast<uintptr_t>(data) & 4095),
                          static_cast<long long>(want), static_cast<long long>(got));
}

// The offsets of long data at which a planted prefix is tested: every one
// within 5 bytes of a multiple of 16 up to 600 (the edges of every chunk and
// step of both vector versions), and the last 100.
std::vector<int64_t> PlantOffsets(int64_t length) {
    std::vector<int64_t> offsets;
    for (int64_t j = 0; j <= length - 3; ++j) {
        const int64_t edge = j % 16;
        if ((j < 600 && (edge < 5 || edge > 10)) || j >= length - 100) offsets.push_back(j);
    }
    return offsets;
}

}  // namespace

CHECKASM_TEST(start_code) {
    const FindStartCodePrefixFn reference =
        checkasm::Reference().start_code->find_start_code_prefix;
    const FindStartCodePrefixFn tested = target.start_code->find_start_code_prefix;
    if (!checkasm::CheckKernel(tested, reference, "find_start_code_prefix")) return;

    constexpr size_t kLong = 1 << 20;
    GuardedBytes guarded(kLong);
    if (!guarded.ok()) return;
    std::vector<uint8_t> source(kLong);

    for (const bool at_start : {false, true}) {
        // Short data, all zeros and ones: every length from 0 to 200.
        for (int64_t length = 0; length <= 200 && !checkasm::KernelFailed(); ++length) {
            uint8_t* const data = guarded.Place(size_t(length), at_start);
            for (int k = 0; k < 200 && !checkasm::KernelFailed(); ++k) {
                Hostile(data, size_t(length));
                Compare(tested, reference, data, length, "hostile");
            }
        }
        // A prefix planted at every offset of every short length (on its own,
        // and as the end of a run of zeros), in bytes without another.
        for (int64_t length = 3; length <= 200 && !checkasm::KernelFailed(); ++length) {
            uint8_t* const data = guarded.Place(size_t(length), at_start);
            for (int64_t j = 0; j <= length - 3 && !checkasm::KernelFailed(); ++j) {
                HostileWithoutPrefix(data, size_t(length));
                const int64_t run = RandInt(0, 1) ? RandInt(0, int(j)) : 0;
                memset(data + j - run, 0, size_t(run + 2));
                data[j + 2] = 1;
                if (reference(data, length) != j)
                    checkasm::Fail("planted prefix at %lld of %lld not found by the reference",
                                   static_cast<long long>(j), static_cast<long long>(length));
                Compare(tested, reference, data, length, "planted");
            }
        }
        // Long data: prefixes at the chunk edges and near the end.
        for (const int64_t length : {int64_t(4099), int64_t(kLong - 77), int64_t(kLong)}) {
            uint8_t* const data = guarded.Place(size_t(length), at_start);
            HostileWithoutPrefix(source.data(), size_t(length));
            memcpy(data, source.data(), size_t(length));
            Compare(tested, reference, data, length, "long, no prefix");
            for (const int64_t j : PlantOffsets(length)) {
                if (checkasm::KernelFailed()) break;
                const uint8_t saved[3] = {data[j], data[j + 1], data[j + 2]};
                data[j] = data[j + 1] = 0;
                data[j + 2] = 1;
                Compare(tested, reference, data, length, "long, planted");
                memcpy(data + j, saved, 3);
            }
        }
    }

    // Zeros alone, zeros ending in 01, and 00 00 00 01 repeated, at lengths
    // around the chunk sizes.
    for (int64_t length = 0; length <= 300 && !checkasm::KernelFailed(); ++length) {
        uint8_t* const data = guarded.Place(size_t(length), false);
        memset(data, 0, size_t(length));
        Compare(tested, reference, data, length, "zeros");
        if (length) {
            data[length - 1] = 1;
            Compare(tested, reference, data, length, "zeros then 01");
        }
        for (int64_t i = 0; i < length; ++i) data[i] = i % 4 == 3;
        Compare(tested, reference, data, length, "00 00 00 01 repeated");
    }

    // A walk over long data like coded pictures, as the slice list makes it:
    // from four bytes after each prefix found, every prefix in turn.
    for (int round = 0; round < 8 && !checkasm::KernelFailed(); ++round) {
        const int64_t length = RandInt(int(kLong / 2), int(kLong));
        uint8_t* const data = guarded.Place(size_t(length), round % 2);
        CodedLike(data, size_t(length));
        for (int64_t from = 0; from <= length && !checkasm::KernelFailed();) {
            const int64_t want = reference(data + from, length - from);
            const int64_t got = tested(data + from, length - from);
            if (want != got) {
                checkasm::Fail("walk: from %lld of %lld: want %lld, got %lld",
                               static_cast<long long>(from), static_cast<long long>(length),
                               static_cast<long long>(want), static_cast<long long>(got));
                break;
            }
            if (want < 0) break;
            from += want + 4 < length - from ? want + 4 : length - from;
        }
    }
}
