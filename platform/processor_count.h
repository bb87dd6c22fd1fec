// The number of processors this process may run on, the one count that the
// decoder's worker pool and the hosts' threads (zrdec, the GStreamer
// element) are sized by. Header-only: a host uses it without linking any of
// the module's code.
#ifndef ZR_PLATFORM_PROCESSOR_COUNT_H
#define ZR_PLATFORM_PROCESSOR_COUNT_H

#include <sched.h>
#include <stdint.h>
#include <unistd.h>

namespace zr {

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

}  // namespace zr

#endif  // ZR_PLATFORM_PROCESSOR_COUNT_H
