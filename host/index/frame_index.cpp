// SPDX-License-Identifier: BSD-2-Clause
#include "host/index/frame_index.h"

#include <algorithm>

#include "common/mpeg_codes.h"
#include "host/decode/decode_loop.h"
#include "host/decode/slice_survey.h"
#include "host/input/interrupt.h"
#include "host/output/output.h"

namespace zrdec {

namespace {

// The input's progress is told once in this many units.
constexpr uint32_t kProgressEvery = 64;

Status CheckFrames(const std::vector<IndexFrame>& frames, size_t pictures, const char* table) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const IndexFrame& f = frames[i];
        if (f.picture >= pictures || f.second_picture >= pictures || f.needs_from > f.picture ||
            f.needs_from > f.second_picture || f.first_field > 2 || f.starts_coded_frame > 1)
            return Status::Error(std::string(table) + " frame " + std::to_string(i) +
                                 " names pictures the index does not have");
    }
    return {};
}

}  // namespace

Status FrameIndex::Check() const {
    if (pictures.empty() || sequences.empty())
        return Status::Error("the index holds no picture");
    for (size_t i = 0; i < sequences.size(); ++i) {
        const IndexSequence& s = sequences[i];
        if (s.first_picture > pictures.size() || s.chroma_format > 3 || s.mpeg2 > 1 ||
            s.progressive_sequence > 1 || (i && s.first_picture < sequences[i - 1].first_picture))
            return Status::Error("sequence " + std::to_string(i) + " of the index is out of range");
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        const IndexPicture& p = pictures[i];
        const bool restart = p.flags & IndexPicture::kRestart;
        if (p.sequence >= sequences.size() || p.picture_coding_type < 1 ||
            p.picture_coding_type > 4 || p.picture_structure < 1 || p.picture_structure > 3 ||
            p.unit_begin > p.offset || (i && p.offset <= pictures[i - 1].offset) ||
            (p.flags >> 12) != 0)
            return Status::Error("picture " + std::to_string(i) + " of the index is out of range");
        const IndexSequence& s = sequences[p.sequence];
        const bool after_sequence = s.first_picture == i && s.offset == p.unit_begin;
        const bool after_group = (p.flags & IndexPicture::kGroup) &&
                                 p.unit_begin >= s.offset + s.header_bytes && s.first_picture < i;
        if (restart && (p.picture_coding_type != kPictureI || s.header_bytes == 0 ||
                        (!after_sequence && !after_group)))
            return Status::Error("picture " + std::to_string(i) +
                                 " of the index is a restart point it cannot be");
    }
    ZRDEC_RETURN_IF_ERROR(CheckFrames(display, pictures.size(), "display"));
    ZRDEC_RETURN_IF_ERROR(CheckFrames(coded, pictures.size(), "coded"));
    if (coded.empty())
        return Status::Error("the index holds no frame");
    return {};
}

Status BuildFrameIndex(EsReader& reader, IZrMpegKernelDecoder* decoder, bool keep_broken_b,
                       const IndexProgress& progress, FrameIndex& index) {
    index = FrameIndex{};
    index.keep_broken_b = keep_broken_b;
    uint32_t current = 0;  // the coded frame the weaver is given
    FieldWeaver weaver(Pulldown::kDisplay, false, [&](const DisplayFrame& shown) {
        IndexFrame f;
        f.picture = shown.picture;
        // A frame shown with a field of the frame given now is woven with it.
        f.second_picture = current;
        f.needs_from = shown.needs_from;
        f.first_field = static_cast<uint8_t>(shown.first_field);
        f.starts_coded_frame = shown.starts_coded_frame;
        index.display.push_back(f);
        return true;
    });
    DecodeLoop loop(decoder, [&](const DisplayFrame& coded) {
        current = coded.picture;
        if (!weaver.holding())
            index.pictures[coded.picture].flags |= IndexPicture::kStartsDisplayFrame;
        IndexFrame f;
        f.picture = f.second_picture = coded.picture;
        f.needs_from = coded.needs_from;
        index.coded.push_back(f);
        return weaver.Frame(coded);
    });
    loop.set_keep_broken_b(keep_broken_b);
    SliceSurveyor surveyor;
    SequenceHeader sequence;
    EsUnit unit;
    bool after_sequence = false;   // no picture since the last sequence header
    bool matrices_loaded = false;  // a picture since the last sequence header loaded matrices
    bool time_code_waits = false;  // a group's time code waits for its temporal_reference 0
    IndexPicture group_time;
    uint64_t sequence_offset = 0;
    uint32_t units = 0;
    int got = 0;
    while ((got = reader.Next(unit)) == 1) {
        if (InterruptSignal())
            return Status::Error(reader.name() + ": interrupted");
        if (progress && ++units % kProgressEvery == 0 &&
            !progress(reader.input_position(), reader.input_size()))
            return Status::Error(reader.name() + ": the index pass was stopped");
        if (unit.kind == EsUnit::kSequence) {
            const Status taken = loop.Sequence(unit);
            if (!taken.ok())
                return Status::Error(taken.Message(reader.name()));
            sequence = unit.sequence;
            after_sequence = true;
            matrices_loaded = false;
            sequence_offset = unit.offset;
            IndexSequence s;
            s.offset = unit.offset;
            s.first_picture = loop.counts().pictures;
            const PlaneGeometry& g = loop.geometry();
            s.width = static_cast<uint16_t>(g.width);
            s.height = static_cast<uint16_t>(g.height);
            s.chroma_format = static_cast<uint8_t>(g.chroma_format);
            s.mpeg2 = sequence.has_extension;
            s.progressive_sequence = !sequence.has_extension || sequence.ext.progressive_sequence;
            SequenceRate(sequence, s.rate_num, s.rate_den);
            index.sequences.push_back(s);
            continue;
        }
        const PictureHeader& pic = unit.picture;
        IndexPicture p;
        p.offset = unit.offset;
        p.unit_begin = after_sequence ? sequence_offset : unit.offset;
        if (unit.has_group && unit.group_offset < p.unit_begin)
            p.unit_begin = unit.group_offset;
        p.sequence = static_cast<uint32_t>(index.sequences.size() - 1);
        if (after_sequence) {
            // The sequence header runs up to the group or picture after it.
            const uint64_t end = unit.has_group ? unit.group_offset : unit.offset;
            index.sequences.back().header_bytes =
                static_cast<uint32_t>(std::min<uint64_t>(end - sequence_offset, UINT32_MAX));
        }
        p.temporal_reference = pic.temporal_reference;
        p.picture_coding_type = pic.picture_coding_type;
        p.picture_structure = pic.picture_structure;
        if (pic.top_field_first)
            p.flags |= IndexPicture::kTopFieldFirst;
        if (pic.repeat_first_field)
            p.flags |= IndexPicture::kRepeatFirstField;
        if (pic.progressive_frame)
            p.flags |= IndexPicture::kProgressiveFrame;
        if (unit.has_group) {
            p.flags |= IndexPicture::kGroup;
            if (unit.group.drop_frame)
                p.flags |= IndexPicture::kDropFrame;
            p.hours = unit.group.hours;
            p.minutes = unit.group.minutes;
            p.seconds_tc = unit.group.seconds;
            p.pictures = unit.group.pictures;
        }
        if (unit.has_group) {
            group_time = p;
            time_code_waits = true;
        }
        if (time_code_waits && pic.temporal_reference == 0) {
            p.flags |= IndexPicture::kTimeCodeOf;
            p.flags = static_cast<uint16_t>((p.flags & ~IndexPicture::kDropFrame) |
                                            (group_time.flags & IndexPicture::kDropFrame));
            p.hours = group_time.hours;
            p.minutes = group_time.minutes;
            p.seconds_tc = group_time.seconds_tc;
            p.pictures = group_time.pictures;
            time_code_waits = false;
        }
        double seconds = 0;
        if (reader.PictureTime(unit, p.unit_begin, seconds)) {
            p.flags |= IndexPicture::kTime;
            p.seconds = seconds;
        }
        if (reader.PacketPosition(p.unit_begin, p.packet))
            p.flags |= IndexPicture::kPacket;
        if (surveyor.Survey(unit.data, unit.length, ShapeOf(sequence, pic)).damaged())
            p.flags |= IndexPicture::kDamaged;
        // A decode that starts at this sequence header, or at this group
        // with the sequence header before it, has every picture from here on
        // as the whole decode has it, as far as the decoder's state goes.
        const bool loads = LoadsQuantMatrices(unit.data, unit.length);
        if (loads)
            p.flags |= IndexPicture::kLoadsMatrices;
        if (pic.picture_coding_type == kPictureI &&
            ((after_sequence && p.unit_begin == sequence_offset &&
              index.sequences.back().first_picture == index.pictures.size()) ||
             (!after_sequence && unit.has_group && !matrices_loaded &&
              p.unit_begin == unit.group_offset)))
            p.flags |= IndexPicture::kRestart;
        matrices_loaded = matrices_loaded || loads;
        after_sequence = false;
        const uint32_t before = loop.counts().pictures;
        if (before != index.pictures.size())
            return Status::Error(reader.name() + ": byte " + std::to_string(unit.offset) +
                                 ": the pictures were counted out of turn");
        index.pictures.push_back(p);  // the loop's sink may show it at once
        loop.Picture(unit, false);
        if (loop.counts().pictures == before)
            index.pictures.pop_back();  // skipped with a sequence that was refused
    }
    if (got < 0)
        return Status::Error(reader.error().Message(reader.name()));
    loop.Finish();
    weaver.Finish();
    if (!index.sequences.empty() &&
        !FilmRate(weaver.cadence(), index.sequences[0].rate_num, index.sequences[0].rate_den,
                  index.film_num, index.film_den)
             .ok())
        index.film_num = index.film_den = 0;
    if (index.coded.empty())
        return Status::Error(reader.name() + ": byte " + std::to_string(reader.size()) +
                             ": no picture in the stream");
    return index.Check().Within(reader.name());
}

void FrameIndex::RestartBytes(uint32_t picture, uint64_t& header, uint64_t& header_bytes,
                              uint64_t& resume) const {
    const IndexPicture& p = pictures[picture];
    const IndexSequence& s = sequences[p.sequence];
    header = s.offset;
    header_bytes = s.header_bytes;
    resume = s.first_picture == picture ? s.offset + s.header_bytes : p.unit_begin;
}

bool RestartBefore(const FrameIndex& index, uint32_t needs_from, bool display_frames,
                   uint32_t& picture) {
    if (needs_from >= index.pictures.size())
        return false;
    for (uint32_t p = needs_from + 1; p-- > 0;) {
        const uint16_t flags = index.pictures[p].flags;
        if ((flags & IndexPicture::kRestart) &&
            (!display_frames || (flags & IndexPicture::kStartsDisplayFrame))) {
            picture = p;
            return true;
        }
    }
    return false;
}

}  // namespace zrdec
