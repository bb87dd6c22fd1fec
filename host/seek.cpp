#include "host/seek.h"

#include <math.h>

#include <string>

#include "host/interrupt.h"
#include "host/output.h"
#include "host/picture_rules.h"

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

bool PlanSeek(EsReader& reader, IZrMpegKernelDecoder* decoder, const SeekSettings& settings,
              const StartPoint& start, SeekPlan& plan) {
    plan = SeekPlan{};
    plan.first_frame = start.frame;
    const bool by_time = start.seconds >= 0;
    bool known = !by_time;  // first_frame is settled
    uint32_t first_needed = UINT32_MAX;
    uint64_t shown = 0;
    FieldWeaver weaver(settings.pulldown, false, [&](const DisplayFrame& frame) {
        const uint64_t number = shown++;
        if (known && number >= plan.first_frame) {
            plan.reached = true;
            if (frame.needs_from < first_needed)
                first_needed = frame.needs_from;
        }
        return true;
    });
    DecodeLoop loop(decoder, [&weaver](const DisplayFrame& coded) { return weaver.Frame(coded); });
    loop.set_keep_broken_b(settings.keep_broken_b);
    EsUnit unit;
    std::string error;
    int references_after = 0;
    bool enough = false;
    while (!InterruptSignal() && reader.Next(unit) == 1) {
        if (unit.kind == EsUnit::kSequence) {
            if (!known) {
                uint32_t num = settings.film_num, den = settings.film_den;
                if (!num)
                    SequenceRate(unit.sequence, num, den);
                plan.first_frame = FrameAtTime(start.seconds, num, den);
                known = true;
            }
            if (!loop.Sequence(unit, reader.name(), error))
                break;
            continue;
        }
        if (plan.reached && IsReferencePicture(unit.picture) &&
            ++references_after > kReferencesInFlight) {
            enough = true;
            break;
        }
        loop.Picture(unit, false);
    }
    // At the end of the stream the frames still held leave: the last ones
    // may be those asked for.
    if (!enough) {
        loop.Finish();
        weaver.Finish();
    }
    plan.frames = shown;
    plan.first_picture = plan.reached ? first_needed : 0;
    return reader.Rewind();
}

}  // namespace zrdec
