// SPDX-License-Identifier: BSD-2-Clause
// zr_field_stream: writes a camera-like field-picture benchmark stream
// (tests/support/camera_field_stream.h says what it holds) and prints its
// bit rate and load.
//
//   zr_field_stream WIDTHxHEIGHT MBIT_PER_S GOPS OUT.m2v [SEED]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/camera_field_stream.h"

namespace {

bool Parse(int argc, char** argv, zrtest::CameraFieldSettings& settings) {
    if (argc < 5 || argc > 6) return false;
    if (std::sscanf(argv[1], "%dx%d", &settings.width, &settings.height) != 2) return false;
    settings.mbit = std::atof(argv[2]);
    settings.gops = std::atoi(argv[3]);
    if (argc == 6) settings.seed = uint32_t(std::strtoul(argv[5], nullptr, 10));
    return settings.width >= 32 && settings.width <= 1920 && settings.height >= 32 &&
           settings.height <= 1152 && settings.width % 16 == 0 && settings.mbit > 0 &&
           settings.gops > 0;
}

}  // namespace

int main(int argc, char** argv) {
    zrtest::CameraFieldSettings settings;
    if (!Parse(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: zr_field_stream WIDTHxHEIGHT MBIT_PER_S GOPS OUT.m2v [SEED]\n"
                     "  (width a multiple of 16, up to 1920x1152; 12 frames a GOP, 25 a second)\n");
        return 2;
    }
    zrtest::CameraFieldStats s;
    const std::vector<uint8_t> bytes = zrtest::CameraFieldStream(settings, &s);
    FILE* f = std::fopen(argv[4], "wb");
    const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) f = nullptr;
    if (!written || !f) {
        std::fprintf(stderr, "zr_field_stream: cannot write %s\n", argv[4]);
        return 1;
    }
    const int frames = settings.gops * 12;
    std::fprintf(
        stderr,
        "zr_field_stream: %s: %d frames, %.2f Mb/s; %.1f%% intra, %.1f%% skipped macroblocks; "
        "%.2f coefficients a coded block, %.2f coded blocks a macroblock\n",
        argv[4], frames, double(bytes.size()) * 8 / (frames / 25.0) / 1e6,
        100.0 * double(s.intra_macroblocks) / double(s.macroblocks),
        100.0 * double(s.skipped_macroblocks) / double(s.macroblocks),
        double(s.coefficients) / double(s.coded_blocks),
        double(s.coded_blocks) / double(s.macroblocks));
    return 0;
}
