// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/damage.h"

namespace zrdec {

namespace {

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void DamageReport::First(const Status& what) {
    if (seen_)
        return;
    seen_ = true;
    if (first_ && !first_(what))
        stopped_ = true;
}

void DamageReport::Picture(uint64_t offset, const PictureDamage& damage, const std::string& what) {
    ++counts_.pictures;
    counts_.missing_rows += damage.missing_rows > 0;
    counts_.bad_slices += static_cast<uint64_t>(damage.bad_slices);
    counts_.missing_references += damage.missing_reference;
    First(Status::AtByte(offset, what));
}

void DamageReport::SkippedHeader(const Status& what) {
    ++counts_.skipped_headers;
    First(what);
}

void DamageReport::SkippedBytes(uint64_t offset, uint64_t count) {
    counts_.skipped_bytes += count;
    First(Status::AtByte(offset,
                         Plural(count, "byte", "bytes") + " skipped to find the stream again"));
}

void DamageReport::CorruptPackets(uint64_t offset, uint64_t count) {
    counts_.corrupt_packets += count;
    First(Status::AtByte(
        offset, Plural(count, "container packet", "container packets") + " flagged corrupt"));
}

void DamageReport::LostPackets(uint64_t offset, uint64_t count) {
    counts_.lost_packets += count;
    First(Status::AtByte(offset, Plural(count, "container packet", "container packets") +
                                     " missing (continuity counter)"));
}

std::string DamageReport::SummaryText(bool concealed) const {
    const DamageCounts& c = counts_;
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (c.pictures)
        add(Plural(c.pictures, "picture", "pictures") + " damaged, " +
            (concealed ? "concealed" : "not concealed"));
    if (c.skipped_headers)
        add(Plural(c.skipped_headers, "header", "headers") + " skipped");
    if (c.corrupt_packets)
        add(Plural(c.corrupt_packets, "corrupt packet", "corrupt packets"));
    if (c.lost_packets)
        add(Plural(c.lost_packets, "lost packet", "lost packets"));
    if (c.skipped_bytes)
        add(Plural(c.skipped_bytes, "byte", "bytes") + " skipped");
    return text;
}

}  // namespace zrdec
