// SPDX-License-Identifier: BSD-2-Clause
#include "host/cli/options.h"

#include "common/cpu_mask.h"
#include "host/input/input.h"
#include "host/output/picture_output.h"

#include <ctype.h>
#include <errno.h>
#include <getopt.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace zrdec {

namespace {

// What --help prints before the options and after them.
const char kUsageHead[] =
    "Usage: zrdec [options] FILE      (or -i FILE; '-' is standard input)\n"
    "Decodes the MPEG-1 or MPEG-2 video of FILE: a video elementary stream (.m1v,\n"
    ".m2v), or a program or transport stream (.mpg, .vob, .ts, .m2ts) or other\n"
    "container that libavformat demultiplexes. FILE may be a pipe: its kind is\n"
    "told by its content. The input is read as it is decoded, so memory does not\n"
    "grow with its size.\n";

const char kUsageTail[] =
    "\n"
    "Without -o the frames are decoded and dropped. Frames are cropped to the picture\n"
    "size. On a terminal a progress line (frames, percent of the input, frames per\n"
    "second) is shown on standard error, and a summary follows at the end.\n"
    "\n"
    "When the picture size or chroma format changes in mid-stream, decoding goes on\n"
    "at the new size: a y4m or yuv file is closed and the frames continue in a new\n"
    "file named with -2, -3 ... before the extension (out.y4m, out-2.y4m), at most\n"
    "16 files (the 16th change ends the decode, exit status 1); the first 3 changes\n"
    "are each told, the rest counted in one warning. PNG and md5 outputs simply\n"
    "continue; y4m on standard output ends at the first change (exit status 1).\n"
    "A later sequence header whose sizes this host refuses is skipped with its\n"
    "pictures (one warning); decoding goes on with the next sequence.\n"
    "\n"
    "Damaged pictures are decoded as far as they go and decoding carries on; a\n"
    "picture or sequence header that cannot be right is skipped with what follows\n"
    "it up to the next start code that can be read, and a warning at the end\n"
    "counts them (the summary counts the bytes). A stream cut out of a longer one\n"
    "is decoded from its first sequence header, saying how many bytes came before\n"
    "it. A file that ends inside a header or picture is decoded up to there with\n"
    "a warning. Damage zrdec sees before decoding (a picture whose slices miss\n"
    "macroblock rows or have a header that cannot be right, a P picture without a\n"
    "reference, a skipped header) is told in one warning at the first and counted\n"
    "in the summary (\"12 pictures damaged, concealed\"); with --strict the first\n"
    "is an error instead, and the output ends at the last whole frame before it.\n"
    "\n"
    "On a pipe the progress line shows megabytes read instead of a percentage;\n"
    "--info reads the pipe once; --contact-sheet and --pulldown film, which read\n"
    "their input twice, first copy a pipe to a temporary file (in TMPDIR). On a\n"
    "pipe --start decodes the frames before the start instead of parsing them.\n"
    "Exit status: 0 success; 1 an error, each told on one line of standard error\n"
    "naming the file: no such file or unreadable, not MPEG-1/2 video, picture sizes\n"
    "this host refuses in the first sequence, output that cannot be written (a full\n"
    "disk, say), a 16th size change in y4m or yuv files, an MD5 that differs from\n"
    "--verify, damage under --strict; 130 stopped by SIGINT or SIGTERM (Ctrl-C):\n"
    "the picture being written is finished, every output ends at a whole frame (an\n"
    "md5 file holds the digest of the frames written) and the summary is printed;\n"
    "a second signal ends zrdec at once.\n";

int Bad(FILE* errors, const std::string& message) {
    fprintf(errors, "zrdec: %s (zrdec --help lists the options)\n", message.c_str());
    return -1;
}

bool ParseCount(const char* text, uint64_t& value, bool zero_allowed = false) {
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = strtoull(text, &end, 10);
    if (errno || *end || (parsed == 0 && !zero_allowed))
        return false;
    value = parsed;
    return true;
}

// A PID, decimal or with 0x in hexadecimal, 0 .. 8191.
bool ParsePid(const char* text, uint64_t& value) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (!isxdigit(static_cast<unsigned char>(text[2])))
            return false;
        errno = 0;
        char* end = nullptr;
        value = strtoull(text + 2, &end, 16);
        return !errno && !*end && value <= 8191;
    }
    return ParseCount(text, value, true) && value <= 8191;
}

bool IsMd5(const char* text) {
    size_t n = 0;
    for (; text[n]; ++n)
        if (!isxdigit(static_cast<unsigned char>(text[n])))
            return false;
    return n == 32;
}

// The parse's state besides the options: what the checks after the last option need.
struct Parsing {
    Options& o;
    bool start_given = false;
};

// Parses an option's argument (nullptr for an option without one) into the
// options; returns the message for an argument it refuses, empty otherwise.
using Handler = std::string (*)(Parsing& p, const char* arg);

// One option: getopt_long's entry, the short-option string and the --help
// lines are all made from this. `help` is the first line of the explanation;
// each '\n' starts a continuation line, printed under it.
struct OptionEntry {
    const char* section;  // the --help heading the option is listed under
    const char* name;     // long name, without "--"
    char letter;          // short option; 0 none
    const char* arg;      // the argument's name in --help; nullptr: the option takes none
    const char* help;
    Handler handle;
};

const char kOutput[] = "Output";
const char kDecoding[] = "Input and decoding";
const char kInformation[] = "Information";

// In the order --help lists them.
const OptionEntry kOptions[] = {
    {kOutput, "output", 'o', "PATH",
     "write the frames in display order to PATH; the type\n"
     "follows the extension (in any case): .y4m, .yuv (raw\n"
     "planar), .md5 (digest of the raw frames), .png (one RGB\n"
     "picture per frame: PATH is a pattern such as\n"
     "frame-%04d.png, the number being the frame's display\n"
     "number from 0; without a number it is --frames 1);\n"
     "PNG files are written on background threads, fast zlib\n"
     "settings, lossless; /dev/null writes nothing; '-'\n"
     "writes y4m to standard output (not to a terminal). One\n"
     "-o only; an output that is the input file (also through\n"
     "a link) is refused",
     [](Parsing& p, const char* arg) -> std::string {
         if (!*arg)
             return "-o/--output: empty path";
         if (!p.o.output.empty())
             return "-o/--output: given twice ('" + p.o.output + "', then '" + arg +
                    "'); zrdec writes one output (--contact-sheet adds a PNG overview)";
         p.o.output = arg;
         return {};
     }},
    {kOutput, "muxer", 0, "NAME",
     "output type regardless of the extension: y4m, yuv, md5,\n"
     "png, null",
     [](Parsing& p, const char* arg) -> std::string {
         if (!MuxerFromName(arg, p.o.muxer))
             return std::string("--muxer: unknown output type '") + arg + "', expected one of " +
                    MuxerNames();
         p.o.muxer_given = true;
         return {};
     }},
    {kOutput, "contact-sheet", 0, "FILE.png",
     "also write one PNG of evenly spaced frames, each labelled\n"
     "with its display number and picture type",
     [](Parsing& p, const char* arg) -> std::string {
         if (!*arg)
             return "--contact-sheet: empty path";
         p.o.contact_sheet = arg;
         return {};
     }},
    {kOutput, "captions", 0, "FILE",
     "also write the closed captions of the frames (A/53 caption\n"
     "data, DVD line-21 captions, SCTE-20 captions), in display\n"
     "order; FILE.scc: as Scenarist SCC, else raw",
     [](Parsing& p, const char* arg) -> std::string {
         if (!*arg)
             return "--captions: empty path";
         p.o.captions = arg;
         if (!p.o.captions_format_given)
             p.o.captions_format = CaptionFormatOfPath(arg);
         return {};
     }},
    {kOutput, "captions-format", 0, "FORMAT",
     "raw: the cc_data triplets of each frame, as coded (the\n"
     "DVD and SCTE-20 byte pairs as triplets); scc: the field 1\n"
     "CEA-608 pairs as Scenarist SCC; default by extension",
     [](Parsing& p, const char* arg) -> std::string {
         if (!ParseCaptionFormat(arg, p.o.captions_format))
             return std::string("--captions-format: unknown format '") + arg +
                    "', expected raw or scc";
         p.o.captions_format_given = true;
         return {};
     }},
    {kOutput, "sheet-frames", 0, "N", "frames on the contact sheet (default 12)",
     [](Parsing& p, const char* arg) -> std::string {
         uint64_t n = 0;
         if (!ParseCount(arg, n) || n > 400)
             return std::string("--sheet-frames: '") + arg + "' is not a count from 1 to 400";
         p.o.sheet_frames = static_cast<int>(n);
         return {};
     }},
    {kOutput, "start", 0, "N",
     "first frame to write, by display number from 0 (every\n"
     "output, the contact sheet too); the frames are those\n"
     "a decode of the whole input writes: the stream before\n"
     "is parsed, not decoded, and decoding starts at the I\n"
     "picture the frame needs (a group earlier for the\n"
     "leading B frames of an open GOP); a container with\n"
     "presentation times is entered a few seconds before\n"
     "the frame, numbered by its times",
     [](Parsing& p, const char* arg) -> std::string {
         if (!ParseCount(arg, p.o.start, true))
             return std::string("--start: '") + arg + "' is not a whole number";
         p.start_given = true;
         return {};
     }},
    {kOutput, "start-time", 0, "T",
     "first frame to write by time: [[HH:]MM:]SS[.fraction],\n"
     "the first frame shown at or after T from the first\n"
     "frame, at the frame rate of the first sequence (the\n"
     "film rate with --pulldown film)",
     [](Parsing& p, const char* arg) -> std::string {
         if (!ParseClockTime(arg, p.o.start_time))
             return std::string("--start-time: '") + arg +
                    "' is not a time as [[HH:]MM:]SS[.fraction]";
         p.o.start_time_text = arg;
         return {};
     }},
    {kOutput, "frames", 0, "N", "write at most N frames, then stop",
     [](Parsing& p, const char* arg) -> std::string {
         if (!ParseCount(arg, p.o.frames))
             return std::string("--frames: '") + arg + "' is not a positive whole number";
         return {};
     }},
    {kOutput, "verify", 0, "MD5",
     "compare the MD5 of the frames with MD5 (32 hex digits);\n"
     "exit status 0 when equal, 1 otherwise",
     [](Parsing& p, const char* arg) -> std::string {
         if (!IsMd5(arg))
             return std::string("--verify: '") + arg + "' is not an MD5 digest of 32 hex digits";
         p.o.verify = arg;
         for (char& ch : p.o.verify)
             ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
         return {};
     }},

    {kDecoding, "input", 'i', "FILE", "the input, as FILE",
     [](Parsing& p, const char* arg) -> std::string {
         if (!*arg)
             return "-i: empty path";
         if (!p.o.input.empty())
             return std::string("one input FILE expected, also got '") + arg + "'";
         p.o.input = arg;
         return {};
     }},
    {kDecoding, "stream", 0, "N",
     "decode stream N of a container (its index as the\n"
     "container lists it); default the first MPEG-1/2 video\n"
     "stream in the container's order",
     [](Parsing& p, const char* arg) -> std::string {
         uint64_t n = 0;
         if (!ParseCount(arg, n, true) || n > 65535)
             return std::string("--stream: '") + arg + "' is not a stream index";
         p.o.stream = static_cast<int>(n);
         return {};
     }},
    {kDecoding, "pid", 0, "N",
     "decode the transport stream's stream with PID N\n"
     "(decimal, or hexadecimal as 0x100)",
     [](Parsing& p, const char* arg) -> std::string {
         uint64_t n = 0;
         if (!ParsePid(arg, n))
             return std::string("--pid: '") + arg + "' is not a PID from 0 to 8191";
         p.o.pid = static_cast<int>(n);
         return {};
     }},
    {kDecoding, "no-conceal", 0, nullptr,
     "do not conceal damage: by default each P and B frame\n"
     "starts as a copy of the nearest reference frame, so\n"
     "macroblocks a damaged slice leaves out show that frame",
     [](Parsing& p, const char*) -> std::string {
         p.o.conceal = false;
         return {};
     }},
    {kDecoding, "keep-broken-b", 0, nullptr,
     "write the B frames that lack their forward reference (the\n"
     "leading B frames of an open GOP at the start of FILE,\n"
     "those after a GOP header with broken_link), predicted\n"
     "from black or from the picture before the link; by\n"
     "default they are left out, with a warning",
     [](Parsing& p, const char*) -> std::string {
         p.o.keep_broken_b = true;
         return {};
     }},
    {kDecoding, "pulldown", 0, "MODE",
     "frames as shown (display, the default): fields repeated\n"
     "and woven as top_field_first/repeat_first_field say,\n"
     "so NTSC film plays at 30000/1001; film: the progressive\n"
     "coded frames of a stream soft-telecined throughout, at\n"
     "the film rate (24000/1001); none: each coded frame once,\n"
     "labelled with the sequence rate (warns about the flags)",
     [](Parsing& p, const char* arg) -> std::string {
         if (!PulldownFromName(arg, p.o.pulldown))
             return std::string("--pulldown: unknown mode '") + arg +
                    "', expected display, film or none";
         return {};
     }},
    {kDecoding, "strict", 0, nullptr, "stop at the first damage (see below), exit status 1",
     [](Parsing& p, const char*) -> std::string {
         p.o.strict = true;
         return {};
     }},
    {kDecoding, "frame-threads", 0, "N",
     "decode on N decoders side by side (1 to 16): the B\n"
     "pictures of a group while the next reference picture;\n"
     "default one per processor, at most 4, and pictures of\n"
     "up to 176x144 each in turn; 1 decodes each picture\n"
     "in turn. The output is the same with any N",
     [](Parsing& p, const char* arg) -> std::string {
         uint64_t n = 0;
         if (!ParseCount(arg, n) || n < 1 || n > 16)
             return std::string("--frame-threads: '") + arg + "' is not a count from 1 to 16";
         p.o.frame_threads = static_cast<int>(n);
         return {};
     }},
    {kDecoding, "module", 0, "PATH",
     "decoder module to load; default " ZR_MODULE_NAME "\n"
     "beside zrdec, or in ../lib from it when installed",
     [](Parsing& p, const char* arg) -> std::string {
         p.o.module = arg;
         return {};
     }},
    {kDecoding, "cpumask", 0, "SET",
     "the module's kernels: scalar, sse2, avx2 (the default:\n"
     "the best the processor has) or a hexadecimal mask\n"
     "(bit 0 SSE2, bit 1 AVX2); sets ZR_CPU_MASK for the\n"
     "module. The output is the same with any SET",
     [](Parsing& p, const char* arg) -> std::string {
         uint32_t mask = 0;
         if (!ParseCpuMask(arg, &mask))
             return std::string("--cpumask: '") + arg +
                    "' is not scalar, sse2, avx2 or a hexadecimal mask";
         p.o.cpu_mask = arg;
         return {};
     }},

    {kInformation, "info", 0, nullptr,
     "describe the file instead of decoding it: container and\n"
     "streams, size, aspect, rates, profile, interlacing and\n"
     "pulldown, duration, time code, formats by frame range",
     [](Parsing& p, const char*) -> std::string {
         p.o.info = true;
         return {};
     }},
    {kInformation, "json", 0, nullptr,
     "with --info (or alone): the description as JSON, its\n"
     "names those of ffprobe where ffprobe has the fact",
     [](Parsing& p, const char*) -> std::string {
         p.o.json = p.o.info = true;
         return {};
     }},
    {kInformation, "index", 0, "FILE.zri",
     "make the frame index of the input (one pass that parses\n"
     "and decodes nothing; doc/index-format.md) and write it\n"
     "to FILE.zri instead of decoding; an index already there\n"
     "that matches the input is kept, a stale or damaged one\n"
     "is made again (a warning says why). With --frames-json\n"
     "the table printed comes from it",
     [](Parsing& p, const char* arg) -> std::string {
         if (!*arg)
             return "--index: empty path";
         p.o.index = arg;
         return {};
     }},
    {kInformation, "frames-json", 0, nullptr,
     "print one JSON record per frame of the --pulldown mode\n"
     "(ffprobe -show_frames names: pict_type, key_frame,\n"
     "interlaced_frame, top_field_first, repeat_pict, pts,\n"
     "pts_time, timecode) with the pictures each needs,\n"
     "instead of decoding",
     [](Parsing& p, const char*) -> std::string {
         p.o.frames_json = true;
         return {};
     }},
    {kInformation, "quiet", 'q', nullptr, "no progress line and no summary",
     [](Parsing& p, const char*) -> std::string {
         p.o.quiet = true;
         return {};
     }},
    {kInformation, "help", 'h', nullptr, "this text",
     [](Parsing& p, const char*) -> std::string {
         p.o.help = true;  // ends the parse
         return {};
     }},
    {kInformation, "version", 0, nullptr, "zrdec's version",
     [](Parsing& p, const char*) -> std::string {
         p.o.version = true;  // ends the parse
         return {};
     }},
};

constexpr int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);
// getopt_long's value for a long option without a letter: kLongOnly + its index.
constexpr int kLongOnly = 256;

// getopt_long's table and short-option string, made from kOptions.
struct GetoptTables {
    std::vector<struct option> longs;
    std::string shorts = ":";  // ':' first: a missing argument is told apart
};

GetoptTables MakeGetoptTables() {
    GetoptTables t;
    for (int i = 0; i < kOptionCount; ++i) {
        const OptionEntry& e = kOptions[i];
        const int has_arg = e.arg ? required_argument : no_argument;
        t.longs.push_back({e.name, has_arg, nullptr, e.letter ? e.letter : kLongOnly + i});
        if (e.letter) {
            t.shorts += e.letter;
            if (e.arg)
                t.shorts += ':';
        }
    }
    t.longs.push_back({nullptr, 0, nullptr, 0});
    return t;
}

// The entry of getopt_long's value `c`; nullptr for '?' and ':'.
const OptionEntry* FindOption(int c) {
    if (c >= kLongOnly && c < kLongOnly + kOptionCount)
        return &kOptions[c - kLongOnly];
    for (const OptionEntry& e : kOptions)
        if (e.letter && e.letter == c)
            return &e;
    return nullptr;
}

// The checks that need every option: runs once the last one is parsed.
int CheckTogether(Options& o, bool start_given, FILE* errors) {
    if (o.stream >= 0 && o.pid >= 0)
        return Bad(errors, "--stream and --pid: give one of them");
    if (start_given && o.start_time >= 0)
        return Bad(errors, "--start and --start-time: give one of them");
    if (!o.muxer_given && !o.output.empty() && !MuxerFromPath(o.output, o.muxer))
        return Bad(errors, "-o " + o.output +
                               ": unknown output type; name it .y4m, .yuv, "
                               ".md5 or .png, or choose one with --muxer");
    if (o.muxer_given && o.output.empty() && o.muxer != Muxer::kNull)
        o.output.assign(1, '-');  // --muxer alone writes to standard output (assign:
                                  // GCC 12 warns wrongly about operator= here)
    if (!o.verify.empty()) {
        if (!o.output.empty() || o.muxer_given)
            return Bad(errors, "--verify: checks the MD5 itself; it takes no -o/--muxer");
        o.muxer = Muxer::kMd5;
    }
    if (!MuxerAvailable(o.muxer))
        return Bad(errors, std::string(o.verify.empty() ? "-o/--muxer" : "--verify") +
                               (o.muxer == Muxer::kPng
                                    ? ": this zrdec was built without PNG support (libpng-dev)"
                                    : ": this zrdec was built without MD5 support (libcrypto)"));
    if (o.muxer == Muxer::kPng) {
        bool numbered = false;
        if (o.output == "-")
            return Bad(errors, "-o -: PNG pictures go to files; give a pattern such as "
                               "frame-%04d.png");
        const Status pattern = CheckPicturePattern(o.output, numbered);
        if (!pattern.ok())
            return Bad(errors, pattern.Message("-o " + o.output));
        if (!numbered)
            o.frames = 1;  // one file, one frame: the decode stops there
    }
    if (!o.contact_sheet.empty() && !HavePngSupport())
        return Bad(errors, "--contact-sheet: this zrdec was built without PNG support "
                           "(libpng-dev)");
    if ((!o.index.empty() || o.frames_json) &&
        (o.info || !o.output.empty() || !o.verify.empty() || !o.contact_sheet.empty() || o.start ||
         o.start_time >= 0 || o.frames))
        return Bad(errors, std::string(o.frames_json ? "--frames-json" : "--index") +
                               ": describes the frames instead of decoding them; it takes no "
                               "--info, -o, --verify, --contact-sheet, --start or --frames");
    if (o.info && !o.contact_sheet.empty())
        return Bad(errors, "--info: takes no --contact-sheet");
    if (o.info && !o.captions.empty())
        return Bad(errors, "--info: takes no --captions");
    if (o.info && (!o.output.empty() || !o.verify.empty()))
        return Bad(errors,
                   "--info: prints the stream's description; it takes no -o/--muxer/--verify");
    return 1;
}

}  // namespace

bool ParseClockTime(const char* text, double& seconds) {
    // Up to three fields separated by ':', the last with an optional
    // fraction; minutes and seconds after a ':' are below 60.
    double total = 0;
    int fields = 0;
    const char* p = text;
    for (;;) {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        uint64_t whole = 0;
        for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
            whole = whole * 10 + static_cast<uint64_t>(*p - '0');
            if (whole > 100000000)
                return false;
        }
        ++fields;
        if (fields > 1 && whole >= 60)
            return false;
        total = total * 60 + static_cast<double>(whole);
        if (*p == ':' && fields < 3) {
            ++p;
            continue;
        }
        break;
    }
    if (*p == '.') {
        ++p;
        double scale = 0.1;
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        for (; isdigit(static_cast<unsigned char>(*p)); ++p, scale /= 10)
            total += (*p - '0') * scale;
    }
    if (*p)
        return false;
    seconds = total;
    return true;
}

void PrintUsage(FILE* to) {
    // The explanation starts in column 22, beside the option when it fits.
    constexpr size_t kColumn = 22;
    fputs(kUsageHead, to);
    const char* section = nullptr;
    for (const OptionEntry& e : kOptions) {
        if (e.section != section) {
            section = e.section;
            fprintf(to, "\n%s\n", section);
        }
        std::string line = e.letter ? std::string("  -") + e.letter + ", --" : "      --";
        line += e.name;
        if (e.arg)
            line = line + " " + e.arg;
        line = line.size() < kColumn ? line + std::string(kColumn - line.size(), ' ')
                                     : line + "\n" + std::string(kColumn, ' ');
        for (const char* h = e.help; *h; ++h) {
            line += *h;
            if (*h == '\n')
                line += std::string(kColumn, ' ');
        }
        fprintf(to, "%s\n", line.c_str());
    }
    fputs(kUsageTail, to);
}

void PrintVersion(FILE* to) {
    fputs("zrdec " ZRDEC_VERSION " (ZrZizareDAZ MPEG-1/2 video decoder host)\n", to);
    fprintf(to, "containers: %s; PNG: %s; MD5: %s\n",
            HaveContainerSupport() ? "yes (libavformat)" : "no (built without libavformat)",
            HavePngSupport() ? "yes (libpng)" : "no (built without libpng)",
            ZRDEC_HAVE_MD5 ? "yes (libcrypto)" : "no (built without libcrypto)");
}

int ParseOptions(int argc, char** argv, Options& o, FILE* errors) {
    o = Options{};
    Parsing p{o};
    static const GetoptTables tables = MakeGetoptTables();
    opterr = 0;  // our own messages
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, tables.shorts.c_str(), tables.longs.data(), nullptr)) !=
           -1) {
        const OptionEntry* entry = FindOption(c);
        if (c == ':')
            return Bad(errors, std::string(argv[optind - 1]) + ": missing its argument");
        if (!entry) {
            // optopt is the letter of an unknown short option, and getopt_long's value for
            // a long option given an argument it does not take: a long-only one is named
            // as it was written.
            if (optopt > 0 && optopt < kLongOnly)
                return Bad(errors,
                           std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            return Bad(errors, std::string("unknown option '") + argv[optind - 1] + "'");
        }
        const std::string refused = entry->handle(p, entry->arg ? optarg : nullptr);
        if (!refused.empty())
            return Bad(errors, refused);
        if (o.help || o.version)
            return 0;
    }
    const int given = argc - optind + (o.input.empty() ? 0 : 1);
    if (given == 0)
        return Bad(errors, "no input FILE given");
    if (given > 1)
        return Bad(errors,
                   std::string("one input FILE expected, also got '") + argv[argc - 1] + "'");
    if (o.input.empty())
        o.input = argv[optind];
    return CheckTogether(o, p.start_given, errors);
}

}  // namespace zrdec
