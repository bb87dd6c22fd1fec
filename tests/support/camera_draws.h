// SPDX-License-Identifier: BSD-2-Clause
// The random draws of the camera-like streams that the bitstream writer makes
// (tests/support/camera_field_stream.cpp, bench/frame_stream/): uniform
// numbers, counts, and run/level pairs that gather at low frequencies. The
// draws are the generator's own, not the standard library's distributions
// (whose results differ between libraries), so that a stream is the same
// everywhere.
#ifndef ZR_TESTS_SUPPORT_CAMERA_DRAWS_H
#define ZR_TESTS_SUPPORT_CAMERA_DRAWS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "support/bitstream_writer.h"

namespace zrtest {

class CameraDraws {
public:
    explicit CameraDraws(uint32_t seed) : rng_(seed) {}

    double Uniform() { return (rng_() >> 8) * (1.0 / (1 << 24)); }
    int Below(int n) { return int(rng_() % uint32_t(n)); }

    // A count with mean `mean`, at least `least`: Poisson by counting uniform
    // draws until their product falls below exp(-extra), at most 63 (a
    // block's coefficients).
    int Count(double mean, int least) {
        const double limit = std::exp(-std::max(0.0, mean - least));
        int k = 0;
        for (double product = Uniform(); product > limit && k < 63; product *= Uniform()) ++k;
        return least + k;
    }

    // Run/level pairs of one block, appended to it: `count` coefficients from
    // scan position `first`, runs short, levels mostly 1 or 2 with a tail up
    // to 20.
    void Coefficients(int count, int first, BlockSpec& block) {
        int position = first - 1;
        for (int i = 0; i < count; ++i) {
            int run = 0;
            while (Uniform() < 0.45 && run < 20) ++run;
            if (position + run + 1 > 63) break;
            position += run + 1;
            const double u = Uniform();
            int level = u < 0.55 ? 1 : u < 0.78 ? 2 : u < 0.88 ? 3 : 4 + Below(u < 0.98 ? 5 : 17);
            block.coefficients.push_back({run, Below(2) ? level : -level});
        }
    }

private:
    std::mt19937 rng_;
};

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_CAMERA_DRAWS_H
