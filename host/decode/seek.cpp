// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/seek.h"

#include <math.h>

#include <vector>

#include <string>

#include "common/mpeg_codes.h"
#include "host/decode/picture_rules.h"
#include "host/input/interrupt.h"
#include "host/output/output.h"

namespace zrdec {

namespace {

// Once the first frame to write has left the loop, pictures decoded before
// it may still be held: a reference frame waits for the next reference,
// and a field for the weaver's next frame. After this many further
// reference pictures (three frames coded as field pairs) every one of them
// has left.
constexpr int kReferencesInFlight = 6;

}  // namespace

uint64_t FrameAtTime(double seconds, uint32_t num, uint32_t den) {
    if (seconds <= 0 || num == 0 || den == 0)
        return 0;
    // A small tolerance, so that a time written to the millisecond finds the
    // frame shown then (1001/30000 s steps are not whole milliseconds).
    const double frames = seconds * num / den;
    const double first = ceil(frames - 1e-3 * num / den);
    return first > 0 ? static_cast<uint64_t>(first) : 0;
}

namespace {

// Parses pictures into a decode loop with decoding off, noting their
// presentation times by the loop's picture numbers.
class ParsePass {
public:
    ParsePass(EsReader& reader, IZrMpegKernelDecoder* decoder, const SeekSettings& settings,
              FieldWeaver::Sink sink)
        : reader_(reader),
          weaver_(settings.pulldown, false, std::move(sink)),
          loop_(decoder, [this](const DisplayFrame& coded) { return weaver_.Frame(coded); }) {
        loop_.set_keep_broken_b(settings.keep_broken_b);
    }

    // The presentation time of picture `n`, when the container gave one.
    bool Time(uint32_t n, double& seconds) const {
        if (n >= times_.size() || isnan(times_[n]))
            return false;
        seconds = times_[n];
        return true;
    }
    // The first I picture, once one came.
    bool FirstIntra(uint32_t& n) const {
        n = first_intra_;
        return first_intra_ != UINT32_MAX;
    }
    // Runs until `observe(unit)` returns false (before the unit goes to the
    // loop), the sink stops the loop, or the stream ends (the frames held
    // then leave: the last ones may be those asked for).
    template <typename Observe>
    void Run(Observe observe) {
        EsUnit unit;
        while (!loop_.stopped() && !InterruptSignal() && reader_.Next(unit) == 1) {
            if (!observe(unit))
                return;
            if (unit.kind == EsUnit::kSequence && !unit_begun_) {
                unit_begun_ = true;
                unit_begin_ = unit.offset;
            }
            if (unit.kind == EsUnit::kSequence) {
                if (!loop_.Sequence(unit).ok())
                    return;
                continue;
            }
            // Asked for every picture, in order, as the container needs.
            uint64_t begin = unit_begun_ ? unit_begin_ : unit.offset;
            if (unit.has_group && unit.group_offset < begin)
                begin = unit.group_offset;
            unit_begun_ = false;
            double seconds = NAN;
            if (!reader_.PictureTime(unit, begin, seconds))
                seconds = NAN;
            const uint32_t n = loop_.counts().pictures;  // the number the loop gives it
            if (times_.size() <= n)
                times_.resize(n + 1, NAN);
            times_[n] = seconds;
            if (unit.picture.picture_coding_type == kPictureI && first_intra_ == UINT32_MAX)
                first_intra_ = n;
            loop_.Picture(unit, false);
        }
        if (!loop_.stopped()) {
            loop_.Finish();
            weaver_.Finish();
        }
    }

private:
    EsReader& reader_;
    FieldWeaver weaver_;
    DecodeLoop loop_;
    std::vector<double> times_;
    uint32_t first_intra_ = UINT32_MAX;
    // Where the headers before the next picture began (a sequence header).
    bool unit_begun_ = false;
    uint64_t unit_begin_ = 0;
};

// Whether parsing must go on once the frame asked for has been seen (see
// kReferencesInFlight).
class InFlight {
public:
    explicit InFlight(const SeekPlan& plan) : plan_(plan) {}
    bool More(const EsUnit& unit) {
        return !(unit.kind == EsUnit::kPicture && plan_.reached &&
                 IsReferencePicture(unit.picture) && ++references_ > kReferencesInFlight);
    }

private:
    const SeekPlan& plan_;
    int references_ = 0;
};

// A time within this share of a period of a whole number of periods is on
// the frame grid.
constexpr double kGridTolerance = 0.25;

// Frame 0's presentation time and the display rate, from the first pictures.
bool FirstFrameTime(EsReader& reader, IZrMpegKernelDecoder* decoder, const SeekSettings& settings,
                    double& first_time, uint32_t& num, uint32_t& den) {
    bool found = false;
    ParsePass* pass_ptr = nullptr;
    ParsePass pass(reader, decoder, settings, [&](const DisplayFrame& frame) {
        found = frame.starts_coded_frame && pass_ptr->Time(frame.picture, first_time);
        SequenceRate(*frame.sequence, num, den);
        return false;  // the first frame is all it takes
    });
    pass_ptr = &pass;
    pass.Run([](const EsUnit&) { return true; });
    return found && num > 0 && den > 0;
}

enum class TimedResult { kPlanned, kTooLate, kUnusable };

// Parses from where the reader was moved to, numbering the frames by their
// times (see PlanSeek).
TimedResult PlanFromHere(EsReader& reader, IZrMpegKernelDecoder* decoder,
                         const SeekSettings& settings, double first_time, double period,
                         uint64_t target, SeekPlan& plan) {
    TimedResult result = TimedResult::kPlanned;
    bool anchored = false;
    uint64_t count = 0;
    uint32_t first_needed = UINT32_MAX;
    ParsePass* pass_ptr = nullptr;
    // Where `seconds` falls on the grid of frame periods after frame 0.
    auto on_grid = [&](double seconds, double& periods) {
        periods = (seconds - first_time) / period;
        return fabs(periods - nearbyint(periods)) <= kGridTolerance && periods > -0.5;
    };
    ParsePass pass(reader, decoder, settings, [&](const DisplayFrame& frame) {
        double seconds = 0, periods = 0;
        uint32_t first_intra = 0;
        const bool timed = frame.starts_coded_frame && pass_ptr->Time(frame.picture, seconds);
        if (!anchored) {
            // The first frame whose pictures all came after the point moved to.
            if (!timed || !pass_ptr->FirstIntra(first_intra) || frame.needs_from < first_intra)
                return true;
            if (!on_grid(seconds, periods)) {
                result = TimedResult::kUnusable;
                return false;
            }
            anchored = true;
            plan.anchor_picture = frame.picture;
            plan.anchor_frame = static_cast<uint64_t>(nearbyint(periods));
        }
        const uint64_t number = plan.anchor_frame + count++;
        if (timed && (!on_grid(seconds, periods) || nearbyint(periods) != double(number))) {
            result = TimedResult::kUnusable;
            return false;
        }
        if (number >= target) {
            pass_ptr->FirstIntra(first_intra);
            if ((!plan.reached && number > target) || frame.needs_from < first_intra) {
                result = TimedResult::kTooLate;
                return false;
            }
            plan.reached = true;
            if (frame.needs_from < first_needed)
                first_needed = frame.needs_from;
        }
        return true;
    });
    pass_ptr = &pass;
    InFlight in_flight(plan);
    pass.Run([&](const EsUnit& unit) { return in_flight.More(unit); });
    if (result != TimedResult::kPlanned)
        return result;
    if (!anchored)
        return TimedResult::kUnusable;
    plan.frames = plan.anchor_frame + count;
    plan.first_picture = plan.reached ? first_needed : 0;
    return TimedResult::kPlanned;
}

// Seconds before the frame's time that the reader is moved to, tried in
// turn: the first frame whose pictures all follow the point must come
// before the frame asked for, and so must the I picture it needs.
constexpr double kLeadSeconds[] = {3, 12, 48};

bool PlanByTime(EsReader& reader, IZrMpegKernelDecoder* decoder, const SeekSettings& settings,
                const StartPoint& start, SeekPlan& plan) {
    double first_time = 0;
    uint32_t num = 0, den = 0;
    if (!FirstFrameTime(reader, decoder, settings, first_time, num, den))
        return false;
    const uint64_t target = start.seconds >= 0 ? FrameAtTime(start.seconds, num, den) : start.frame;
    const double period = static_cast<double>(den) / num;
    const double target_time = first_time + static_cast<double>(target) * period;
    for (double lead : kLeadSeconds) {
        const double at = target_time - lead;
        // Near the start, parsing from the start costs no more.
        if (at <= first_time + lead)
            return false;
        if (!reader.SeekTime(at))
            return false;
        SeekPlan timed;
        timed.first_frame = target;
        const TimedResult result =
            PlanFromHere(reader, decoder, settings, first_time, period, target, timed);
        if (result == TimedResult::kUnusable)
            return false;
        if (result == TimedResult::kTooLate)
            continue;
        // The decode reads the same packets from the same point again.
        if (!reader.SeekTime(at))
            return false;
        timed.timed = true;
        plan = timed;
        return true;
    }
    return false;
}

bool PlanFromStart(EsReader& reader, IZrMpegKernelDecoder* decoder, const SeekSettings& settings,
                   const StartPoint& start, SeekPlan& plan) {
    plan = SeekPlan{};
    plan.first_frame = start.frame;
    bool known = start.seconds < 0;  // first_frame is settled
    uint32_t first_needed = UINT32_MAX;
    uint64_t shown = 0;
    ParsePass pass(reader, decoder, settings, [&](const DisplayFrame& frame) {
        const uint64_t number = shown++;
        if (known && number >= plan.first_frame) {
            plan.reached = true;
            if (frame.needs_from < first_needed)
                first_needed = frame.needs_from;
        }
        return true;
    });
    InFlight in_flight(plan);
    pass.Run([&](const EsUnit& unit) {
        if (unit.kind == EsUnit::kSequence && !known) {
            uint32_t num = settings.film_num, den = settings.film_den;
            if (!num)
                SequenceRate(unit.sequence, num, den);
            plan.first_frame = FrameAtTime(start.seconds, num, den);
            known = true;
        }
        return in_flight.More(unit);
    });
    plan.frames = shown;
    plan.first_picture = plan.reached ? first_needed : 0;
    return reader.Rewind();
}

}  // namespace

bool PlanSeek(EsReader& reader, IZrMpegKernelDecoder* decoder, const SeekSettings& settings,
              const StartPoint& start, SeekPlan& plan) {
    if (settings.pulldown == Pulldown::kDisplay && reader.CanSeekTime()) {
        if (PlanByTime(reader, decoder, settings, start, plan))
            return true;
        if (!reader.Rewind())
            return false;
    }
    return PlanFromStart(reader, decoder, settings, start, plan);
}

}  // namespace zrdec
