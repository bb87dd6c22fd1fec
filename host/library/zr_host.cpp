// SPDX-License-Identifier: BSD-2-Clause
// The C interface of libzrzizare-host (include/zrzizare/zr_host.h) over the
// frame index and the frame server of host/index/.
#include "zrzizare/zr_host.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string>

#include "host/decode/module_loader.h"
#include "host/index/frame_server.h"
#include "host/index/frame_table.h"
#include "host/index/index_file.h"
#include "host/output/output.h"

struct zr_host {
    std::mutex mutex;
    std::string message;
    zrdec::ModuleLoader loader;
    std::unique_ptr<zrdec::FrameServer> server;
    zrdec::Pulldown mode = zrdec::Pulldown::kDisplay;
    bool index_loaded = false;
};

namespace {

// The module beside this library (both sit in lib/ when installed, in the
// build's bin/ before).
std::string ModuleBesideLibrary() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&zr_host_open), &info) && info.dli_fname) {
        const std::string self = info.dli_fname;
        const size_t slash = self.rfind('/');
        if (slash != std::string::npos)
            return self.substr(0, slash + 1) + ZR_MODULE_NAME;
    }
    return zrdec::ModuleLoader::DefaultPath();
}

int Fail(zr_host* host, int code, const std::string& message) {
    host->message = message;
    return code;
}

int Fail(zr_host* host, int code, const zrdec::Status& status) {
    return Fail(host, code, status.Message());
}

bool ModeOf(int pulldown, zrdec::Pulldown& mode) {
    switch (pulldown) {
    case ZR_HOST_PULLDOWN_DISPLAY: mode = zrdec::Pulldown::kDisplay; return true;
    case ZR_HOST_PULLDOWN_FILM: mode = zrdec::Pulldown::kFilm; return true;
    case ZR_HOST_PULLDOWN_NONE: mode = zrdec::Pulldown::kNone; return true;
    }
    return false;
}

int ChromaFormat(int code) { return code == 0 ? 444 : code == 1 ? 422 : 420; }

// Decodes the frame; the caller holds the mutex.
int Served(zr_host* host, uint64_t frame, const zrdec::ServedFrame*& served) {
    if (!host->server)
        return Fail(host, ZR_HOST_ERROR_ARGUMENT, "the file is not open");
    if (frame >= host->server->frames().size())
        return Fail(host, ZR_HOST_ERROR_ARGUMENT,
                    "frame " + std::to_string(frame) + " is past the last frame (the stream has " +
                        std::to_string(host->server->frames().size()) + ")");
    try {
        const zrdec::Status status = host->server->Frame(frame, served);
        if (!status.ok())
            return Fail(host, ZR_HOST_ERROR_DECODE, status);
    } catch (const std::bad_alloc&) {
        return Fail(host, ZR_HOST_ERROR_MEMORY, "out of memory");
    }
    host->message.clear();
    return ZR_HOST_OK;
}

}  // namespace

extern "C" {

void zr_host_default_options(zr_host_options* options) {
    if (!options)
        return;
    memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    options->pulldown = ZR_HOST_PULLDOWN_DISPLAY;
    options->stream = -1;
}

int zr_host_open(const char* path, const zr_host_options* options, zr_host** out) {
    if (!out)
        return ZR_HOST_ERROR_ARGUMENT;
    *out = nullptr;
    zr_host* host = new (std::nothrow) zr_host;
    if (!host)
        return ZR_HOST_ERROR_MEMORY;
    *out = host;
    zr_host_options defaults;
    zr_host_default_options(&defaults);
    if (!options)
        options = &defaults;
    if (!path || options->size < ZR_HOST_OPTIONS_V1_SIZE)
        return Fail(host, ZR_HOST_ERROR_ARGUMENT, "no path, or options of another size");
    // Options of version 1 end before keep_broken_b.
    const bool keep_broken_b = options->size >= sizeof(zr_host_options) && options->keep_broken_b;
    if (!ModeOf(options->pulldown, host->mode))
        return Fail(host, ZR_HOST_ERROR_ARGUMENT,
                    "unknown pulldown mode " + std::to_string(options->pulldown));
    try {
        const zrdec::Status loaded =
            host->loader.Load(options->module ? options->module : ModuleBesideLibrary());
        IZrMpegKernelDecoder* decoder = nullptr;
        const zrdec::Status created = loaded.ok() ? host->loader.CreateDecoder(decoder) : loaded;
        if (!created.ok())
            return Fail(host, ZR_HOST_ERROR_MODULE, created.Message(host->loader.path()));
        zrdec::IndexRequest request;
        request.input = path;
        request.choice.stream = options->stream;
        request.index_path = options->index ? options->index : "";
        request.keep_broken_b = keep_broken_b;
        if (options->progress) {
            zr_host_progress progress = options->progress;
            void* opaque = options->progress_opaque;
            request.progress = [progress, opaque](uint64_t done, uint64_t total) {
                return progress(opaque, done, total) != 0;
            };
        }
        zrdec::FrameIndex index;
        zrdec::IndexOutcome outcome;
        const zrdec::Status status = zrdec::OpenFrameIndex(request, decoder, index, outcome);
        decoder->Release();
        host->index_loaded = outcome.loaded;
        if (!status.ok())
            return Fail(host,
                        outcome.stopped        ? ZR_HOST_ERROR_STOPPED
                        : outcome.write_failed ? ZR_HOST_ERROR_INDEX
                                               : ZR_HOST_ERROR_INPUT,
                        status);
        if (host->mode == zrdec::Pulldown::kFilm && index.film_num == 0)
            return Fail(host, ZR_HOST_ERROR_INPUT,
                        std::string(path) + ": film pulldown: the stream is not soft-telecined "
                                            "throughout");
        host->server =
            std::make_unique<zrdec::FrameServer>(host->loader, std::move(index), host->mode);
        if (options->cache_bytes)
            host->server->set_cache_bytes(options->cache_bytes);
        const zrdec::Status opened = host->server->Open(path, request.choice);
        if (!opened.ok()) {
            host->server.reset();
            return Fail(host, ZR_HOST_ERROR_INPUT, opened);
        }
        host->message = outcome.refused;
    } catch (const std::bad_alloc&) {
        host->server.reset();
        return Fail(host, ZR_HOST_ERROR_MEMORY, "out of memory");
    }
    return ZR_HOST_OK;
}

void zr_host_close(zr_host* host) {
    if (!host)
        return;
    host->server.reset();  // its decoders go before the module
    delete host;
}

const char* zr_host_error_message(const zr_host* host) {
    return host ? host->message.c_str() : "no handle";
}

int zr_host_stream(zr_host* host, zr_host_stream_info* info) {
    if (!host || !info)
        return ZR_HOST_ERROR_ARGUMENT;
    std::lock_guard<std::mutex> lock(host->mutex);
    if (!host->server)
        return Fail(host, ZR_HOST_ERROR_ARGUMENT, "the file is not open");
    const zrdec::FrameIndex& index = host->server->index();
    const zrdec::IndexSequence& first = index.sequences[0];
    memset(info, 0, sizeof *info);
    info->frames = host->server->frames().size();
    info->pictures = index.pictures.size();
    info->sequences = static_cast<uint32_t>(index.sequences.size());
    info->width = first.width;
    info->height = first.height;
    info->chroma_format = ChromaFormat(first.chroma_format);
    info->rate_num = first.rate_num;
    info->rate_den = first.rate_den;
    if (host->mode == zrdec::Pulldown::kFilm) {
        info->rate_num = index.film_num;
        info->rate_den = index.film_den;
    }
    info->index_loaded = host->index_loaded;
    return ZR_HOST_OK;
}

int zr_host_counts_get(zr_host* host, zr_host_counts* counts) {
    if (!host || !counts || counts->size < sizeof(zr_host_counts))
        return ZR_HOST_ERROR_ARGUMENT;
    std::lock_guard<std::mutex> lock(host->mutex);
    if (!host->server)
        return Fail(host, ZR_HOST_ERROR_ARGUMENT, "the file is not open");
    const zrdec::ServerCounts& c = host->server->counts();
    memset(counts, 0, sizeof *counts);
    counts->size = sizeof *counts;
    counts->decodes = c.sessions;
    counts->decodes_from_start = c.sessions_from_start;
    counts->decodes_by_time = c.sessions_by_time;
    counts->decodes_by_position = c.sessions_by_position;
    counts->restarts_refused = c.restart_refused;
    counts->pictures_decoded = c.pictures_decoded;
    counts->pictures_parsed = c.pictures_parsed;
    counts->frames_kept = c.cache_hits;
    return ZR_HOST_OK;
}

int zr_host_frame_info_get(zr_host* host, uint64_t frame, zr_host_frame_info* info) {
    if (!host || !info)
        return ZR_HOST_ERROR_ARGUMENT;
    std::lock_guard<std::mutex> lock(host->mutex);
    if (!host->server)
        return Fail(host, ZR_HOST_ERROR_ARGUMENT, "the file is not open");
    const zrdec::FrameIndex& index = host->server->index();
    const std::vector<zrdec::IndexFrame>& frames = host->server->frames();
    if (frame >= frames.size())
        return Fail(host, ZR_HOST_ERROR_ARGUMENT,
                    "frame " + std::to_string(frame) + " is past the last frame (the stream has " +
                        std::to_string(frames.size()) + ")");
    const zrdec::IndexFrame& f = frames[frame];
    const zrdec::IndexPicture& p = index.pictures[f.picture];
    const zrdec::IndexSequence& s = index.sequences[p.sequence];
    memset(info, 0, sizeof *info);
    info->picture = f.picture;
    info->second_picture = f.second_picture;
    info->needs_from = f.needs_from;
    info->offset = p.offset;
    info->pict_type = "?IPBD"[p.picture_coding_type <= 4 ? p.picture_coding_type : 0];
    info->picture_structure = p.picture_structure;
    info->top_field_first = zrdec::TopFieldFirst(p);
    info->repeat_first_field = (p.flags & zrdec::IndexPicture::kRepeatFirstField) != 0;
    info->progressive_frame = (p.flags & zrdec::IndexPicture::kProgressiveFrame) != 0;
    info->first_field = f.first_field;
    info->damaged = (p.flags & zrdec::IndexPicture::kDamaged) != 0;
    info->has_time = (p.flags & zrdec::IndexPicture::kTime) != 0;
    info->seconds = p.seconds;
    info->has_time_code = (p.flags & zrdec::IndexPicture::kTimeCodeOf) != 0;
    snprintf(info->time_code, sizeof info->time_code, "%s", zrdec::TimeCodeText(p).c_str());
    info->sequence = p.sequence;
    info->width = s.width;
    info->height = s.height;
    zrdec::VisibleChromaSize(s.chroma_format, s.width, s.height, info->chroma_width,
                             info->chroma_height);
    return ZR_HOST_OK;
}

int zr_host_get_frame(zr_host* host, uint64_t frame, zr_host_frame* out) {
    if (!host || !out)
        return ZR_HOST_ERROR_ARGUMENT;
    std::lock_guard<std::mutex> lock(host->mutex);
    const zrdec::ServedFrame* served = nullptr;
    const int status = Served(host, frame, served);
    if (status != ZR_HOST_OK)
        return status;
    for (int p = 0; p < 3; ++p) {
        out->plane[p] = served->plane(p);
        out->stride[p] = static_cast<size_t>(served->width[p]);
        out->width[p] = served->width[p];
        out->height[p] = served->height[p];
    }
    return ZR_HOST_OK;
}

int zr_host_copy_frame(zr_host* host, uint64_t frame, uint8_t* const plane[3],
                       const size_t stride[3]) {
    if (!host || !plane || !stride)
        return ZR_HOST_ERROR_ARGUMENT;
    std::lock_guard<std::mutex> lock(host->mutex);
    const zrdec::ServedFrame* served = nullptr;
    const int status = Served(host, frame, served);
    if (status != ZR_HOST_OK)
        return status;
    for (int p = 0; p < 3; ++p)
        if (!plane[p] || stride[p] < static_cast<size_t>(served->width[p]))
            return Fail(host, ZR_HOST_ERROR_ARGUMENT, "a plane is null or its stride too small");
    for (int p = 0; p < 3; ++p) {
        const size_t row = static_cast<size_t>(served->width[p]);
        for (int y = 0; y < served->height[p]; ++y)
            memcpy(plane[p] + static_cast<size_t>(y) * stride[p], served->plane(p) + y * row, row);
    }
    return ZR_HOST_OK;
}

}  // extern "C"
