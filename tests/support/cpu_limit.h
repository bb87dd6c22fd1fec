// SPDX-License-Identifier: BSD-2-Clause
// Test support: restricts the calling thread (and the threads it starts) to
// n of the processors it may run on while the object lives; the decoder's
// worker count follows that affinity mask.
#ifndef ZR_TESTS_SUPPORT_CPU_LIMIT_H
#define ZR_TESTS_SUPPORT_CPU_LIMIT_H

#include <sched.h>

namespace zrtest {

class CpuLimit {
public:
    explicit CpuLimit(int n) {
        sched_getaffinity(0, sizeof(saved_), &saved_);
        cpu_set_t set;
        CPU_ZERO(&set);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &set);
                ++taken;
            }
        }
        ok_ = taken == n && sched_setaffinity(0, sizeof(set), &set) == 0;
    }
    ~CpuLimit() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    CpuLimit(const CpuLimit&) = delete;
    CpuLimit& operator=(const CpuLimit&) = delete;
    // false when the machine has fewer processors than asked for.
    bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_CPU_LIMIT_H
