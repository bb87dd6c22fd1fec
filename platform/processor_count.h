// SPDX-License-Identifier: BSD-2-Clause
// The number of processors this process may run on, the one count that the
// decoder's worker pool and the hosts' threads (zrdec, the GStreamer
// element) are sized by, and the pool's rule for its size. Header-only on
// Linux: a host uses them without linking any of the module's code.
#ifndef ZR_PLATFORM_PROCESSOR_COUNT_H
#define ZR_PLATFORM_PROCESSOR_COUNT_H

#include <stdint.h>

#if !defined(_WIN32)
#include <sched.h>
#include <unistd.h>
#endif

namespace zr {

#if defined(_WIN32)
// The processors of the process's affinity mask; at least 1. Defined by the
// Windows layer (platform/zr_platform_win32.cpp), which alone includes the
// system's headers.
uint32_t ProcessorCount();
#else
// The CPUs of the process's affinity mask (Linux; taskset and cgroup cpusets
// shrink it), else the processors online; at least 1.
inline uint32_t ProcessorCount() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<uint32_t>(n);
    }
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}
#endif

// The slice workers the decoder's worker pool starts for a count of
// processors: 1 on 1, 2 on 2, else 4. The module sizes its pool by it; a host
// that reports the pool's size (zrdec) applies it too.
inline uint32_t WorkerPoolSize(uint32_t processors) {
    return processors <= 1 ? 1u : processors == 2 ? 2u : 4u;
}

}  // namespace zr

#endif  // ZR_PLATFORM_PROCESSOR_COUNT_H
