// SPDX-License-Identifier: BSD-2-Clause
#include "host/output/colour.h"

#include <math.h>

namespace zrdec {

namespace {

// Luma weights of the red and blue signals (Kr, Kb) of each matrix of
// ISO/IEC 13818-2 table 6-9.
struct LumaWeights {
    uint8_t code;
    double kr, kb;
};
constexpr LumaWeights kWeights[] = {
    {kColourBt709, 0.2126, 0.0722},   {kColourFcc, 0.30, 0.11},
    {kColourBt470bg, 0.299, 0.114},   {kColourSmpte170m, 0.299, 0.114},
    {kColourSmpte240m, 0.212, 0.087},
};

const LumaWeights* WeightsOf(uint8_t code) {
    for (const LumaWeights& w : kWeights)
        if (w.code == code)
            return &w;
    return nullptr;
}

// A code that a stream may carry but that names nothing here: 0 is
// forbidden, 3 and the codes after the table reserved.
bool Defined(uint8_t code, uint8_t last) { return code == 1 || (code >= 4 && code <= last); }

}  // namespace

Colour ColourOf(const SequenceHeader& seq) {
    Colour c;
    if (!seq.has_extension) {
        c.mpeg1 = true;
        c.primaries = c.transfer = kColourUnspecified;
        c.matrix = kColourSmpte170m;
        return c;
    }
    if (seq.has_colour_description) {
        c.described = true;
        c.primaries = seq.colour_primaries;
        c.transfer = seq.transfer_characteristics;
        c.matrix = seq.matrix_coefficients;
    }
    return c;
}

const char* PrimariesName(uint8_t code) {
    static const char* const kNames[] = {"",       "bt709",   "",          "",
                                         "bt470m", "bt470bg", "smpte170m", "smpte240m"};
    if (code == kColourUnspecified)
        return nullptr;
    return Defined(code, 7) ? kNames[code] : "reserved";
}

const char* TransferName(uint8_t code) {
    static const char* const kNames[] = {"",        "bt709",     "",          "",      "gamma22",
                                         "gamma28", "smpte170m", "smpte240m", "linear"};
    if (code == kColourUnspecified)
        return nullptr;
    return Defined(code, 8) ? kNames[code] : "reserved";
}

const char* MatrixName(uint8_t code) {
    static const char* const kNames[] = {"",    "bt709",   "",          "",
                                         "fcc", "bt470bg", "smpte170m", "smpte240m"};
    if (code == kColourUnspecified)
        return nullptr;
    return Defined(code, 7) ? kNames[code] : "reserved";
}

uint8_t RgbMatrixCode(uint8_t matrix_coefficients) {
    return WeightsOf(matrix_coefficients) ? matrix_coefficients : uint8_t{kColourBt709};
}

RgbMatrix RgbMatrixOf(uint8_t matrix_coefficients) {
    const LumaWeights& w = *WeightsOf(RgbMatrixCode(matrix_coefficients));
    const double kg = 1.0 - w.kr - w.kb;
    const double luma = 255.0 / 219.0 * 65536.0, chroma = 255.0 / 224.0 * 65536.0;
    auto fixed = [](double v) { return static_cast<int>(lround(v)); };
    RgbMatrix m;
    m.y = fixed(luma);
    m.r_v = fixed(2.0 * (1.0 - w.kr) * chroma);
    m.b_u = fixed(2.0 * (1.0 - w.kb) * chroma);
    m.g_u = fixed(2.0 * w.kb * (1.0 - w.kb) / kg * chroma);
    m.g_v = fixed(2.0 * w.kr * (1.0 - w.kr) / kg * chroma);
    return m;
}

}  // namespace zrdec
