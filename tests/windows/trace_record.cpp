// SPDX-License-Identifier: BSD-2-Clause
// zr_trace_record: decode traces of elementary streams (trace_recorder.h)
// with the module beside this program, for a replay by another build of it.
//   zr_trace_record [--module PATH] -o OUT.trace IN.m2v
//   zr_trace_record [--module PATH] -d DIR IN...     DIR/<IN's name>.trace each
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/decode/module_loader.h"
#include "host/input/es_reader.h"
#include "tests/windows/trace_recorder.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: zr_trace_record [--module PATH] -o OUT.trace IN\n"
                    "       zr_trace_record [--module PATH] -d DIR IN...\n");
    return 2;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && written;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string module = zrdec::ModuleLoader::DefaultPath();
    std::string output, folder;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--module" || arg == "-o" || arg == "-d") && i + 1 < argc) {
            (arg == "--module" ? module : arg == "-o" ? output : folder) = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty() || output.empty() == folder.empty() ||
        (!output.empty() && inputs.size() != 1))
        return Usage();

    zrdec::ModuleLoader loader;
    const zrdec::Status loaded = loader.Load(module);
    if (!loaded.ok()) {
        fprintf(stderr, "zr_trace_record: %s\n", loaded.Message(loader.path()).c_str());
        return 1;
    }
    for (const std::string& input : inputs) {
        std::vector<uint8_t> stream, trace;
        const zrdec::Status read = zrdec::EsReader::ReadFile(input, stream);
        if (!read.ok()) {
            fprintf(stderr, "zr_trace_record: %s\n", read.Message(input).c_str());
            return 1;
        }
        // A decoder for each stream, as a replay starts with a new one.
        IZrMpegKernelDecoder* decoder = nullptr;
        const zrdec::Status made = loader.CreateDecoder(decoder);
        if (!made.ok()) {
            fprintf(stderr, "zr_trace_record: %s\n", made.Message(loader.path()).c_str());
            return 1;
        }
        zrtrace::RecordCounts counts;
        const std::string name = BaseName(input);
        const zrdec::Status recorded =
            zrtrace::RecordTrace(decoder, name, std::move(stream), trace, &counts);
        decoder->Release();
        if (!recorded.ok()) {
            fprintf(stderr, "zr_trace_record: %s\n", recorded.Message(name).c_str());
            return 1;
        }
        const std::string path =
            output.empty() ? folder + "/" + BaseName(input) + ".trace" : output;
        if (!WriteFile(path, trace)) {
            fprintf(stderr, "zr_trace_record: cannot write %s: %s\n", path.c_str(),
                    strerror(errno));
            return 1;
        }
        printf("%s: %u decodes, %u frame stores, %u host writes, %zu bytes\n", path.c_str(),
               counts.decodes, counts.stores, counts.patches, trace.size());
    }
    return 0;
}
