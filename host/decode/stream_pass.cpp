// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/stream_pass.h"

#include "host/input/interrupt.h"
#include "host/output/output.h"

namespace zrdec {
namespace {

// A stream cut out of a longer one is decoded from its first sequence
// header; what came before is said once.
void WarnLeadingSkip(const EsReader& reader, const StreamPass& pass) {
    const uint64_t skipped = reader.leading_skip();
    if (skipped)
        pass.warn(reader.name() + ": skipped the " + std::to_string(skipped) +
                  (skipped == 1 ? " byte" : " bytes") +
                  " before the first sequence header; decoding from there");
}

// A sequence whose frame_rate_code has no rate of its own: once for each
// such code (the bits of `warned`).
void WarnRateCode(const EsReader& reader, const EsUnit& unit, const StreamPass& pass,
                  uint32_t& warned) {
    const uint32_t code_bit = 1u << (unit.sequence.info.frame_rate_code & 15);
    const std::string rate = RateCodeWarning(unit.sequence);
    if (!rate.empty() && !(warned & code_bit)) {
        warned |= code_bit;
        pass.warn(Status::AtByte(unit.offset, rate).Message(reader.name()));
    }
}

// The headers the reader skipped since the last call go to the damage
// report.
void NoteSkippedHeaders(const EsReader& reader, DamageReport* damage) {
    while (damage && damage->counts().skipped_headers < reader.damaged_headers())
        damage->SkippedHeader(reader.first_damage());
}

}  // namespace

Status FeedStream(EsReader& reader, DecodeLoop& loop, IZrMpegKernelDecoder* decoder,
                  const StreamPass& pass) {
    EsUnit unit;
    PictureHeader next;
    int got = 0;
    uint32_t warned_rate_codes = 0;
    DamageReport* damage = pass.damage;
    auto cut_short = [&] { return InterruptSignal() != 0 || (damage && damage->stopped()); };
    while (!loop.stopped() && !cut_short()) {
        if (pass.near_stop && pass.near_stop()) {
            loop.Settle();
            if (loop.stopped())
                break;
        }
        if ((got = reader.Next(unit)) != 1)
            break;
        NoteSkippedHeaders(reader, damage);
        if (cut_short())
            break;
        if (pass.observe)
            pass.observe(unit);
        if (unit.kind == EsUnit::kSequence) {
            if (loop.counts().sequences == 0)
                WarnLeadingSkip(reader, pass);
            WarnRateCode(reader, unit, pass, warned_rate_codes);
            ZRDEC_RETURN_IF_ERROR(loop.Sequence(unit));
            continue;
        }
        uint32_t number = loop.counts().pictures;
        const bool decode =
            pass.decode_picture(number) ||
            (pass.decode_matrix_pictures && LoadsQuantMatrices(unit.data, unit.length));
        // The next picture's header lets the loop prepare its frame store
        // while this one decodes (when that one is decoded too).
        const bool look_ahead =
            decode && pass.decode_picture(number + 1) && reader.PeekPicture(next);
        loop.Picture(unit, decode, look_ahead ? &next : nullptr);
        if (number == 0 && pass.first_field_order)
            *pass.first_field_order = decoder->GetFieldOrder();
    }
    // Frames decoded on frame threads that would have left by now leave.
    loop.Settle();
    NoteSkippedHeaders(reader, damage);
    ZRDEC_RETURN_IF_ERROR(loop.error());
    if (cut_short())
        return {};
    if (!loop.stopped() && got < 0)
        return reader.error();
    loop.Finish();
    return {};
}

}  // namespace zrdec
