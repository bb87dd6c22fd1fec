// SPDX-License-Identifier: BSD-2-Clause
// What an idle decoder costs: creates decoders through the module's export
// as a host does, gives each a sequence, decodes nothing for a while and
// reports the process's processor time over that while (every thread of the
// process: the worker pools and this one) and its context switches, which
// count the wake-ups.
//
//   zr_idle_decoder [--seconds S] [--decoders N] [--module PATH]
//
// The worker count follows the processors the process may use: run it under
// taskset -c with 1, 2 or 3+ processors for the pools of 1, 2 and 4 workers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <string>
#include <vector>

#include "host/decode/module_loader.h"
#include "zrzizare/kernel_codec.h"

namespace {

struct Usage {
    double cpu_ms;
    long switches;
};

Usage ProcessUsage() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    const double ms = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
                      (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    return {ms, u.ru_nvcsw + u.ru_nivcsw};
}

double NowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A 1920x1080 interlaced 4:2:0 MPEG-2 sequence.
void HdSequence(MpegSequenceInfo* seq, MpegSequenceExtInfo* ext) {
    memset(seq, 0, sizeof(*seq));
    memset(ext, 0, sizeof(*ext));
    seq->sequence_header_code = 0x1B3;
    seq->horizontal_size_value = 1920;
    seq->vertical_size_value = 1080;
    seq->aspect_ratio_information = 3;
    seq->frame_rate_code = 3;
    ext->extension_start_code = 0x1B5;
    ext->extension_start_code_identifier = 1;
    ext->profile_and_level_indication = 0x44;
    ext->chroma_format = 1;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int decoders = 1;
    std::string module = zrdec::ModuleLoader::DefaultPath();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else if (a == "--decoders" && i + 1 < argc) {
            decoders = atoi(argv[++i]);
        } else if (a == "--module" && i + 1 < argc) {
            module = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--seconds S] [--decoders N] [--module PATH]\n", argv[0]);
            return 2;
        }
    }
    if (seconds <= 0 || decoders < 1) {
        fprintf(stderr, "idle_decoder: --seconds and --decoders must be positive\n");
        return 2;
    }

    zrdec::ModuleLoader loader;
    const zrdec::Status loaded = loader.Load(module);
    if (!loaded.ok()) {
        fprintf(stderr, "%s\n", loaded.Message(loader.path()).c_str());
        return 1;
    }
    MpegSequenceInfo seq;
    MpegSequenceExtInfo ext;
    HdSequence(&seq, &ext);
    std::vector<IZrMpegKernelDecoder*> list;
    for (int n = 0; n < decoders; ++n) {
        IZrMpegKernelDecoder* d = nullptr;
        const zrdec::Status made = loader.CreateDecoder(d);
        if (!made.ok()) {
            fprintf(stderr, "%s\n", made.Message(loader.path()).c_str());
            return 1;
        }
        d->SetSequence(&seq, &ext, 0);
        list.push_back(d);
    }

    // The idle time is measured from after the set-up to before the release,
    // so thread starts and joins are left out.
    const Usage before = ProcessUsage();
    const double start = NowMs();
    struct timespec pause;
    pause.tv_sec = time_t(seconds);
    pause.tv_nsec = long((seconds - double(pause.tv_sec)) * 1e9);
    while (nanosleep(&pause, &pause) != 0) {
    }
    const Usage after = ProcessUsage();
    const double wall = NowMs() - start;

    for (IZrMpegKernelDecoder* d : list) d->Release();
    const double cpu = after.cpu_ms - before.cpu_ms;
    printf("%d idle decoder(s), %.1f s: %.2f ms of processor time, %.3f%% of one core, "
           "%ld context switches (%.0f a second)\n",
           decoders, wall / 1e3, cpu, 100.0 * cpu / wall, after.switches - before.switches,
           double(after.switches - before.switches) * 1e3 / wall);
    return 0;
}
