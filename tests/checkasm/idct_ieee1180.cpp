// SPDX-License-Identifier: BSD-2-Clause
// Accuracy of the inverse DCT by the procedure of IEEE Std 1180-1990: random
// sample blocks of six ranges are forward transformed in double precision,
// rounded and clipped to -2048..2047; the kernel's output (clipped to
// -256..255) is compared with a double-precision inverse transform of the same
// coefficients (rounded and clipped likewise), position by position.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "checkasm/checkasm.h"
#include "checkasm/float_dct.h"

namespace {

using checkasm::ForwardDctDouble;
using checkasm::InverseDctDouble;

// The random number generator the standard prescribes, started at 1 for each
// range: a 32-bit linear congruential sequence, scaled to -L..H.
class Ieee1180Random {
public:
    int Next(int L, int H) {
        randx_ = randx_ * 1103515245u + 12345u;
        const int32_t i = static_cast<int32_t>(randx_ & 0x7ffffffeu);
        const double x = static_cast<double>(i) / static_cast<double>(0x7fffffff) * (L + H + 1);
        return static_cast<int>(x) - L;  // x >= 0: truncation is the floor
    }

private:
    uint32_t randx_ = 1;
};

constexpr int kBlocks = 10000;

// Limits of IEEE Std 1180-1990.
constexpr double kPeakLimit = 1;
constexpr double kPositionMseLimit = 0.06;
constexpr double kOverallMseLimit = 0.02;
constexpr double kPositionMeanLimit = 0.015;
constexpr double kOverallMeanLimit = 0.0015;

struct Range {
    int L, H;
    int sign;  // -1: the same samples with their sign changed
};

const Range kRanges[] = {
    {256, 255, 1}, {256, 255, -1}, {5, 5, 1}, {5, 5, -1}, {300, 300, 1}, {300, 300, -1},
};

struct Figures {
    int peak = 0;
    double worst_position_mse = 0, overall_mse = 0;
    double worst_position_mean = 0, overall_mean = 0;
};

int Clip(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

Figures Measure(InverseDctFn idct, const Range& range) {
    Ieee1180Random random;
    int64_t error_sum[64] = {}, square_sum[64] = {};
    Figures f;
    alignas(16) int16_t block[64];
    for (int n = 0; n < kBlocks; ++n) {
        double samples[64], coefficients[64], reference[64];
        for (double& s : samples) s = range.sign * random.Next(range.L, range.H);
        ForwardDctDouble(samples, coefficients);
        for (int i = 0; i < 64; ++i) {
            coefficients[i] = Clip(checkasm::RoundToInt(coefficients[i]), -2048, 2047);
            block[i] = static_cast<int16_t>(coefficients[i]);
        }
        InverseDctDouble(coefficients, reference);
        idct(block);
        for (int i = 0; i < 64; ++i) {
            const int want = Clip(checkasm::RoundToInt(reference[i]), -256, 255);
            const int error = Clip(block[i], -256, 255) - want;
            f.peak = std::max(f.peak, abs(error));
            error_sum[i] += error;
            square_sum[i] += error * error;
        }
    }
    int64_t total_error = 0, total_square = 0;
    for (int i = 0; i < 64; ++i) {
        total_error += error_sum[i];
        total_square += square_sum[i];
        f.worst_position_mse = std::max(f.worst_position_mse, double(square_sum[i]) / kBlocks);
        f.worst_position_mean =
            std::max(f.worst_position_mean, fabs(double(error_sum[i]) / kBlocks));
    }
    f.overall_mse = double(total_square) / (64.0 * kBlocks);
    f.overall_mean = fabs(double(total_error) / (64.0 * kBlocks));
    return f;
}

}  // namespace

CHECKASM_TEST(idct_ieee1180) {
    const InverseDctFn idct = target.idct->inverse_dct_8x8;
    if (!checkasm::CheckKernel(idct, checkasm::Reference().idct->inverse_dct_8x8,
                               "inverse_dct_8x8"))
        return;

    for (const Range& range : kRanges) {
        const Figures f = Measure(idct, range);
        const char* negated = range.sign < 0 ? " negated" : "";
        checkasm::Note("%4d..%-3d%-8s peak %d, worst position mse %.4f, overall mse %.4f, "
                       "worst position mean %.4f, overall mean %.5f",
                       -range.L, range.H, negated, f.peak, f.worst_position_mse, f.overall_mse,
                       f.worst_position_mean, f.overall_mean);
        if (f.peak > kPeakLimit || f.worst_position_mse > kPositionMseLimit ||
            f.overall_mse > kOverallMseLimit || f.worst_position_mean > kPositionMeanLimit ||
            f.overall_mean > kOverallMeanLimit)
            checkasm::Fail("range %d..%d%s is outside the limits of IEEE Std 1180-1990", -range.L,
                           range.H, negated);
    }

    // An all-zero block must give all-zero samples.
    alignas(16) int16_t zero[64] = {};
    idct(zero);
    for (int16_t v : zero)
        if (v != 0) {
            checkasm::Fail("an all-zero block gave a non-zero sample %d", v);
            break;
        }
}
