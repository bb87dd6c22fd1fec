// SPDX-License-Identifier: BSD-2-Clause
// zrdec: decodes MPEG-1 / MPEG-2 video (elementary streams, or containers
// through libavformat's demultiplexer) with the ZrZizareDAZ module, loaded as
// a host application loads it.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/cpu_mask.h"
#include "host/cli/options.h"
#include "host/decode/damage.h"
#include "host/decode/decode_loop.h"
#include "host/decode/frame_threads.h"
#include "host/decode/module_loader.h"
#include "host/decode/pulldown.h"
#include "host/decode/seek.h"
#include "host/index/frame_index.h"
#include "host/index/frame_table.h"
#include "host/index/index_file.h"
#include "host/input/es_reader.h"
#include "host/input/input.h"
#include "host/input/interrupt.h"
#include "host/output/output.h"
#include "host/output/picture_output.h"
#include "host/output/progress.h"
#include "host/output/stream_info.h"

namespace zrdec {
namespace {

int Fatal(const std::string& message) {
    fprintf(stderr, "zrdec: %s\n", message.c_str());
    return 1;
}

// Releases the decoder before the module that made it is unloaded.
struct DecoderRef {
    IZrMpegKernelDecoder* decoder = nullptr;
    ~DecoderRef() {
        if (decoder)
            decoder->Release();
    }
};

void Warn(const std::string& message) {
    if (!message.empty())
        fprintf(stderr, "zrdec: warning: %s\n", message.c_str());
}

// A stream cut out of a longer one is decoded from its first sequence
// header; what came before is said once.
void WarnLeadingSkip(const EsReader& reader) {
    const uint64_t skipped = reader.leading_skip();
    if (skipped)
        Warn(reader.name() + ": skipped the " + std::to_string(skipped) +
             (skipped == 1 ? " byte" : " bytes") +
             " before the first sequence header; decoding from there");
}

// The headers the reader skipped since the last call go to the damage
// report.
void NoteSkippedHeaders(const EsReader& reader, DamageReport* damage) {
    while (damage && damage->counts().skipped_headers < reader.damaged_headers())
        damage->SkippedHeader(reader.first_damage());
}

// Feeds every unit of the stream to the loop (the reader makes sure a
// sequence header comes first); `decode_picture` says per picture number
// (and the picture, when known)
// whether the decoder runs; `observe` sees each unit first. Stops early,
// between pictures, on SIGINT or SIGTERM and when the damage report says
// so; the loop's held frames are then not flushed. `near_stop` says when
// the sink may stop the loop at one of the frames still decoding on frame
// threads: those leave before the next unit is read, so that nothing is read
// (and no damage told) past the frame the sink stops at. Returns 0, or 1
// after a message.
template <typename DecodeWhich, typename Observe, typename NearStop>
int Run(EsReader& reader, DecodeLoop& loop, DecodeWhich decode_picture,
        IZrMpegKernelDecoder* decoder, int* first_field_order, Observe observe, NearStop near_stop,
        DamageReport* damage = nullptr) {
    EsUnit unit;
    PictureHeader next;
    std::string error;
    int got = 0;
    uint32_t warned_rate_codes = 0;
    auto cut_short = [&] { return InterruptSignal() != 0 || (damage && damage->stopped()); };
    while (!loop.stopped() && !cut_short()) {
        if (near_stop()) {
            loop.Settle();
            if (loop.stopped())
                break;
        }
        if ((got = reader.Next(unit)) != 1)
            break;
        NoteSkippedHeaders(reader, damage);
        if (cut_short())
            break;
        observe(unit);
        if (unit.kind == EsUnit::kSequence) {
            if (loop.counts().sequences == 0)
                WarnLeadingSkip(reader);
            // Once for each code that has no rate of its own.
            const uint32_t code_bit = 1u << (unit.sequence.info.frame_rate_code & 15);
            const std::string rate = RateCodeWarning(unit.sequence);
            if (!rate.empty() && !(warned_rate_codes & code_bit)) {
                warned_rate_codes |= code_bit;
                Warn(reader.name() + ": byte " + std::to_string(unit.offset) + ": " + rate);
            }
            if (!loop.Sequence(unit, reader.name(), error))
                return Fatal(error);
            continue;
        }
        uint32_t number = loop.counts().pictures;
        const bool decode = decode_picture(number, &unit);
        // The next picture's header lets the loop prepare its frame store
        // while this one decodes (when that one is decoded too).
        const bool look_ahead =
            decode && decode_picture(number + 1, nullptr) && reader.PeekPicture(next);
        loop.Picture(unit, decode, look_ahead ? &next : nullptr);
        if (number == 0 && first_field_order)
            *first_field_order = decoder->GetFieldOrder();
    }
    // Frames decoded on frame threads that would have left by now leave.
    loop.Settle();
    NoteSkippedHeaders(reader, damage);
    if (!loop.error().empty())
        return Fatal(reader.name() + ": " + loop.error());
    if (cut_short())
        return 0;
    if (!loop.stopped() && got < 0)
        return Fatal(reader.error());
    loop.Finish();
    return 0;
}

int RunInfo(const Options& options, ElementaryInput& input, EsReader& reader,
            IZrMpegKernelDecoder* decoder, FILE* out) {
    StreamSurvey survey;
    DecodeLoop loop(decoder, [&survey](const DisplayFrame& coded) { return survey.Frame(coded); });
    loop.set_keep_broken_b(options.keep_broken_b);
    InfoReport report;
    SequenceHeader first_sequence;
    bool have_sequence = false, seen_picture = false;
    // The first picture is decoded so that the field order query answers for
    // it; the rest is only parsed and counted.
    report.field_order = decoder->GetFieldOrder();
    int status = Run(
        reader, loop, [](uint32_t n, const EsUnit*) { return n == 0; }, decoder,
        &report.field_order,
        [&](const EsUnit& unit) {
            if (unit.kind == EsUnit::kSequence && !have_sequence) {
                first_sequence = unit.sequence;
                have_sequence = true;
            } else if (unit.kind == EsUnit::kPicture && !seen_picture) {
                seen_picture = true;
                report.have_time_code = unit.has_group;
                report.time_code = unit.group;
            }
        },
        [] { return false; });
    if (status)
        return status;
    if (InterruptSignal()) {
        Fatal(reader.name() + ": interrupted");
        return kInterruptedStatus;
    }
    survey.Finish();
    if (loop.counts().pictures == 0)
        return Fatal(!reader.warning().empty()
                         ? reader.warning()
                         : reader.name() + ": byte " + std::to_string(reader.size()) +
                               ": no picture in the stream");
    Warn(reader.input_warning());
    Warn(reader.warning());
    Warn(reader.damage());
    // A pipe's size and a program stream's streams are known at its end.
    if (input.file_size == 0)
        input.file_size = reader.input_position();
    if (input.lister)
        input.lister->ListStreams(input);
    Warn(loop.refused_text());
    decoder->GetPlaneSizes(&report.plane_sizes[0], &report.plane_sizes[1], &report.plane_sizes[2]);
    report.file = options.input;
    report.input = &input;
    report.first_sequence = &first_sequence;
    report.geometry = loop.geometry();
    report.counts = loop.counts();
    report.wider_than_720 = decoder->IsWiderThan720();
    report.survey = &survey;
    if (options.json)
        PrintInfoJson(out, report);
    else
        PrintInfoText(out, report);
    return fflush(out) == 0 ? 0 : Fatal("standard output: write failed");
}

// --index and --frames-json: the frame index, read from its file when that
// matches the input, else made by one pass; then the table, when asked for.
int RunIndex(const Options& options, EsReader& reader, IZrMpegKernelDecoder* decoder, FILE* out) {
    FrameIndex index;
    if (options.index.empty()) {
        // The input already open, a pipe too.
        const Status built = BuildFrameIndex(reader, decoder, options.keep_broken_b, {}, index);
        if (!built.ok())
            return Fatal(built.Message());
    } else {
        IndexRequest request;
        request.input = options.input;
        request.choice = StreamChoice{options.stream, options.pid};
        request.index_path = options.index;
        request.keep_broken_b = options.keep_broken_b;
        IndexOutcome outcome;
        const Status opened = OpenFrameIndex(request, decoder, index, outcome);
        Warn(outcome.refused);
        if (!opened.ok())
            return Fatal(opened.Message());
        if (outcome.loaded && index.keep_broken_b != options.keep_broken_b) {
            // Made with the other --keep-broken-b: its frames are not these.
            request.rebuild = true;
            const Status again = OpenFrameIndex(request, decoder, index, outcome);
            if (!again.ok())
                return Fatal(again.Message());
        }
    }
    if (InterruptSignal()) {
        Fatal(reader.name() + ": interrupted");
        return kInterruptedStatus;
    }
    if (options.pulldown == Pulldown::kFilm && index.film_num == 0)
        return Fatal(reader.name() + ": --pulldown film: the stream is not soft-telecined "
                                     "throughout; the default (--pulldown display) lists the "
                                     "frames as shown");
    if (!options.frames_json)
        return 0;
    PrintFramesJson(out, index, options.pulldown);
    return fflush(out) == 0 ? 0 : Fatal("standard output: write failed");
}

// "out.y4m" as segment 3: "out-3.y4m".
std::string SegmentPath(const std::string& path, int segment) {
    if (segment <= 1)
        return path;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(segment) + path.substr(dot);
}

bool IsStandardOutput(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

// A pass that only parses: the frames the mode writes (those a contact
// sheet can choose from) and the flags of the coded frames; then the input
// is rewound (`rewound` false when it cannot be).
struct StreamScan {
    uint64_t frames = 0;
    CadenceCounts cadence;
    uint32_t rate_num = 0, rate_den = 0;  // of the first sequence
    bool rewound = false;
};

StreamScan ScanStream(EsReader& reader, IZrMpegKernelDecoder* decoder, bool keep_broken_b,
                      Pulldown mode) {
    StreamScan scan;
    FieldWeaver weaver(mode, false, [&scan](const DisplayFrame&) {
        ++scan.frames;
        return true;
    });
    DecodeLoop loop(decoder, [&weaver](const DisplayFrame& coded) { return weaver.Frame(coded); });
    loop.set_keep_broken_b(keep_broken_b);
    EsUnit unit;
    std::string error;
    bool first = true;
    while (!InterruptSignal() && reader.Next(unit) == 1) {
        if (unit.kind == EsUnit::kSequence) {
            if (!loop.Sequence(unit, reader.name(), error))
                break;
            if (first)
                SequenceRate(unit.sequence, scan.rate_num, scan.rate_den);
            first = false;
            continue;
        }
        loop.Picture(unit, false);
    }
    loop.Finish();
    weaver.Finish();
    scan.rewound = reader.Rewind();
    scan.cadence = weaver.cadence();
    return scan;
}

// The main output and the contact sheet, following the stream's format.
class Outputs {
public:
    // `film_num`/`film_den`: the rate of --pulldown film.
    Outputs(const Options& options, FILE* out, uint32_t film_num, uint32_t film_den)
        : options_(options), out_(out), film_num_(film_num), film_den_(film_den) {}

    bool Start(uint64_t sheet_available, std::string& error) {
        writer_ = CreateWriter(options_.muxer, options_.output, out_);
        if (!writer_) {
            error = "--muxer: this output type is not built in";
            return false;
        }
        if (!options_.contact_sheet.empty())
            sheet_ = CreateContactSheetWriter(
                options_.contact_sheet,
                SheetFrameNumbers(options_.start, sheet_available, options_.sheet_frames));
        return true;
    }

    bool Frame(const DisplayFrame& shown, VideoFrame frame, std::string& error) {
        const PlaneGeometry& g = *shown.geometry;
        if (!opened_) {
            format_ = Describe(shown);
            opened_ = true;
            if (!writer_->Open(format_) || (sheet_ && !sheet_->Open(format_)))
                return Failed(error);
        } else if (g.width != format_.width || g.height != format_.height ||
                   g.chroma_format != format_.chroma_format) {
            if (!Follow(shown, frame.number, error))
                return false;
        }
        if (!writer_->Write(frame) || (sheet_ && !sheet_->Write(frame)))
            return Failed(error);
        return true;
    }

    bool Finish(std::string& error) {
        if (!opened_)
            return true;
        if (!writer_->Close() || (sheet_ && !sheet_->Close()))
            return Failed(error);
        return true;
    }

    std::string Digest() const { return writer_->Digest(); }

    // The size changes past the first kToldChanges, in one warning.
    std::string UntoldChanges() const {
        const int untold = segment_ - 1 - kToldChanges;
        if (untold <= 0)
            return "";
        return options_.input + ": the picture size changed " + std::to_string(untold) +
               " more time" + (untold == 1 ? "" : "s") + "; the frames went on in " +
               SegmentPath(options_.output, kToldChanges + 2) + " .. " +
               SegmentPath(options_.output, segment_);
    }

private:
    // The headers follow the mode: display frames are woven fields in the
    // order the weaver shows them (progressive frames repeated whole); film
    // frames are progressive at the film rate; coded frames are as the first
    // picture has them.
    VideoFormat Describe(const DisplayFrame& shown) const {
        const PlaneGeometry& g = *shown.geometry;
        VideoFormat f =
            DescribeVideo(*shown.sequence, shown.first_picture, g.width, g.height, g.chroma_format);
        if (options_.pulldown == Pulldown::kDisplay) {
            f.interlace = shown.first_field == 1 ? 't' : shown.first_field == 2 ? 'b' : 'p';
        } else if (options_.pulldown == Pulldown::kFilm) {
            f.interlace = 'p';
            f.rate_num = film_num_;
            f.rate_den = film_den_;
        }
        return f;
    }

    // A new picture size: writers that can carry it go on, files of y4m and
    // raw video end and continue in the next numbered file, up to
    // kMaxSegments files, so that a stream that keeps changing size cannot
    // make thousands. The first kToldChanges changes are each told as they
    // happen, the rest in one warning at the end (UntoldChanges).
    bool Follow(const DisplayFrame& shown, uint64_t number, std::string& error) {
        VideoFormat next = Describe(shown);
        const std::string change =
            "the picture size changes from " + std::to_string(format_.width) + "x" +
            std::to_string(format_.height) + " to " + std::to_string(next.width) + "x" +
            std::to_string(next.height) + " at frame " + std::to_string(number);
        format_ = next;
        if (sheet_ && !sheet_->Reformat(next))
            return Failed(error);
        if (writer_->Reformat(next))
            return true;
        if (IsStandardOutput(options_.output)) {
            error = options_.input + ": " + change +
                    "; y4m on standard output cannot follow "
                    "(write to a file to get one file per size)";
            return false;
        }
        if (!writer_->Close())
            return Failed(error);
        if (segment_ == kMaxSegments) {
            error = options_.input + ": " + change + ", the " + std::to_string(segment_) +
                    "th size change: zrdec writes at most " + std::to_string(kMaxSegments) +
                    " files for one output (" + options_.output + " .. " +
                    SegmentPath(options_.output, segment_) +
                    "); md5 and png outputs take "
                    "every size";
            return false;
        }
        const std::string path = SegmentPath(options_.output, ++segment_);
        if (NamesFile(path, options_.input)) {
            error = options_.input + ": " + change + "; the next file, " + path +
                    ", is the input file itself";
            return false;
        }
        if (segment_ - 1 <= kToldChanges)
            Warn(options_.input + ": " + change + "; continuing in " + path);
        writer_ = CreateWriter(options_.muxer, path, out_);
        return writer_->Open(next) ? true : Failed(error);
    }

    bool Failed(std::string& error) {
        if (!writer_->error().empty())
            error = writer_->error();
        else if (sheet_ && !sheet_->error().empty())
            error = sheet_->error();
        else
            error = options_.output + ": write failed";
        return false;
    }

    const Options& options_;
    FILE* out_;
    uint32_t film_num_, film_den_;
    std::unique_ptr<FrameWriter> writer_;
    std::unique_ptr<FrameWriter> sheet_;
    bool opened_ = false;
    static constexpr int kMaxSegments = 16, kToldChanges = 3;
    VideoFormat format_;
    int segment_ = 1;
};

// --pulldown none: the flags say the frames are shown longer than once.
std::string RepeatText(const std::string& name, const CadenceCounts& c) {
    if (c.repeat_first_field == 0)
        return "";
    return name + ": " + std::to_string(c.repeat_first_field) + " of " +
           std::to_string(c.coded_frames) +
           " frames have repeat_first_field set; written once each (--pulldown none), they "
           "play faster than the stream is shown; the default writes the frames as displayed";
}

// The one line told at the first damage: a warning, or under --strict the
// error that stops decoding.
DamageReport::FirstDamage FirstDamageLine(bool strict, const std::string& name,
                                          ProgressLine& progress) {
    return [strict, name, &progress](const std::string& what) {
        progress.Clear();
        if (strict) {
            Fatal(name + ": " + what + "; stopped there (--strict)");
            return false;
        }
        Warn(name + ": " + what + "; decoding goes on (--strict stops at the first damage)");
        return true;
    };
}

const char* SignalName(int signal_number) {
    return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal";
}

// The start option as the user gave it, for messages: "--start 250", or
// "--start-time 10 (frame 250)".
std::string StartText(const Options& options, uint64_t frame) {
    if (options.start_time_text.empty())
        return "--start " + std::to_string(frame);
    return "--start-time " + options.start_time_text + " (frame " + std::to_string(frame) + ")";
}

// --start or --start-time on an input that can be read twice: the frame
// numbered, and the picture decoding starts at (see PlanSeek). False after
// a message (nothing to decode). Elsewhere (a pipe) everything is decoded
// and the frames before the start are dropped.
bool PlanStart(Options& options, EsReader& reader, IZrMpegKernelDecoder* decoder, uint32_t film_num,
               uint32_t film_den, SeekPlan& plan, int& status) {
    plan = SeekPlan{};
    if ((options.start == 0 && options.start_time < 0) || !reader.CanRewind())
        return true;
    const SeekSettings settings{options.pulldown, options.keep_broken_b, film_num, film_den};
    if (!PlanSeek(reader, decoder, settings, StartPoint{options.start, options.start_time}, plan)) {
        status = Fatal(reader.name() + ": cannot read the input a second time");
        return false;
    }
    options.start = plan.first_frame;
    options.start_time = -1;
    if (!plan.reached && plan.frames > 0) {
        status =
            Fatal(reader.name() + ": " + StartText(options, plan.first_frame) +
                  " is past the last frame (the stream has " + std::to_string(plan.frames) + ")");
        return false;
    }
    return true;
}

int RunDecode(Options options, EsReader& reader, IZrMpegKernelDecoder* decoder,
              const std::vector<IZrMpegKernelDecoder*>& frame_decoders, FILE* out) {
    uint64_t sheet_available = 0;
    uint32_t film_num = 0, film_den = 0;
    StreamScan scan;
    const bool scanned = !options.contact_sheet.empty() || options.pulldown == Pulldown::kFilm;
    if (scanned) {
        scan = ScanStream(reader, decoder, options.keep_broken_b, options.pulldown);
        if (!scan.rewound)
            return Fatal(reader.name() + ": cannot read the input a second time");
        std::string why;
        // clang-format off
        if (options.pulldown == Pulldown::kFilm &&
            !FilmRate(scan.cadence, scan.rate_num, scan.rate_den, film_num, film_den, why))
            return Fatal(reader.name() + ": --pulldown film: the stream is not soft-telecined "
                         "throughout: " + why + "; the default (--pulldown display) writes "
                         "the frames as shown");
        // clang-format on
    }
    SeekPlan plan;
    int status = 0;
    if (!PlanStart(options, reader, decoder, film_num, film_den, plan, status))
        return status;
    // After a move by time the frames count from the plan's anchor frame;
    // the B frames left out before it lacked a reference only because the
    // decode started there.
    bool anchored = !plan.timed;
    const DecodeLoop* decoding = nullptr;
    uint32_t skipped_before_anchor = 0;
    if (scanned) {
        sheet_available = scan.frames > options.start ? scan.frames - options.start : 0;
        if (options.frames && sheet_available > options.frames)
            sheet_available = options.frames;
    }
    Outputs outputs(options, out, film_num, film_den);
    std::string error;
    if (!outputs.Start(sheet_available, error))
        return Fatal(error);
    ProgressLine progress(stderr, !options.quiet && isatty(STDERR_FILENO));
    uint64_t shown_count = 0, written = 0;
    DamageReport damage(FirstDamageLine(options.strict, reader.name(), progress));

    // The null writer looks at no pixels: woven frames need no copies then.
    const bool pixels = options.muxer != Muxer::kNull || !options.contact_sheet.empty();
    FieldWeaver weaver(options.pulldown, pixels, [&](const DisplayFrame& shown) {
        if (!anchored) {
            if (shown.picture != plan.anchor_picture || !shown.starts_coded_frame)
                return true;
            shown_count = plan.anchor_frame;
            anchored = true;
            skipped_before_anchor = decoding->counts().skipped_b;
        }
        const uint64_t number = shown_count++;
        progress.Update(shown_count, reader.input_position(), reader.input_size());
        // A start by time on a pipe: at the rate of the first frame's sequence.
        if (options.start_time >= 0) {
            uint32_t num = 0, den = 0;
            SequenceRate(*shown.sequence, num, den);
            options.start = FrameAtTime(options.start_time, num, den);
            options.start_time = -1;
        }
        if (number < options.start)
            return true;
        VideoFrame frame = shown.frame;
        frame.number = number;
        frame.picture_coding_type = shown.first_picture.picture_coding_type;
        if (!outputs.Frame(shown, frame, error))
            return false;
        ++written;
        return options.frames == 0 || written < options.frames;
    });
    // One frame thread per decoder; with one, none: the loop decodes on
    // this thread.
    std::unique_ptr<FrameThreads> frame_threads;
    if (frame_decoders.size() > 1)
        frame_threads = std::make_unique<FrameThreads>(frame_decoders);
    // Threads that could not be started leave fewer frame threads, or none.
    const size_t started = frame_threads ? static_cast<size_t>(frame_threads->size()) : 1;
    const size_t asked = static_cast<size_t>(options.frame_threads);
    if (started < asked)
        Warn((started < 2 ? "the " + std::to_string(asked) +
                                " frame threads asked for could not start (threads or memory "
                                "are short); decoding on one thread"
                          : "only " + std::to_string(started) + " of the " + std::to_string(asked) +
                                " frame threads asked for could start (threads or memory are "
                                "short)") +
             "; the output is the same");
    if (frame_threads && frame_threads->size() < 2)
        frame_threads.reset();
    DecodeLoop loop(decoder, [&weaver](const DisplayFrame& coded) { return weaver.Frame(coded); });
    decoding = &loop;
    // A count asked for is used for pictures of every size; the default
    // keeps small ones on this thread.
    loop.set_frame_threads(frame_threads.get(), options.frame_threads != 0);
    // The sink stops at --frames: with frames decoding ahead, each coded
    // frame (at most 2 * threads + 3 leaving) showing up to three times.
    const uint64_t ahead =
        frame_threads ? 3 * (2 * static_cast<uint64_t>(frame_threads->size()) + 3) : 0;
    auto near_stop = [&] { return ahead && options.frames && written + ahead >= options.frames; };
    loop.set_conceal(options.conceal);
    loop.set_keep_broken_b(options.keep_broken_b);
    loop.set_damage(&damage);
    const uint32_t first_picture = plan.first_picture;
    // Before the start, a picture that loads quantiser matrices is decoded
    // all the same: the pictures after it, up to the next sequence header,
    // are decoded with them.
    auto decode_picture = [first_picture](uint32_t n, const EsUnit* unit) {
        return n >= first_picture || (unit && LoadsQuantMatrices(unit->data, unit->length));
    };
    status = Run(
        reader, loop, decode_picture, decoder, nullptr, [](const EsUnit&) {}, near_stop, &damage);
    weaver.Finish();
    progress.Clear();
    if (!error.empty())
        return Fatal(error);
    if (status)
        return status;
    // Interrupted or stopped at damage, the outputs still end at a frame
    // boundary: whole y4m frames, the MD5 of the frames written.
    if (!outputs.Finish(error))
        return Fatal(error);
    Warn(outputs.UntoldChanges());
    if (damage.stopped())
        return 1;
    PictureCounts counts = loop.counts();
    counts.skipped_b -= skipped_before_anchor;
    auto summary = [&] {
        return SummaryText(counts, written, reader.skipped_bytes(), progress.Seconds(),
                           ModuleWorkerCount(), damage.SummaryText(options.conceal));
    };
    if (InterruptSignal()) {
        Fatal(reader.name() + ": interrupted (" + SignalName(InterruptSignal()) + ") after " +
              std::to_string(written) +
              " frames written; the outputs end there, at a whole "
              "frame");
        if (!options.quiet)
            fprintf(stderr, "zrdec: %s\n", summary().c_str());
        return kInterruptedStatus;
    }
    if (options.strict) {
        const std::string& cut =
            !reader.input_warning().empty() ? reader.input_warning() : reader.warning();
        if (!cut.empty())
            return Fatal(cut + "; stopped there (--strict)");
    }
    if (shown_count == 0 && !reader.warning().empty())
        return Fatal(reader.warning());
    Warn(reader.input_warning());
    Warn(reader.warning());
    Warn(reader.damage());
    Warn(loop.refused_text());
    Warn(SkippedText(reader.name(), counts));
    if (options.pulldown == Pulldown::kNone)
        Warn(RepeatText(reader.name(), weaver.cadence()));
    if (!options.verify.empty() && outputs.Digest() != options.verify)
        return Fatal(reader.name() + ": MD5 " +
                     (written ? outputs.Digest() : std::string("of no frames")) +
                     " differs from the expected " + options.verify);
    if (written == 0 && shown_count > 0)
        return Fatal(reader.name() + ": " + StartText(options, options.start) +
                     " is past the last frame (the stream has " + std::to_string(shown_count) +
                     ")");
    if (written == 0)
        return Fatal(reader.name() + ": byte " + std::to_string(reader.size()) +
                     ": no picture in the stream");
    if (!options.quiet)
        fprintf(stderr, "zrdec: %s\n", summary().c_str());
    return 0;
}

// Outputs that would destroy the input or make no sense where they go:
// video on a terminal, any output that is the input file itself (by
// device and inode, so through a link too). Empty when all is well.
std::string CheckOutputs(const Options& options, FILE* out) {
    const bool to_stdout = IsStandardOutput(options.output);
    const std::string input = InputName(options.input);
    if (to_stdout) {
        const int fd = fileno(out);
        if (WritesVideo(options.muxer) && isatty(fd))
            return "-o " + options.output +
                   ": standard output is a terminal; send the video "
                   "to a file or a pipe";
        if (DescriptorIsFile(fd, options.input))
            return "-o " + options.output + ": standard output is the input file " + input;
    }
    std::string path;
    if (!to_stdout && options.muxer != Muxer::kNull && !options.output.empty())
        path = options.muxer == Muxer::kPng ? PicturePath(options.output, options.start)
                                            : options.output;
    if (!path.empty() && NamesFile(path, options.input))
        return "-o " + path + ": this is the input file " + input + "; writing would destroy it";
    if (!options.contact_sheet.empty() && NamesFile(options.contact_sheet, options.input))
        return "--contact-sheet " + options.contact_sheet + ": this is the input file " + input +
               "; writing would destroy it";
    return "";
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
        // Video on standard output goes in large writes (see FileWriter);
        // a terminal keeps its usual buffering.
        if (duplicate && !isatty(video_fd))
            setvbuf(duplicate, nullptr, _IOFBF, size_t{1} << 20);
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
        if (options.version)
            PrintVersion(out);
        else
            PrintUsage(out);
        return fflush(out) == 0 ? 0 : 1;
    }

    CatchInterrupts();
    std::string error = CheckOutputs(options, out);
    if (!error.empty())
        return Fatal(error);
    ElementaryInput input;
    // The contact sheet and --pulldown film read the input twice.
    const bool two_passes = !options.contact_sheet.empty() || options.pulldown == Pulldown::kFilm;
    const bool opened = OpenInput(options.input, StreamChoice{options.stream, options.pid},
                                  two_passes, input, error);
    // A stop request while the input's first bytes were awaited ends the
    // look at them early: that is no verdict on the input.
    if (InterruptSignal()) {
        Fatal(InputName(options.input) + ": interrupted (" + SignalName(InterruptSignal()) +
              ") before the first frame");
        return kInterruptedStatus;
    }
    if (!opened)
        return Fatal(error);
    if ((options.stream >= 0 || options.pid >= 0) && input.container.empty())
        return Fatal(input.name + ": " + (options.pid >= 0 ? "--pid" : "--stream") +
                     " picks a stream of a container; this input is a video elementary "
                     "stream");
    EsReader reader(input.name, std::move(input.bytes));

    // The module reads the mask of its kernels when it is loaded.
    if (!options.cpu_mask.empty() && setenv(ZR_CPU_MASK_VARIABLE, options.cpu_mask.c_str(), 1))
        return Fatal(std::string("--cpumask: cannot set ") + ZR_CPU_MASK_VARIABLE);
    ModuleLoader loader;
    std::string module = options.module.empty() ? ModuleLoader::DefaultPath() : options.module;
    if (!loader.Load(module, error))
        return Fatal(error);
    DecoderRef ref;
    ref.decoder = loader.CreateDecoder(error);
    if (!ref.decoder)
        return Fatal(error);
    if (options.info)
        return RunInfo(options, input, reader, ref.decoder, out);
    if (!options.index.empty() || options.frames_json)
        return RunIndex(options, reader, ref.decoder, out);
    // The decoders of the frame threads, the first one's included: each
    // starts slice workers of its own (the module offers no way to choose
    // how many), so their threads add up.
    const int frame_threads =
        options.frame_threads ? options.frame_threads : FrameThreads::DefaultCount();
    std::vector<DecoderRef> more(static_cast<size_t>(frame_threads - 1));
    std::vector<IZrMpegKernelDecoder*> frame_decoders{ref.decoder};
    // A decoder that cannot be made (memory, threads) leaves fewer frame
    // threads; the first one alone is needed.
    for (DecoderRef& extra : more) {
        std::string why;
        extra.decoder = loader.CreateDecoder(why);
        if (!extra.decoder)
            break;
        frame_decoders.push_back(extra.decoder);
    }
    return RunDecode(options, reader, ref.decoder, frame_decoders, out);
}

}  // namespace
}  // namespace zrdec

// Memory running out in the host (a frame store, a buffer of the stream) ends
// the run with a message: everything allocated so far is released on the
// way out, and the decoder never throws.
int main(int argc, char** argv) {
    try {
        return zrdec::Main(argc, argv);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "zrdec: out of memory\n");
        return 1;
    }
}
