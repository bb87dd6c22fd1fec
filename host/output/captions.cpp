// SPDX-License-Identifier: BSD-2-Clause
#include "host/output/captions.h"

#include <algorithm>
#include <cmath>

#include "host/decode/pulldown.h"
#include "host/output/output.h"

namespace zrdec {

DvdCaptionSpread::Pairs DvdCaptionSpread::Next(const DisplayFrame& coded) {
    if (!coded.has_group || !coded.group.dvd_cc_count)
        return {};
    const GroupPeriods::Span span = periods_.Next(coded);
    const uint32_t pairs = coded.group.dvd_cc_count / 2u;
    if (span.first >= pairs)
        return {};
    return {coded.group.dvd_cc + 6 * span.first, 2 * (std::min(span.end, pairs) - span.first)};
}

DvdCaptionSpread::Pairs FrameCaptions(const DisplayFrame& coded, DvdCaptionSpread& spread) {
    // The spread runs for every frame so that it keeps its count of the
    // group's fields when some frames bring A/53 or SCTE-20 captions too.
    const DvdCaptionSpread::Pairs dvd = spread.Next(coded);
    if (coded.first_picture.cc_count)
        return {coded.first_picture.cc_data, coded.first_picture.cc_count};
    return dvd;
}

bool ParseCaptionFormat(const std::string& name, CaptionFormat& format) {
    if (name == "raw")
        format = CaptionFormat::kRaw;
    else if (name == "scc")
        format = CaptionFormat::kScc;
    else
        return false;
    return true;
}

CaptionFormat CaptionFormatOfPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return CaptionFormat::kRaw;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == "scc" ? CaptionFormat::kScc : CaptionFormat::kRaw;
}

CaptionFile::~CaptionFile() {
    if (file_)
        fclose(file_);
}

Status CaptionFile::Failed() const {
    return Status::Error("--captions " + path_ + ": write failed");
}

Status CaptionFile::Open() {
    if (!(file_ = fopen(path_.c_str(), "wb")))
        return Status::Error("--captions " + path_ + ": cannot create");
    if (format_ == CaptionFormat::kScc && fputs("Scenarist_SCC V1.0\n", file_) < 0)
        return Failed();
    return {};
}

// A line per run of field 1 pairs: a pair of padding (0x80 0x80, the
// parity bits set) or a frame without field 1 data ends the run.
bool CaptionFile::WriteScc(const DvdCaptionSpread::Pairs& pairs) {
    // The 29.97 Hz period this frame starts in.
    const uint64_t period = static_cast<uint64_t>(std::llround(seconds_ * 30000.0 / 1001.0));
    bool any = false;
    for (size_t i = 0; i < pairs.count; ++i) {
        const uint8_t* t = pairs.triplets + 3 * i;
        // cc_valid and cc_type 0: a field 1 pair of CEA-608.
        if ((t[0] & 0x07) != 0x04)
            continue;
        if ((t[1] & 0x7F) == 0 && (t[2] & 0x7F) == 0) {
            line_open_ = false;
            continue;
        }
        if (!line_open_ || next_period_ < period) {
            const uint64_t p = std::max(period, line_open_ ? next_period_ : period);
            const unsigned ff = static_cast<unsigned>(p % 30), s = static_cast<unsigned>(p / 30);
            if (fprintf(file_, "\n%02u:%02u:%02u:%02u\t", s / 3600, s / 60 % 60, s % 60, ff) < 0)
                return false;
            line_open_ = true;
            next_period_ = p;
        } else if (fputc(' ', file_) == EOF) {
            return false;
        }
        if (fprintf(file_, "%02x%02x", t[1], t[2]) < 0)
            return false;
        ++next_period_;
        any = true;
    }
    if (!any)
        line_open_ = false;
    return true;
}

Status CaptionFile::Frame(const DisplayFrame& coded) {
    const DvdCaptionSpread::Pairs pairs = FrameCaptions(coded, spread_);
    const uint32_t fields = FieldPeriods(*coded.sequence, coded.first_picture);
    if (format_ == CaptionFormat::kRaw) {
        if (pairs.count && fwrite(pairs.triplets, 3, pairs.count, file_) != pairs.count)
            return Failed();
    } else if (!WriteScc(pairs)) {
        return Failed();
    }
    uint32_t num = 0, den = 0;
    SequenceRate(*coded.sequence, num, den);
    if (num && den)
        seconds_ += fields * static_cast<double>(den) / (2.0 * num);
    return {};
}

Status CaptionFile::Close() {
    if (!file_)
        return {};
    bool ok = format_ != CaptionFormat::kScc || fputs("\n\n", file_) >= 0;
    ok = fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok ? Status{} : Failed();
}

}  // namespace zrdec
