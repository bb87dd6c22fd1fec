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

bool Parse(int argc, char** argv, zrtest::CameraFieldSpec& spec) {
    if (argc < 5 || argc > 6) return false;
    if (std::sscanf(argv[1], "%dx%d", &spec.width, &spec.height) != 2) return false;
    spec.mbit = std::atof(argv[2]);
    spec.gops = std::atoi(argv[3]);
    if (argc == 6) spec.seed = uint32_t(std::strtoul(argv[5], nullptr, 10));
    return spec.width >= 32 && spec.width <= 1920 && spec.height >= 32 && spec.height <= 1152 &&
           spec.width % 16 == 0 && spec.mbit > 0 && spec.gops > 0;
}

}  // namespace

int main(int argc, char** argv) {
    zrtest::CameraFieldSpec spec;
    if (!Parse(argc, argv, spec)) {
        std::fprintf(stderr,
                     "usage: zr_field_stream WIDTHxHEIGHT MBIT_PER_S GOPS OUT.m2v [SEED]\n"
                     "  (width a multiple of 16, up to 1920x1152; 12 frames a GOP, 25 a second)\n");
        return 2;
    }
    zrtest::CameraFieldStats s;
    const std::vector<uint8_t> bytes = zrtest::CameraFieldStream(spec, &s);
    FILE* f = std::fopen(argv[4], "wb");
    const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) f = nullptr;
    if (!written || !f) {
        std::fprintf(stderr, "zr_field_stream: cannot write %s\n", argv[4]);
        return 1;
    }
    const int frames = spec.gops * 12;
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
