// SPDX-License-Identifier: BSD-2-Clause
// Frame-N access through libzrzizare-host, for bench/frame_access/run.sh:
// opens a file (with its .zri when given), then asks for frames in one of
// three orders and prints the mean wall time per frame and what the
// decodes behind them did (zr_host_counts_get).
//   zr_frame_access FILE INDEX.zri random COUNT SEED   COUNT frames, uniformly at random
//   zr_frame_access FILE INDEX.zri backward COUNT      the last COUNT frames, last first
//   zr_frame_access FILE INDEX.zri forward COUNT       frames 0 .. COUNT-1
// INDEX.zri "-" makes the index in memory (its time is the open's).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <random>
#include <vector>

#include "zrzizare/zr_host.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr,
                "usage: zr_frame_access FILE INDEX.zri|- random|backward|forward COUNT [SEED]\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point opening = Clock::now();
    zr_host_options options;
    zr_host_default_options(&options);
    options.index = strcmp(argv[2], "-") ? argv[2] : nullptr;
    zr_host* host = nullptr;
    if (zr_host_open(argv[1], &options, &host) != ZR_HOST_OK) {
        fprintf(stderr, "zr_frame_access: %s\n", zr_host_error_message(host));
        zr_host_close(host);
        return 1;
    }
    const double open_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - opening).count();
    zr_host_stream_info info;
    zr_host_stream(host, &info);
    const uint64_t count = strtoull(argv[4], nullptr, 10);
    std::vector<uint64_t> frames;
    std::mt19937_64 random(argc > 5 ? strtoull(argv[5], nullptr, 10) : 1);
    for (uint64_t i = 0; i < count && i < info.frames; ++i) {
        if (!strcmp(argv[3], "random"))
            frames.push_back(random() % info.frames);
        else if (!strcmp(argv[3], "backward"))
            frames.push_back(info.frames - 1 - i);
        else
            frames.push_back(i);
    }
    const Clock::time_point start = Clock::now();
    uint64_t sum = 0;
    for (uint64_t n : frames) {
        zr_host_frame frame;
        if (zr_host_get_frame(host, n, &frame) != ZR_HOST_OK) {
            fprintf(stderr, "zr_frame_access: frame %llu: %s\n", (unsigned long long)n,
                    zr_host_error_message(host));
            zr_host_close(host);
            return 1;
        }
        sum += frame.plane[0][0];  // the frame is read
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    printf("%s: %llu frames of %llu, open %.1f ms (index %s), %.3f ms a frame (%llu)\n", argv[3],
           (unsigned long long)frames.size(), (unsigned long long)info.frames, open_ms,
           info.index_loaded ? "loaded" : "made", frames.empty() ? 0.0 : ms / frames.size(),
           (unsigned long long)(sum % 10));
    zr_host_counts counts;
    counts.size = sizeof counts;
    if (zr_host_counts_get(host, &counts) == ZR_HOST_OK)
        printf("  decodes %llu (from the start %llu, by time %llu, by position %llu, refused "
               "%llu), pictures decoded %llu, parsed %llu, frames kept %llu\n",
               (unsigned long long)counts.decodes, (unsigned long long)counts.decodes_from_start,
               (unsigned long long)counts.decodes_by_time,
               (unsigned long long)counts.decodes_by_position,
               (unsigned long long)counts.restarts_refused,
               (unsigned long long)counts.pictures_decoded,
               (unsigned long long)counts.pictures_parsed, (unsigned long long)counts.frames_kept);
    zr_host_close(host);
    return 0;
}
