// SPDX-License-Identifier: BSD-2-Clause
#include "checkasm/float_dct.h"

#include <math.h>

#include <algorithm>
#include <numbers>

#include "checkasm/checkasm.h"

namespace checkasm {
namespace {

// basis[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16), C(0) = 1 / sqrt(2), else 1.
struct Basis {
    double m[8][8];
    Basis() {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                m[x][u] = (u == 0 ? sqrt(0.5) : 1.0) / 2.0 *
                          cos((2 * x + 1) * u * std::numbers::pi / 16.0);
    }
};

const Basis& GetBasis() {
    static const Basis basis;
    return basis;
}

}  // namespace

void ForwardDctDouble(const double* samples, double* coefficients) {
    const auto& m = GetBasis().m;
    double tmp[64];  // tmp[y][u] = sum_x f[y][x] m[x][u]
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int x = 0; x < 8; ++x) sum += samples[8 * y + x] * m[x][u];
            tmp[8 * y + u] = sum;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) sum += m[y][v] * tmp[8 * y + u];
            coefficients[8 * v + u] = sum;
        }
}

void InverseDctDouble(const double* coefficients, double* samples) {
    const auto& m = GetBasis().m;
    double tmp[64];  // tmp[v][x] = sum_u F[v][u] m[x][u]
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int u = 0; u < 8; ++u) sum += coefficients[8 * v + u] * m[x][u];
            tmp[8 * v + x] = sum;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) sum += m[y][v] * tmp[8 * v + x];
            samples[8 * y + x] = sum;
        }
}

int RoundToInt(double x) { return static_cast<int>(floor(x + 0.5)); }

void MakeRealisticBlock(int16_t* block) {
    static const int kAmplitudes[] = {2, 8, 32, 96, 255};
    const int amplitude = kAmplitudes[RandInt(0, 4)];
    const bool intra = RandInt(0, 3) == 0;  // samples 0..255 rather than residuals
    double samples[64], coefficients[64];
    for (double& s : samples) s = intra ? RandInt(0, 255) : RandInt(-amplitude, amplitude);
    ForwardDctDouble(samples, coefficients);
    const int step = RandInt(1, 62);
    for (int i = 0; i < 64; ++i) {
        const int level = RoundToInt(coefficients[i] / step);
        block[i] = static_cast<int16_t>(std::clamp(level * step, -2048, 2047));
    }
}

}  // namespace checkasm
