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
#include <utility>
#include <vector>

#include "common/cpu_mask.h"
#include "host/cli/options.h"
#include "host/decode/damage.h"
#include "host/decode/decode_loop.h"
#include "host/decode/frame_threads.h"
#include "host/decode/module_loader.h"
#include "host/decode/pulldown.h"
#include "host/decode/seek.h"
#include "host/decode/stream_pass.h"
#include "host/index/frame_index.h"
#include "host/index/frame_table.h"
#include "host/index/index_file.h"
#include "host/input/es_reader.h"
#include "host/input/input.h"
#include "host/input/interrupt.h"
#include "host/output/contact_sheet.h"
#include "host/output/output.h"
#include "host/output/outputs.h"
#include "host/output/picture_output.h"
#include "host/output/progress.h"
#include "host/output/stream_info.h"
#include "host/status.h"

namespace zrdec {
namespace {

void Say(const std::string& message) { fprintf(stderr, "zrdec: %s\n", message.c_str()); }

void Warn(const std::string& message) {
    if (!message.empty())
        fprintf(stderr, "zrdec: warning: %s\n", message.c_str());
}

// How a run ends. Tell() is the one place that says its last line and
// gives the exit status: 0 when it is done, 1 when it failed,
// kInterruptedStatus when a signal stopped it.
class RunEnd {
public:
    // Done: the summary line follows unless --quiet (none when empty).
    static RunEnd Done(std::string summary = "") {
        return RunEnd(0, Status(), "", std::move(summary));
    }
    // Failed: "zrdec: file: byte N: what" ("zrdec: what" without a file).
    static RunEnd Failed(const Status& why, const std::string& file = "") {
        return RunEnd(1, why, file, "");
    }
    // Failed with the line told as it happened (--strict at the first
    // damage, see FirstDamageLine).
    static RunEnd FailedAsTold() { return RunEnd(1, Status(), "", ""); }
    // Stopped by a signal: why, then the summary unless --quiet.
    static RunEnd Interrupted(const Status& why, const std::string& file,
                              std::string summary = "") {
        return RunEnd(kInterruptedStatus, why, file, std::move(summary));
    }

    int Tell(bool quiet) const {
        if (!why_.ok())
            Say(file_.empty() ? why_.Message() : why_.Message(file_));
        if (!quiet && !summary_.empty())
            Say(summary_);
        return exit_status_;
    }

private:
    RunEnd(int exit_status, Status why, std::string file, std::string summary)
        : exit_status_(exit_status),
          why_(std::move(why)),
          file_(std::move(file)),
          summary_(std::move(summary)) {}

    int exit_status_;
    Status why_;
    std::string file_;
    std::string summary_;
};

// Releases the decoder before the module that made it is unloaded.
struct DecoderRef {
    IZrMpegKernelDecoder* decoder = nullptr;
    ~DecoderRef() {
        if (decoder)
            decoder->Release();
    }
};

const char* SignalName(int signal_number) {
    return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal";
}

// "name: byte N: no picture in the stream", at the end of what was read.
Status NoPicture(const EsReader& reader) {
    return Status::AtByte(reader.size(), "no picture in the stream");
}

RunEnd RunInfo(const Options& options, ElementaryInput& input, EsReader& reader,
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
    StreamPass pass;
    pass.decode_picture = [](uint32_t n) { return n == 0; };
    pass.observe = [&](const EsUnit& unit) {
        if (unit.kind == EsUnit::kSequence && !have_sequence) {
            first_sequence = unit.sequence;
            have_sequence = true;
        } else if (unit.kind == EsUnit::kPicture && !seen_picture) {
            seen_picture = true;
            report.have_time_code = unit.has_group;
            report.time_code = unit.group;
        }
    };
    pass.first_field_order = &report.field_order;
    pass.warn = Warn;
    const Status ran = FeedStream(reader, loop, decoder, pass);
    if (!ran.ok())
        return RunEnd::Failed(ran, reader.name());
    if (InterruptSignal())
        return RunEnd::Interrupted(Status::Error("interrupted"), reader.name());
    survey.Finish();
    if (loop.counts().pictures == 0)
        return !reader.warning().empty() ? RunEnd::Failed(Status::Error(reader.warning()))
                                         : RunEnd::Failed(NoPicture(reader), reader.name());
    Warn(reader.input_warning());
    Warn(reader.warning());
    Warn(reader.damage());
    // A pipe's size and a program stream's streams are known at its end.
    if (input.file_size == 0)
        input.file_size = reader.input_position();
    if (input.lister)
        input.lister->ListStreams(input);
    Warn(loop.refused_text(reader.name()));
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
    if (fflush(out) != 0)
        return RunEnd::Failed(Status::Error("write failed"), "standard output");
    return RunEnd::Done();
}

// --index and --frames-json: the frame index, read from its file when that
// matches the input, else made by one pass; then the table, when asked for.
RunEnd RunIndex(const Options& options, EsReader& reader, IZrMpegKernelDecoder* decoder,
                FILE* out) {
    FrameIndex index;
    if (options.index.empty()) {
        // The input already open, a pipe too.
        const Status built = BuildFrameIndex(reader, decoder, options.keep_broken_b, {}, index);
        if (!built.ok())
            return RunEnd::Failed(built);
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
            return RunEnd::Failed(opened);
    }
    if (InterruptSignal())
        return RunEnd::Interrupted(Status::Error("interrupted"), reader.name());
    if (options.pulldown == Pulldown::kFilm && index.film_num == 0)
        return RunEnd::Failed(Status::Error("--pulldown film: the stream is not soft-telecined "
                                            "throughout; the default (--pulldown display) "
                                            "lists the frames as shown"),
                              reader.name());
    if (!options.frames_json)
        return RunEnd::Done();
    PrintFramesJson(out, index, options.pulldown);
    if (fflush(out) != 0)
        return RunEnd::Failed(Status::Error("write failed"), "standard output");
    return RunEnd::Done();
}

// A pass that only parses, for the contact sheet and --pulldown film: the
// frames the mode writes (those a contact sheet can choose from), the flags
// of the coded frames and the film rate; then the input is rewound.
struct StreamScan {
    bool scanned = false;  // the pass was made
    uint64_t frames = 0;
    CadenceCounts cadence;
    uint32_t rate_num = 0, rate_den = 0;  // of the first sequence
    uint32_t film_num = 0, film_den = 0;  // --pulldown film: the film rate
};

bool NeedsTwoPasses(const Options& options) {
    return !options.contact_sheet.empty() || options.pulldown == Pulldown::kFilm;
}

// The pass itself; false when the input cannot be rewound after it.
bool ScanStream(EsReader& reader, IZrMpegKernelDecoder* decoder, bool keep_broken_b, Pulldown mode,
                StreamScan& scan) {
    FieldWeaver weaver(mode, false, [&scan](const DisplayFrame&) {
        ++scan.frames;
        return true;
    });
    DecodeLoop loop(decoder, [&weaver](const DisplayFrame& coded) { return weaver.Frame(coded); });
    loop.set_keep_broken_b(keep_broken_b);
    EsUnit unit;
    bool first = true;
    while (!InterruptSignal() && reader.Next(unit) == 1) {
        if (unit.kind == EsUnit::kSequence) {
            if (!loop.Sequence(unit).ok())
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
    scan.cadence = weaver.cadence();
    return reader.Rewind();
}

// The first pass where the options need one (message file: the reader's
// name).
Status ScanFirst(const Options& options, EsReader& reader, IZrMpegKernelDecoder* decoder,
                 StreamScan& scan) {
    scan = StreamScan{};
    if (!NeedsTwoPasses(options))
        return {};
    scan.scanned = true;
    if (!ScanStream(reader, decoder, options.keep_broken_b, options.pulldown, scan))
        return Status::Error("cannot read the input a second time");
    if (options.pulldown != Pulldown::kFilm)
        return {};
    const Status film =
        FilmRate(scan.cadence, scan.rate_num, scan.rate_den, scan.film_num, scan.film_den);
    // clang-format off
    if (!film.ok())
        return Status::Error("--pulldown film: the stream is not soft-telecined throughout: " +
                             film.what() + "; the default (--pulldown display) writes the "
                             "frames as shown");
    // clang-format on
    return {};
}

// The start option as the user gave it, for messages: "--start 250", or
// "--start-time 10 (frame 250)".
std::string StartText(const Options& options, uint64_t frame) {
    if (options.start_time_text.empty())
        return "--start " + std::to_string(frame);
    return "--start-time " + options.start_time_text + " (frame " + std::to_string(frame) + ")";
}

// "--start 900 is past the last frame (the stream has 750)".
Status PastTheEnd(const Options& options, uint64_t frame, uint64_t frames) {
    return Status::Error(StartText(options, frame) + " is past the last frame (the stream has " +
                         std::to_string(frames) + ")");
}

// --start or --start-time on an input that can be read twice: the frame
// numbered, and the picture decoding starts at (see PlanSeek); a failure
// when there is nothing to decode (message file: the reader's name).
// Elsewhere (a pipe) everything is decoded and the frames before the start
// are dropped.
Status PlanStart(Options& options, EsReader& reader, IZrMpegKernelDecoder* decoder,
                 const StreamScan& scan, SeekPlan& plan) {
    plan = SeekPlan{};
    if ((options.start == 0 && options.start_time < 0) || !reader.CanRewind())
        return {};
    const SeekSettings settings{options.pulldown, options.keep_broken_b, scan.film_num,
                                scan.film_den};
    if (!PlanSeek(reader, decoder, settings, StartPoint{options.start, options.start_time}, plan))
        return Status::Error("cannot read the input a second time");
    options.start = plan.first_frame;
    options.start_time = -1;
    if (!plan.reached && plan.frames > 0)
        return PastTheEnd(options, plan.first_frame, plan.frames);
    return {};
}

// The writers' settings: the contact sheet picks among the frames the first
// pass counted from the start on (up to --frames).
OutputSettings OutputsFor(const Options& options, const StreamScan& scan) {
    uint64_t sheet_available = 0;
    if (scan.scanned) {
        sheet_available = scan.frames > options.start ? scan.frames - options.start : 0;
        if (options.frames && sheet_available > options.frames)
            sheet_available = options.frames;
    }
    OutputSettings s;
    s.muxer = options.muxer;
    s.output = options.output;
    s.input = options.input;
    s.contact_sheet = options.contact_sheet;
    s.captions = options.captions;
    s.captions_format = options.captions_format;
    if (!options.contact_sheet.empty())
        s.sheet_frames = SheetFrameNumbers(options.start, sheet_available, options.sheet_frames);
    s.pulldown = options.pulldown;
    s.film_num = scan.film_num;
    s.film_den = scan.film_den;
    return s;
}

// The one line told at the first damage: a warning, or under --strict the
// error that stops decoding.
DamageReport::FirstDamage FirstDamageLine(bool strict, const std::string& name,
                                          ProgressLine& progress) {
    return [strict, name, &progress](const Status& what) {
        progress.Clear();
        if (strict) {
            Say(what.Message(name) + "; stopped there (--strict)");
            return false;
        }
        Warn(what.Message(name) + "; decoding goes on (--strict stops at the first damage)");
        return true;
    };
}

// The sink of the display frames: numbers them, drops those before the
// start (and, after a move by time, those before the plan's anchor frame)
// and hands the rest to the outputs, up to --frames.
class FrameSink {
public:
    FrameSink(Options& options, const SeekPlan& plan, const EsReader& reader, Outputs& outputs,
              ProgressLine& progress)
        : options_(options),
          plan_(plan),
          reader_(reader),
          outputs_(outputs),
          progress_(progress),
          anchored_(!plan.timed) {}

    void set_loop(const DecodeLoop* loop) { loop_ = loop; }

    bool Show(const DisplayFrame& shown) {
        // After a move by time the frames count from the plan's anchor
        // frame; the B frames left out before it lacked a reference only
        // because the decode started there.
        if (!anchored_) {
            if (shown.picture != plan_.anchor_picture || !shown.starts_coded_frame)
                return true;
            shown_ = plan_.anchor_frame;
            anchored_ = true;
            skipped_before_anchor_ = loop_->counts().skipped_b;
        }
        const uint64_t number = shown_++;
        progress_.Update(shown_, reader_.input_position(), reader_.input_size());
        // A start by time on a pipe: at the rate of the first frame's sequence.
        if (options_.start_time >= 0) {
            uint32_t num = 0, den = 0;
            SequenceRate(*shown.sequence, num, den);
            options_.start = FrameAtTime(options_.start_time, num, den);
            options_.start_time = -1;
        }
        if (number < options_.start)
            return true;
        VideoFrame frame = shown.frame;
        frame.number = number;
        frame.picture_coding_type = shown.first_picture.picture_coding_type;
        const Status wrote = outputs_.Frame(shown, frame);
        if (!wrote.ok()) {
            error_ = wrote;
            return false;
        }
        ++written_;
        return options_.frames == 0 || written_ < options_.frames;
    }

    // The sink stops at --frames: with frames decoding ahead, `ahead`
    // frames may still show up before it.
    bool NearStop(uint64_t ahead) const {
        return ahead && options_.frames && written_ + ahead >= options_.frames;
    }

    uint64_t shown() const { return shown_; }
    uint64_t written() const { return written_; }
    uint32_t skipped_before_anchor() const { return skipped_before_anchor_; }
    // An output's failure, which stopped the loop.
    const Status& error() const { return error_; }

private:
    Options& options_;
    const SeekPlan& plan_;
    const EsReader& reader_;
    Outputs& outputs_;
    ProgressLine& progress_;
    const DecodeLoop* loop_ = nullptr;
    bool anchored_;
    uint64_t shown_ = 0, written_ = 0;
    uint32_t skipped_before_anchor_ = 0;
    Status error_;
};

// One frame thread per decoder; with one, none: the loop decodes on this
// thread. Threads that could not be started leave fewer frame threads, or
// none (`asked`: the count asked for, 0 the default).
std::unique_ptr<FrameThreads> StartFrameThreads(
    const std::vector<IZrMpegKernelDecoder*>& frame_decoders, int asked_threads) {
    std::unique_ptr<FrameThreads> frame_threads;
    if (frame_decoders.size() > 1)
        frame_threads = std::make_unique<FrameThreads>(frame_decoders);
    const size_t started = frame_threads ? static_cast<size_t>(frame_threads->size()) : 1;
    const size_t asked = static_cast<size_t>(asked_threads);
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
    return frame_threads;
}

// --pulldown none: the flags say the frames are shown longer than once.
std::string RepeatText(const std::string& name, const CadenceCounts& c) {
    if (c.repeat_first_field == 0)
        return "";
    return name + ": " + std::to_string(c.repeat_first_field) + " of " +
           std::to_string(c.coded_frames) +
           " frames have repeat_first_field set; written once each (--pulldown none), they "
           "play faster than the stream is shown; the default writes the frames as displayed";
}

// What a finished decode left, for the verdict on it.
struct Decoded {
    const EsReader& reader;
    const DecodeLoop& loop;
    const FieldWeaver& weaver;
    const DamageReport& damage;
    const FrameSink& sink;
    const ProgressLine& progress;
};

// The verdict on a decode whose outputs are closed: interrupted, cut short
// under --strict, the warnings, the checks of --verify and of frames
// written, and the summary.
RunEnd Verdict(const Options& options, const Decoded& d, const std::string& digest) {
    const EsReader& reader = d.reader;
    const uint64_t written = d.sink.written(), shown = d.sink.shown();
    PictureCounts counts = d.loop.counts();
    counts.skipped_b -= d.sink.skipped_before_anchor();
    const std::string summary =
        SummaryText(counts, written, reader.skipped_bytes(), d.progress.Seconds(),
                    ModuleWorkerCount(), d.damage.SummaryText(options.conceal));
    if (InterruptSignal())
        return RunEnd::Interrupted(
            Status::Error("interrupted (" + std::string(SignalName(InterruptSignal())) +
                          ") after " + std::to_string(written) +
                          " frames written; the outputs end there, at a whole frame"),
            reader.name(), summary);
    if (options.strict) {
        const std::string& cut =
            !reader.input_warning().empty() ? reader.input_warning() : reader.warning();
        if (!cut.empty())
            return RunEnd::Failed(Status::Error(cut + "; stopped there (--strict)"));
    }
    if (shown == 0 && !reader.warning().empty())
        return RunEnd::Failed(Status::Error(reader.warning()));
    Warn(reader.input_warning());
    Warn(reader.warning());
    Warn(reader.damage());
    Warn(d.loop.refused_text(reader.name()));
    Warn(SkippedText(reader.name(), counts));
    if (options.pulldown == Pulldown::kNone)
        Warn(RepeatText(reader.name(), d.weaver.cadence()));
    if (!options.verify.empty() && digest != options.verify)
        return RunEnd::Failed(Status::Error("MD5 " + (written ? digest : "of no frames") +
                                            " differs from the expected " + options.verify),
                              reader.name());
    if (written == 0 && shown > 0)
        return RunEnd::Failed(PastTheEnd(options, options.start, shown), reader.name());
    if (written == 0)
        return RunEnd::Failed(NoPicture(reader), reader.name());
    return RunEnd::Done(summary);
}

RunEnd RunDecode(Options options, EsReader& reader, IZrMpegKernelDecoder* decoder,
                 const std::vector<IZrMpegKernelDecoder*>& frame_decoders, FILE* out) {
    StreamScan scan;
    SeekPlan plan;
    Status ready = ScanFirst(options, reader, decoder, scan);
    if (ready.ok())
        ready = PlanStart(options, reader, decoder, scan, plan);
    if (!ready.ok())
        return RunEnd::Failed(ready, reader.name());
    Outputs outputs(OutputsFor(options, scan), out, Warn);
    const Status started = outputs.Start();
    if (!started.ok())
        return RunEnd::Failed(started);
    ProgressLine progress(stderr, !options.quiet && isatty(STDERR_FILENO));
    DamageReport damage(FirstDamageLine(options.strict, reader.name(), progress));
    FrameSink sink(options, plan, reader, outputs, progress);
    // The null writer looks at no pixels: woven frames need no copies then.
    const bool pixels = options.muxer != Muxer::kNull || !options.contact_sheet.empty();
    FieldWeaver weaver(options.pulldown, pixels,
                       [&sink](const DisplayFrame& shown) { return sink.Show(shown); });
    std::unique_ptr<FrameThreads> frame_threads =
        StartFrameThreads(frame_decoders, options.frame_threads);
    DecodeLoop loop(decoder, [&weaver](const DisplayFrame& coded) { return weaver.Frame(coded); });
    sink.set_loop(&loop);
    // A count asked for is used for pictures of every size; the default
    // keeps small ones on this thread.
    loop.set_frame_threads(frame_threads.get(), options.frame_threads != 0);
    loop.set_conceal(options.conceal);
    loop.set_keep_broken_b(options.keep_broken_b);
    loop.set_damage(&damage);
    // With frames decoding ahead, each coded frame (at most 2 * threads + 3
    // leaving) shows up to three times.
    const uint64_t ahead =
        frame_threads ? 3 * (2 * static_cast<uint64_t>(frame_threads->size()) + 3) : 0;
    StreamPass pass;
    const uint32_t first_picture = plan.first_picture;
    pass.decode_picture = [first_picture](uint32_t n) { return n >= first_picture; };
    // Before the start, a picture that loads quantiser matrices is decoded
    // all the same: the pictures after it, up to the next sequence header,
    // are decoded with them.
    pass.decode_matrix_pictures = true;
    pass.near_stop = [&sink, ahead] { return sink.NearStop(ahead); };
    pass.damage = &damage;
    pass.warn = Warn;
    const Status ran = FeedStream(reader, loop, decoder, pass);
    weaver.Finish();
    progress.Clear();
    if (!sink.error().ok())
        return RunEnd::Failed(sink.error());
    if (!ran.ok())
        return RunEnd::Failed(ran, reader.name());
    // Interrupted or stopped at damage, the outputs still end at a frame
    // boundary: whole y4m frames, the MD5 of the frames written.
    const Status finished = outputs.Finish();
    if (!finished.ok())
        return RunEnd::Failed(finished);
    Warn(outputs.UntoldChanges());
    if (damage.stopped())
        return RunEnd::FailedAsTold();
    return Verdict(options, Decoded{reader, loop, weaver, damage, sink, progress},
                   outputs.Digest());
}

// Outputs that would destroy the input or make no sense where they go:
// video on a terminal, any output that is the input file itself (by
// device and inode, so through a link too).
Status CheckOutputs(const Options& options, FILE* out) {
    const bool to_stdout = IsStandardOutput(options.output);
    const std::string input = InputName(options.input);
    const std::string option = "-o " + options.output;
    if (to_stdout) {
        const int fd = fileno(out);
        if (WritesVideo(options.muxer) && isatty(fd))
            return Status::Error(option +
                                 ": standard output is a terminal; send the video to a file or "
                                 "a pipe");
        if (DescriptorIsFile(fd, options.input))
            return Status::Error(option + ": standard output is the input file " + input);
    }
    std::string path;
    if (!to_stdout && options.muxer != Muxer::kNull && !options.output.empty())
        path = options.muxer == Muxer::kPng ? PicturePath(options.output, options.start)
                                            : options.output;
    if (!path.empty() && NamesFile(path, options.input))
        return Status::Error("-o " + path + ": this is the input file " + input +
                             "; writing would destroy it");
    if (!options.contact_sheet.empty() && NamesFile(options.contact_sheet, options.input))
        return Status::Error("--contact-sheet " + options.contact_sheet +
                             ": this is the input file " + input + "; writing would destroy it");
    if (!options.captions.empty() && NamesFile(options.captions, options.input))
        return Status::Error("--captions " + options.captions + ": this is the input file " +
                             input + "; writing would destroy it");
    return {};
}

// The input, opened for one pass or two (the contact sheet and --pulldown
// film read it twice); a failure's message takes `input.name` as the file.
Status Open(const Options& options, ElementaryInput& input) {
    ZRDEC_RETURN_IF_ERROR(OpenInput(options.input, StreamChoice{options.stream, options.pid},
                                    NeedsTwoPasses(options), input));
    if ((options.stream >= 0 || options.pid >= 0) && input.container.empty())
        return Status::Error(std::string(options.pid >= 0 ? "--pid" : "--stream") +
                             " picks a stream of a container; this input is a video elementary "
                             "stream");
    return {};
}

// The module, loaded as the options say, and its first decoder.
Status LoadModule(const Options& options, ModuleLoader& loader, DecoderRef& first) {
    // The module reads the mask of its kernels when it is loaded.
    if (!options.cpu_mask.empty() && setenv(ZR_CPU_MASK_VARIABLE, options.cpu_mask.c_str(), 1))
        return Status::Error(std::string("--cpumask: cannot set ") + ZR_CPU_MASK_VARIABLE);
    Status loaded =
        loader.Load(options.module.empty() ? ModuleLoader::DefaultPath() : options.module);
    if (loaded.ok())
        loaded = loader.CreateDecoder(first.decoder);
    return loaded.ok() ? loaded : Status::Error(loaded.Message(loader.path()));
}

// The decoders of the frame threads, the first one's included: each starts
// slice workers of its own (the module offers no way to choose how many),
// so their threads add up. A decoder that cannot be made (memory, threads)
// leaves fewer frame threads; the first one alone is needed.
std::vector<IZrMpegKernelDecoder*> FrameDecoders(const Options& options, ModuleLoader& loader,
                                                 IZrMpegKernelDecoder* first,
                                                 std::vector<DecoderRef>& more) {
    const int frame_threads =
        options.frame_threads ? options.frame_threads : FrameThreads::DefaultCount();
    more = std::vector<DecoderRef>(static_cast<size_t>(frame_threads - 1));
    std::vector<IZrMpegKernelDecoder*> decoders{first};
    for (DecoderRef& extra : more) {
        if (!loader.CreateDecoder(extra.decoder).ok())
            break;
        decoders.push_back(extra.decoder);
    }
    return decoders;
}

// The run after the options: the checks of the outputs, the input, the
// module, then --info or the decode.
RunEnd Decode(const Options& options, FILE* out) {
    const Status outputs = CheckOutputs(options, out);
    if (!outputs.ok())
        return RunEnd::Failed(outputs);
    ElementaryInput input;
    const Status opened = Open(options, input);
    // A stop request while the input's first bytes were awaited ends the
    // look at them early: that is no verdict on the input.
    if (InterruptSignal())
        return RunEnd::Interrupted(
            Status::Error("interrupted (" + std::string(SignalName(InterruptSignal())) +
                          ") before the first frame"),
            InputName(options.input));
    if (!opened.ok())
        return RunEnd::Failed(opened, input.name);
    EsReader reader(input.name, std::move(input.bytes));
    ModuleLoader loader;
    DecoderRef first;
    const Status loaded = LoadModule(options, loader, first);
    if (!loaded.ok())
        return RunEnd::Failed(loaded);
    if (options.info)
        return RunInfo(options, input, reader, first.decoder, out);
    if (!options.index.empty() || options.frames_json)
        return RunIndex(options, reader, first.decoder, out);
    std::vector<DecoderRef> more;
    return RunDecode(options, reader, first.decoder,
                     FrameDecoders(options, loader, first.decoder, more), out);
}

// The module may print a diagnostic line on standard output. Our own
// output (video on "-", --info, --help) goes to a duplicate of descriptor
// 1, and descriptor 1 itself to standard error.
FILE* SeparateOutput() {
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
    return out;
}

int Main(int argc, char** argv) {
    FILE* out = SeparateOutput();
    Options options;
    const int parsed = ParseOptions(argc, argv, options, stderr);
    if (parsed < 0)
        return 1;  // ParseOptions said why
    if (parsed == 0) {
        if (options.version)
            PrintVersion(out);
        else
            PrintUsage(out);
        return fflush(out) == 0 ? 0 : 1;
    }
    CatchInterrupts();
    return Decode(options, out).Tell(options.quiet);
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
