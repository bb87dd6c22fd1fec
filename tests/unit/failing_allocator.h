// SPDX-License-Identifier: BSD-2-Clause
// Allocation-failure injection for the unit-test program. Every form of the
// global operator new (plain and non-throwing, single and array) and
// posix_memalign (what the platform layer's AlignedMalloc and the host's
// frame stores use) are replaced in this program: they count the allocations
// of the kinds asked for and fail on request, and otherwise forward to the
// normal allocator. A failing plain new throws std::bad_alloc, a failing
// non-throwing new returns null, a failing posix_memalign returns ENOMEM.
#ifndef ZR_TESTS_UNIT_FAILING_ALLOCATOR_H
#define ZR_TESTS_UNIT_FAILING_ALLOCATOR_H

#include <stdint.h>

namespace zrtest {

enum AllocationKind : unsigned {
    kNothrowNew = 1,
    kThrowingNew = 2,
    kAlignedMalloc = 4,  // posix_memalign
    kEveryAllocation = kNothrowNew | kThrowingNew | kAlignedMalloc,
};

// From now on, allocations of `kinds` are counted; after `skip` of them
// succeed, the next `fail` fail. FailAllocations(0, 0) only counts.
void FailAllocations(int64_t skip, int64_t fail, unsigned kinds = kEveryAllocation);
// Ends counting and failing; returns how many allocations were counted.
int64_t StopFailingAllocations();
// Blocks from operator new not yet deleted (every form, counted or not).
int64_t LiveNewBlocks();

// For a scope: counts and fails as FailAllocations says, stops at the end.
struct AllocationFailures {
    AllocationFailures(int64_t skip, int64_t fail, unsigned kinds = kEveryAllocation) {
        FailAllocations(skip, fail, kinds);
    }
    ~AllocationFailures() { StopFailingAllocations(); }
    AllocationFailures(const AllocationFailures&) = delete;
    AllocationFailures& operator=(const AllocationFailures&) = delete;
};

}  // namespace zrtest

#endif  // ZR_TESTS_UNIT_FAILING_ALLOCATOR_H
