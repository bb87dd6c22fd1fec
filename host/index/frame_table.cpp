// SPDX-License-Identifier: BSD-2-Clause
#include "host/index/frame_table.h"

#include <math.h>

namespace zrdec {

int RepeatPict(const IndexSequence& sequence, const IndexPicture& picture) {
    if (!(picture.flags & IndexPicture::kRepeatFirstField) || !sequence.mpeg2)
        return 0;
    if (!sequence.progressive_sequence)
        return 1;
    return (picture.flags & IndexPicture::kTopFieldFirst) ? 4 : 2;
}

bool TopFieldFirst(const IndexPicture& p) {
    if (p.picture_structure != 3)
        return p.picture_structure == 1;
    return (p.flags & IndexPicture::kTopFieldFirst) != 0;
}

std::string TimeCodeText(const IndexPicture& p) {
    if (!(p.flags & IndexPicture::kTimeCodeOf))
        return "";
    char text[16];
    snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", p.hours, p.minutes, p.seconds_tc,
             (p.flags & IndexPicture::kDropFrame) ? ';' : ':', p.pictures);
    return text;
}

int64_t Ticks90k(double seconds) { return static_cast<int64_t>(llround(seconds * 90000.0)); }

void PrintFramesJson(FILE* out, const FrameIndex& index, Pulldown mode) {
    const std::vector<IndexFrame>& frames = index.Frames(mode);
    fprintf(out, "{\n  \"frames\": [");
    for (size_t n = 0; n < frames.size(); ++n) {
        const IndexFrame& f = frames[n];
        const IndexPicture& p = index.pictures[f.picture];
        const IndexSequence& s = index.sequences[p.sequence];
        const char type = "?IPBD"[p.picture_coding_type <= 4 ? p.picture_coding_type : 0];
        fprintf(out,
                "%s\n    {\"frame\": %zu, \"pict_type\": \"%c\", \"key_frame\": %d, "
                "\"interlaced_frame\": %d, \"top_field_first\": %d, \"repeat_pict\": %d",
                n ? "," : "", n, type, type == 'I',
                !(p.flags & IndexPicture::kProgressiveFrame) || p.picture_structure != 3,
                TopFieldFirst(p), RepeatPict(s, p));
        if (p.flags & IndexPicture::kTime)
            fprintf(out, ", \"pts\": %lld, \"pts_time\": \"%.6f\"",
                    static_cast<long long>(Ticks90k(p.seconds)), p.seconds);
        const std::string time_code = TimeCodeText(p);
        if (!time_code.empty())
            fprintf(out, ", \"timecode\": \"%s\"", time_code.c_str());
        fprintf(out,
                ", \"width\": %u, \"height\": %u, \"picture\": %u, \"second_picture\": %u, "
                "\"needs_from\": %u, \"first_field\": %u, \"picture_structure\": %u, "
                "\"temporal_reference\": %u, \"offset\": %llu, \"sequence\": %u, "
                "\"damaged\": %d}",
                s.width, s.height, f.picture, f.second_picture, f.needs_from, f.first_field,
                p.picture_structure, p.temporal_reference,
                static_cast<unsigned long long>(p.offset), p.sequence,
                (p.flags & IndexPicture::kDamaged) != 0);
    }
    fprintf(out, "\n  ]\n}\n");
}

}  // namespace zrdec
