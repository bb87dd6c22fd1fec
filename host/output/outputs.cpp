// SPDX-License-Identifier: BSD-2-Clause
#include "host/output/outputs.h"

#include <utility>

#include "host/output/contact_sheet.h"

namespace zrdec {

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

Outputs::Outputs(OutputSettings settings, FILE* standard_output,
                 std::function<void(const std::string&)> warn)
    : settings_(std::move(settings)), standard_output_(standard_output), warn_(std::move(warn)) {}

Outputs::~Outputs() = default;

Status Outputs::Start() {
    writer_ = CreateWriter(settings_.muxer, settings_.output, standard_output_);
    if (!writer_)
        return Status::Error("--muxer: this output type is not built in");
    if (!settings_.contact_sheet.empty())
        sheet_ = CreateContactSheetWriter(settings_.contact_sheet, settings_.sheet_frames);
    if (!settings_.captions.empty()) {
        captions_ = std::make_unique<CaptionFile>(settings_.captions, settings_.captions_format);
        ZRDEC_RETURN_IF_ERROR(captions_->Open());
    }
    return {};
}

Status Outputs::Frame(const DisplayFrame& shown, const VideoFrame& frame) {
    const PlaneGeometry& g = *shown.geometry;
    if (!opened_) {
        format_ = Describe(shown);
        opened_ = true;
        ZRDEC_RETURN_IF_ERROR(writer_->Open(format_));
        if (sheet_)
            ZRDEC_RETURN_IF_ERROR(sheet_->Open(format_));
    } else if (g.width != format_.width || g.height != format_.height ||
               g.chroma_format != format_.chroma_format) {
        ZRDEC_RETURN_IF_ERROR(Follow(shown, frame.number));
    }
    ZRDEC_RETURN_IF_ERROR(writer_->Write(frame));
    if (sheet_)
        ZRDEC_RETURN_IF_ERROR(sheet_->Write(frame));
    if (captions_ && shown.picture != captions_picture_) {
        captions_picture_ = shown.picture;
        ZRDEC_RETURN_IF_ERROR(captions_->Frame(shown));
    }
    return {};
}

Status Outputs::Finish() {
    if (captions_) {
        const Status closed = captions_->Close();
        captions_.reset();
        ZRDEC_RETURN_IF_ERROR(closed);
    }
    if (!opened_)
        return {};
    ZRDEC_RETURN_IF_ERROR(writer_->Close());
    if (sheet_)
        ZRDEC_RETURN_IF_ERROR(sheet_->Close());
    return {};
}

std::string Outputs::UntoldChanges() const {
    const int untold = segment_ - 1 - kToldChanges;
    if (untold <= 0)
        return "";
    return settings_.input + ": the picture size changed " + std::to_string(untold) + " more time" +
           (untold == 1 ? "" : "s") + "; the frames went on in " +
           SegmentPath(settings_.output, kToldChanges + 2) + " .. " +
           SegmentPath(settings_.output, segment_);
}

// The headers follow the mode: display frames are woven fields in the
// order the weaver shows them (progressive frames repeated whole); film
// frames are progressive at the film rate; coded frames are as the first
// picture has them.
VideoFormat Outputs::Describe(const DisplayFrame& shown) const {
    const PlaneGeometry& g = *shown.geometry;
    VideoFormat f =
        DescribeVideo(*shown.sequence, shown.first_picture, g.width, g.height, g.chroma_format);
    if (settings_.pulldown == Pulldown::kDisplay) {
        f.interlace = shown.first_field == 1 ? 't' : shown.first_field == 2 ? 'b' : 'p';
    } else if (settings_.pulldown == Pulldown::kFilm) {
        f.interlace = 'p';
        f.rate_num = settings_.film_num;
        f.rate_den = settings_.film_den;
    }
    return f;
}

// A new picture size: writers that can carry it go on, files of y4m and
// raw video end and continue in the next numbered file, up to kMaxSegments
// files, so that a stream that keeps changing size cannot make thousands.
// The first kToldChanges changes are each told as they happen, the rest in
// one warning at the end (UntoldChanges).
Status Outputs::Follow(const DisplayFrame& shown, uint64_t number) {
    VideoFormat next = Describe(shown);
    const std::string change = "the picture size changes from " + std::to_string(format_.width) +
                               "x" + std::to_string(format_.height) + " to " +
                               std::to_string(next.width) + "x" + std::to_string(next.height) +
                               " at frame " + std::to_string(number);
    const std::string& output = settings_.output;
    format_ = next;
    if (sheet_ && !sheet_->Reformat(next))
        return Status::Error(output + ": write failed");
    if (writer_->Reformat(next))
        return {};
    if (IsStandardOutput(output))
        return Status::Error(settings_.input + ": " + change +
                             "; y4m on standard output cannot follow "
                             "(write to a file to get one file per size)");
    ZRDEC_RETURN_IF_ERROR(writer_->Close());
    if (segment_ == kMaxSegments)
        return Status::Error(settings_.input + ": " + change + ", the " + std::to_string(segment_) +
                             "th size change: zrdec writes at most " +
                             std::to_string(kMaxSegments) + " files for one output (" + output +
                             " .. " + SegmentPath(output, segment_) +
                             "); md5 and png outputs take every size");
    const std::string path = SegmentPath(output, ++segment_);
    if (NamesFile(path, settings_.input))
        return Status::Error(settings_.input + ": " + change + "; the next file, " + path +
                             ", is the input file itself");
    if (segment_ - 1 <= kToldChanges)
        warn_(settings_.input + ": " + change + "; continuing in " + path);
    writer_ = CreateWriter(settings_.muxer, path, standard_output_);
    return writer_->Open(next);
}

}  // namespace zrdec
