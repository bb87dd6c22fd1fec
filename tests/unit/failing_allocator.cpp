// SPDX-License-Identifier: BSD-2-Clause
// The replacement allocation functions behind failing_allocator.h. operator
// new forwards to malloc and operator delete to free, so the address
// sanitizer and its leak check still see every block; posix_memalign
// forwards to the next definition in the program (the sanitizer's or the C
// library's).
#include "unit/failing_allocator.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <new>

namespace {

std::atomic<unsigned> g_kinds{0};         // kinds counted; 0: none
std::atomic<int64_t> g_counted{0};        // allocations counted so far
std::atomic<int64_t> g_first_failure{0};  // counted allocations that succeed
std::atomic<int64_t> g_failures{0};       // how many fail after them
std::atomic<int64_t> g_live{0};

// True when this allocation is counted and is one that must fail.
bool Fails(zrtest::AllocationKind kind) {
    if (!(g_kinds.load(std::memory_order_relaxed) & kind)) return false;
    const int64_t n = g_counted.fetch_add(1);
    const int64_t first = g_first_failure.load();
    return n >= first && n < first + g_failures.load();
}

void* NewBlock(std::size_t size) {
    void* p = malloc(size ? size : 1);
    if (p) g_live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void DeleteBlock(void* p) {
    if (!p) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    free(p);
}

void* ThrowingNew(std::size_t size) {
    void* p = Fails(zrtest::kThrowingNew) ? nullptr : NewBlock(size);
    if (!p) throw std::bad_alloc();
    return p;
}

void* NothrowNew(std::size_t size) { return Fails(zrtest::kNothrowNew) ? nullptr : NewBlock(size); }

using PosixMemalign = int (*)(void**, size_t, size_t);

}  // namespace

namespace zrtest {

void FailAllocations(int64_t skip, int64_t fail, unsigned kinds) {
    g_kinds.store(0);
    g_counted.store(0);
    g_first_failure.store(skip);
    g_failures.store(fail);
    g_kinds.store(kinds);
}

int64_t StopFailingAllocations() {
    g_kinds.store(0);
    g_failures.store(0);
    return g_counted.load();
}

int64_t LiveNewBlocks() { return g_live.load(); }

}  // namespace zrtest

void* operator new(std::size_t size) { return ThrowingNew(size); }
void* operator new[](std::size_t size) { return ThrowingNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return NothrowNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return NothrowNew(size); }
void operator delete(void* p) noexcept { DeleteBlock(p); }
void operator delete[](void* p) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::size_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }

extern "C" int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    static const PosixMemalign next =
        reinterpret_cast<PosixMemalign>(dlsym(RTLD_NEXT, "posix_memalign"));
    if (Fails(zrtest::kAlignedMalloc)) return ENOMEM;
    return next(out, alignment, size);
}
