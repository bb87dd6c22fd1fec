// zrdec: decodes an MPEG-1 / MPEG-2 video elementary stream with the
// ZrZizareDAZ module, loaded as a host application loads it.
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "host/decode_loop.h"
#include "host/es_reader.h"
#include "host/module_loader.h"
#include "host/options.h"
#include "host/output.h"

namespace zrdec {
namespace {

int Fatal(const std::string& message) {
    fprintf(stderr, "zrdec: %s\n", message.c_str());
    return 1;
}

const char* ChromaName(int code) {
    switch (code) {
    case 0: return "4:4:4";
    case 1: return "4:2:2";
    case 2: return "4:2:0";
    case 3: return "4:2:0";
    default: return "reserved";
    }
}

const char* FieldOrderName(int code) {
    switch (code) {
    case 0: return "top field first";
    case 1: return "bottom field first";
    default: return "progressive";
    }
}

// Releases the decoder before the module that made it is unloaded.
struct DecoderRef {
    IZrMpegKernelDecoder* decoder = nullptr;
    ~DecoderRef() {
        if (decoder)
            decoder->Release();
    }
};

// Feeds every unit of the stream to the loop (the reader makes sure a
// sequence header comes first); `decode_picture` says per picture number
// whether the decoder runs. Returns 0, or 1 after a message.
template <typename DecodeWhich>
int Run(EsReader& reader, DecodeLoop& loop, DecodeWhich decode_picture,
        IZrMpegKernelDecoder* decoder, int* first_field_order) {
    EsUnit unit;
    std::string error;
    int got = 0;
    while (!loop.stopped() && (got = reader.Next(unit)) == 1) {
        if (unit.kind == EsUnit::kSequence) {
            if (!loop.Sequence(unit, reader.name(), error))
                return Fatal(error);
            continue;
        }
        uint32_t number = loop.counts().pictures;
        loop.Picture(unit, decode_picture(number));
        if (number == 0 && first_field_order)
            *first_field_order = decoder->GetFieldOrder();
    }
    if (!loop.error().empty())
        return Fatal(reader.name() + ": " + loop.error());
    if (!loop.stopped() && got < 0)
        return Fatal(reader.error());
    loop.Finish();
    return 0;
}

int RunInfo(const Options& options, EsReader& reader, IZrMpegKernelDecoder* decoder, FILE* out) {
    DecodeLoop loop(decoder, [](const DisplayFrame&) { return true; });
    // The first picture is decoded so that the field order query answers for
    // it; the rest is only parsed and counted.
    int field_order = decoder->GetFieldOrder();
    int status = Run(reader, loop, [](uint32_t n) { return n == 0; }, decoder, &field_order);
    if (status)
        return status;
    int32_t luma = 0, cb = 0, cr = 0;
    decoder->GetPlaneSizes(&luma, &cb, &cr);
    const PlaneGeometry& g = loop.geometry();
    const PictureCounts& c = loop.counts();
    int chroma = decoder->GetChromaFormat();
    fprintf(out, "file: %s\n", options.input.c_str());
    fprintf(out, "stream: %s video\n", chroma == 2 ? "MPEG-1" : "MPEG-2");
    fprintf(out, "size: %dx%d\n", decoder->GetWidth(), decoder->GetHeight());
    fprintf(out, "chroma_format: %s (%d)\n", ChromaName(chroma), chroma);
    fprintf(out, "field_order: %s (%d)\n", FieldOrderName(field_order), field_order);
    fprintf(out, "wider_than_720: %d\n", decoder->IsWiderThan720());
    fprintf(out, "plane_sizes: %d %d %d\n", luma, cb, cr);
    fprintf(out, "coded_planes: Y %dx%d, Cb %dx%d, Cr %dx%d\n", g.coded_width, g.coded_height,
            g.chroma_width, g.chroma_height, g.chroma_width, g.chroma_height);
    fprintf(out, "pictures: %u\n", c.pictures);
    fprintf(out, "picture_types: I %u P %u B %u D %u\n", c.by_type[1], c.by_type[2],
            c.by_type[3], c.by_type[4]);
    fprintf(out, "picture_structures: frame %u top %u bottom %u\n", c.by_structure[3],
            c.by_structure[1], c.by_structure[2]);
    fprintf(out, "frames: %u\n", c.frames);
    return fflush(out) == 0 ? 0 : Fatal("standard output: write failed");
}

int RunDecode(const Options& options, EsReader& reader, IZrMpegKernelDecoder* decoder,
              FILE* out) {
    std::unique_ptr<FrameWriter> writer = CreateWriter(options.muxer, options.output, out);
    if (!writer)
        return Fatal("--muxer: this output type is not built in");
    const bool progress = !options.quiet && isatty(STDERR_FILENO);
    bool opened = false;
    VideoFormat format;
    std::string error;
    uint64_t written = 0;

    DecodeLoop loop(decoder, [&](const DisplayFrame& shown) {
        const PlaneGeometry& g = *shown.geometry;
        if (!opened) {
            format = DescribeVideo(*shown.sequence, shown.first_picture, g.width, g.height,
                                   g.chroma_format);
            if (!writer->Open(format)) {
                error = writer->error();
                return false;
            }
            opened = true;
        } else if (g.width != format.width || g.height != format.height ||
                   g.chroma_format != format.chroma_format) {
            error = reader.name() + ": the picture size or chroma format changes after frame " +
                    std::to_string(written) + "; the output cannot follow";
            return false;
        }
        if (!writer->Write(shown.frame)) {
            error = writer->error();
            return false;
        }
        ++written;
        if (progress)
            fprintf(stderr, "\rdecoded %llu frames", static_cast<unsigned long long>(written));
        return options.frames == 0 || written < options.frames;
    });
    int status = Run(reader, loop, [](uint32_t) { return true; }, decoder, nullptr);
    if (progress)
        fputc('\n', stderr);
    if (!error.empty())
        return Fatal(error);
    if (status)
        return status;
    if (opened && !writer->Close())
        return Fatal(writer->error());
    if (!options.verify.empty() && writer->Digest() != options.verify)
        return Fatal(reader.name() + ": MD5 " +
                     (written ? writer->Digest() : std::string("of no frames")) +
                     " differs from the expected " + options.verify);
    if (written == 0)
        return Fatal(reader.name() + ": byte " + std::to_string(reader.size()) +
                     ": no picture in the stream");
    if (!options.quiet && !progress)
        fprintf(stderr, "zrdec: %llu frame%s\n", static_cast<unsigned long long>(written),
                written == 1 ? "" : "s");
    return 0;
}

int Main(int argc, char** argv) {
    // The module may print a diagnostic line on standard output. Our own
    // output (video on "-", --info, --help) goes to a duplicate of
    // descriptor 1, and descriptor 1 itself to standard error.
    FILE* out = stdout;
    fflush(stdout);
    int video_fd = dup(STDOUT_FILENO);
    if (video_fd >= 0) {
        FILE* duplicate = fdopen(video_fd, "wb");
        if (duplicate && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0)
            out = duplicate;
        else if (!duplicate)
            close(video_fd);
    }

    Options options;
    int parsed = ParseOptions(argc, argv, options, stderr);
    if (parsed < 0)
        return 1;
    if (parsed == 0) {
        PrintUsage(out);
        return fflush(out) == 0 ? 0 : 1;
    }

    std::vector<uint8_t> bytes;
    std::string error;
    if (!EsReader::ReadFile(options.input, bytes, error))
        return Fatal(error);
    EsReader reader(options.input, std::move(bytes));

    ModuleLoader loader;
    std::string module = options.module.empty() ? ModuleLoader::DefaultPath() : options.module;
    if (!loader.Load(module, error))
        return Fatal(error);
    DecoderRef ref;
    ref.decoder = loader.CreateDecoder(error);
    if (!ref.decoder)
        return Fatal(error);
    return options.info ? RunInfo(options, reader, ref.decoder, out)
                        : RunDecode(options, reader, ref.decoder, out);
}

}  // namespace
}  // namespace zrdec

int main(int argc, char** argv) { return zrdec::Main(argc, argv); }
