#include "host/options.h"

#include <ctype.h>
#include <errno.h>
#include <getopt.h>
#include <stdlib.h>

namespace zrdec {

namespace {

const char kUsage[] =
    "Usage: zrdec [options] FILE\n"
    "Decodes an MPEG-1 or MPEG-2 video elementary stream.\n"
    "\n"
    "  -o, --output PATH   write the frames in display order to PATH; the type\n"
    "                      follows the extension: .y4m, .yuv (raw planar), .md5\n"
    "                      (digest of the raw frames); /dev/null writes nothing;\n"
    "                      '-' writes y4m to standard output\n"
    "      --muxer NAME    output type regardless of the extension: y4m, yuv, md5, null\n"
    "      --frames N      stop after N frames\n"
    "      --verify MD5    compare the MD5 of the frames with MD5 (32 hex digits);\n"
    "                      exit status 0 when equal, 1 otherwise\n"
    "      --info          print the stream's geometry and picture counts instead\n"
    "      --module PATH   decoder module to load (default: " ZR_MODULE_NAME
    " beside zrdec)\n"
    "  -q, --quiet         no progress line\n"
    "  -h, --help          this text\n"
    "\n"
    "Without -o the frames are decoded and dropped. Frames are cropped to the picture\n"
    "size. Errors go to standard error, exit status 1.\n";

enum { kOptMuxer = 256, kOptFrames, kOptInfo, kOptModule, kOptVerify };

const struct option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"muxer", required_argument, nullptr, kOptMuxer},
    {"frames", required_argument, nullptr, kOptFrames},
    {"info", no_argument, nullptr, kOptInfo},
    {"module", required_argument, nullptr, kOptModule},
    {"verify", required_argument, nullptr, kOptVerify},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

int Bad(FILE* errors, const std::string& message) {
    fprintf(errors, "zrdec: %s (zrdec --help lists the options)\n", message.c_str());
    return -1;
}

bool ParseCount(const char* text, uint64_t& value) {
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = strtoull(text, &end, 10);
    if (errno || *end || parsed == 0)
        return false;
    value = parsed;
    return true;
}

bool IsMd5(const char* text) {
    size_t n = 0;
    for (; text[n]; ++n)
        if (!isxdigit(static_cast<unsigned char>(text[n])))
            return false;
    return n == 32;
}

}  // namespace

void PrintUsage(FILE* to) { fputs(kUsage, to); }

int ParseOptions(int argc, char** argv, Options& o, FILE* errors) {
    o = Options{};
    opterr = 0;  // our own messages
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, ":o:qh", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            if (!*optarg)
                return Bad(errors, "-o/--output: empty path");
            o.output = optarg;
            break;
        case kOptMuxer:
            if (!MuxerFromName(optarg, o.muxer))
                return Bad(errors, std::string("--muxer: unknown output type '") + optarg +
                                       "', expected one of " + MuxerNames());
            o.muxer_given = true;
            break;
        case kOptFrames:
            if (!ParseCount(optarg, o.frames))
                return Bad(errors, std::string("--frames: '") + optarg +
                                       "' is not a positive whole number");
            break;
        case kOptInfo:
            o.info = true;
            break;
        case kOptModule:
            o.module = optarg;
            break;
        case kOptVerify:
            if (!IsMd5(optarg))
                return Bad(errors, std::string("--verify: '") + optarg +
                                       "' is not an MD5 digest of 32 hex digits");
            o.verify = optarg;
            for (char& ch : o.verify)
                ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            break;
        case 'q':
            o.quiet = true;
            break;
        case 'h':
            o.help = true;
            return 0;
        case ':':
            return Bad(errors, std::string(argv[optind - 1]) + ": missing its argument");
        default:
            if (optopt)
                return Bad(errors, std::string("unknown option '-") + static_cast<char>(optopt) +
                                       "'");
            return Bad(errors, std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind >= argc)
        return Bad(errors, "no input FILE given");
    if (argc - optind > 1)
        return Bad(errors, std::string("one input FILE expected, also got '") +
                               argv[optind + 1] + "'");
    o.input = argv[optind];
    if (!o.muxer_given && !o.output.empty() && !MuxerFromPath(o.output, o.muxer))
        return Bad(errors, "-o " + o.output + ": unknown output type; name it .y4m, .yuv or "
                           ".md5, or choose one with --muxer");
    if (o.muxer_given && o.output.empty() && o.muxer != Muxer::kNull)
        o.output = "-";  // --muxer alone writes to standard output
    if (!o.verify.empty()) {
        if (!o.output.empty() || o.muxer_given)
            return Bad(errors, "--verify: checks the MD5 itself; it takes no -o/--muxer");
        o.muxer = Muxer::kMd5;
    }
    if (!MuxerAvailable(o.muxer))
        return Bad(errors, std::string(o.verify.empty() ? "-o/--muxer" : "--verify") +
                               ": this zrdec was built without MD5 support (libcrypto)");
    if (o.info && (!o.output.empty() || !o.verify.empty()))
        return Bad(errors,
                   "--info: prints the stream's description; it takes no -o/--muxer/--verify");
    return 1;
}

}  // namespace zrdec
