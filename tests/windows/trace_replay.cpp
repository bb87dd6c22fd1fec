// SPDX-License-Identifier: BSD-2-Clause
// The replay of a decode trace (see trace_replay.h). Freestanding: every
// read of the trace is checked against its end first, every store and plane
// number against the stores made, and memory comes from the host only.
#include "tests/windows/trace_replay.h"

#include <stddef.h>
#include <stdint.h>

// The C library's three, declared here for a freestanding build; __cdecl
// (ZR_CDECL) whatever the default convention a Windows host is built with.
extern "C" {
void* ZR_CDECL memset(void* to, int value, size_t bytes);
void* ZR_CDECL memcpy(void* to, const void* from, size_t bytes);
int ZR_CDECL memcmp(const void* a, const void* b, size_t bytes);
}

uint64_t ZrTraceHash(uint64_t state, const uint8_t* plane, size_t bytes) {
    constexpr uint64_t kPrime = 0x100000001B3ull;
    // The fold after each step carries changes in a word's high bits down,
    // which the multiplication alone never does.
    state = ((state ^ static_cast<uint64_t>(bytes)) * kPrime);
    size_t at = 0;
    for (; at + 8 <= bytes; at += 8) {
        uint64_t word;
        memcpy(&word, plane + at, 8);  // both targets are little-endian
        state = (state ^ word) * kPrime;
        state ^= state >> 29;
    }
    for (; at < bytes; ++at) state = (state ^ plane[at]) * kPrime;
    return state;
}

namespace {

// The trace's bytes, read front to back; a read past the end clears `ok`
// and yields zeros.
struct Reader {
    const uint8_t* at;
    size_t left;
    bool ok;

    const uint8_t* Take(size_t n) {
        if (!ok || n > left) {
            ok = false;
            return nullptr;
        }
        const uint8_t* p = at;
        at += n;
        left -= n;
        return p;
    }
    uint32_t U32() {
        const uint8_t* p = Take(4);
        if (!p) return 0;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint8_t U8() {
        const uint8_t* p = Take(1);
        return p ? p[0] : 0;
    }
    uint64_t U64() {
        const uint64_t low = U32();
        return low | uint64_t{U32()} << 32;
    }
};

struct Store {
    uint8_t* block;  // null once released (or before creation)
    uint8_t* plane[3];
    uint32_t size[3];
};

// A line of text built in place: no formatting library here.
struct Line {
    char text[160];
    size_t length = 0;

    Line& Add(const char* s) {
        while (*s && length + 1 < sizeof text) text[length++] = *s++;
        text[length] = 0;
        return *this;
    }
    Line& Number(int64_t value) {
        // Only 32-bit divisions: a 64-bit one would need a runtime helper
        // on i686.
        if (value < 0) {
            Add("-");
            value = -value;
        }
        char digits[12];
        int n = 0;
        uint32_t v = value > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 12);
        char out[13];
        for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
        out[n] = 0;
        return Add(out);
    }
    Line& Hex(uint64_t value) {
        char out[19] = "0x";
        for (int i = 0; i < 16; ++i) out[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 15];
        out[18] = 0;
        return Add(out);
    }
};

constexpr int32_t kMaxReportedMismatches = 20;
const char* const kQueryNames[kZrQueryCount] = {"GetChromaFormat", "GetFieldOrder",
                                                "IsWiderThan720", "GetWidth", "GetHeight"};

class Replay {
public:
    Replay(IZrMpegKernelDecoder* decoder, const ZrTraceHost* host)
        : decoder_(decoder), host_(host) {}
    ~Replay() {
        for (uint32_t i = 0; i < count_; ++i)
            if (stores_[i].block) host_->release(host_->context, stores_[i].block);
        if (stores_) host_->release(host_->context, stores_);
    }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    int32_t Run(const uint8_t* trace, size_t size, uint32_t* frames);

private:
    bool Record(uint32_t type, Reader& r);
    bool Create(Reader& r);
    Store* Live(uint32_t id);
    struct Geometry {
        uint32_t size[3];   // the decoder's plane sizes, 0 when it has none
        uint32_t pitch[3];  // and its row pitches
    };
    Geometry DecoderGeometry() const;
    bool Fits(const FramePlanes* const planes[3], const uint32_t offsets[3][3],
              const uint32_t ids[3][3]);
    bool Planes(Reader& r, FramePlanes& planes, bool& present, uint32_t ids[3],
                uint32_t offsets[3]);
    bool Decode(Reader& r);
    uint64_t Hash(const Store& s) const;
    void Mismatch(Line& line);
    Line Where() const;
    bool Malformed(const char* what);

    IZrMpegKernelDecoder* decoder_;
    const ZrTraceHost* host_;
    Store* stores_ = nullptr;
    uint32_t count_ = 0;  // stores created
    uint32_t capacity_ = 0;
    uint32_t decodes_ = 0;  // DecodePicture calls made
    uint32_t frames_ = 0;   // frame hashes compared
    int32_t mismatches_ = 0;
    bool stopped_ = false;  // a decode that could not be made safely
    size_t record_at_ = 0;  // byte offset of the record being replayed
};

bool Replay::Malformed(const char* what) {
    Line line;
    line.Add("trace: ").Add(what).Add(" (record at byte ").Number(int64_t(record_at_)).Add(")");
    host_->report(host_->context, line.text);
    return false;
}

Line Replay::Where() const {
    Line line;
    if (decodes_ == 0)
        line.Add("before picture 0: ");
    else
        line.Add("picture ").Number(decodes_ - 1).Add(": ");
    return line;
}

void Replay::Mismatch(Line& line) {
    ++mismatches_;
    if (mismatches_ <= kMaxReportedMismatches)
        host_->report(host_->context, line.text);
    else if (mismatches_ == kMaxReportedMismatches + 1)
        host_->report(host_->context, "further mismatches are not reported");
}

Store* Replay::Live(uint32_t id) {
    if (id >= count_ || !stores_[id].block) return nullptr;
    return &stores_[id];
}

uint64_t Replay::Hash(const Store& s) const {
    uint64_t hash = kZrTraceHashStart;
    for (int i = 0; i < 3; ++i) hash = ZrTraceHash(hash, s.plane[i], s.size[i]);
    return hash;
}

bool Replay::Create(Reader& r) {
    const uint32_t id = r.U32();
    uint32_t size[3];
    for (uint32_t& s : size) s = r.U32();
    if (!r.ok || id != count_) return Malformed("frame store numbers out of order");
    // Each plane has a luma row to spare (zeros, never hashed): a trace
    // that puts a frame picture one row into its store makes the decoder
    // write that far, and no farther (see Fits).
    const Geometry g = DecoderGeometry();
    if (g.pitch[0] > kZrTraceMaxPlaneBytes) return Malformed("frame store rows out of range");
    size_t offset[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (size[i] == 0 || size[i] > kZrTraceMaxPlaneBytes)
            return Malformed("frame store plane size out of range");
        // 3 * (192 MiB + a row) rounded to 64 bytes stays below 2^32.
        offset[i + 1] = offset[i] + ((size_t{size[i]} + g.pitch[0] + 63) & ~size_t{63});
    }
    if (count_ == capacity_) {
        const uint32_t capacity = capacity_ ? 2 * capacity_ : 16;
        if (capacity > 0x10000) return Malformed("too many frame stores");
        void* grown = host_->allocate(host_->context, capacity * sizeof(Store));
        if (!grown) return Malformed("out of memory for the frame store table");
        if (stores_) {
            memcpy(grown, stores_, count_ * sizeof(Store));
            host_->release(host_->context, stores_);
        }
        stores_ = static_cast<Store*>(grown);
        capacity_ = capacity;
    }
    Store& s = stores_[count_];
    s.block = static_cast<uint8_t*>(host_->allocate(host_->context, offset[3]));
    if (!s.block) return Malformed("out of memory for a frame store");
    ++count_;
    for (int i = 0; i < 3; ++i) {
        s.plane[i] = s.block + offset[i];
        s.size[i] = size[i];
        memset(s.plane[i], kZrTraceBlack[i], size[i]);
        memset(s.plane[i] + size[i], 0, offset[i + 1] - offset[i] - size[i]);
    }
    return true;
}

Replay::Geometry Replay::DecoderGeometry() const {
    Geometry g{{0, 0, 0}, {0, 0, 0}};
    int32_t sizes[3] = {0, 0, 0};
    decoder_->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
    const int32_t width = decoder_->GetWidth();
    if (width <= 0 || width > 0xFFFFF) return g;
    for (int i = 0; i < 3; ++i) g.size[i] = sizes[i] > 0 ? static_cast<uint32_t>(sizes[i]) : 0;
    g.pitch[0] = (static_cast<uint32_t>(width) + 15) & ~15u;
    g.pitch[1] = g.pitch[2] = decoder_->GetChromaFormat() == 0 ? g.pitch[0] : g.pitch[0] / 2;
    return g;
}

// The decoder writes and reads as much as its own plane sizes say, from a
// plane address that is a store's first row or (a bottom field) its second:
// a trace whose stores are not of those sizes, from another sequence say,
// is not replayed further, since the decoder cannot check what it is given.
bool Replay::Fits(const FramePlanes* const planes[3], const uint32_t offsets[3][3],
                  const uint32_t ids[3][3]) {
    const Geometry g = DecoderGeometry();
    for (int k = 0; k < 3; ++k) {
        if (!planes[k]) continue;
        for (int i = 0; i < 3; ++i) {
            if (ids[k][i] == kZrTraceNoStore) continue;
            const Store* s = Live(ids[k][i]);
            if (!s || s->size[i] != g.size[i] ||
                (offsets[k][i] != 0 && offsets[k][i] != g.pitch[i]))
                return false;
        }
    }
    return true;
}

bool Replay::Planes(Reader& r, FramePlanes& planes, bool& present, uint32_t ids[3],
                    uint32_t offsets[3]) {
    present = r.U8() != 0;
    r.Take(3);
    uint8_t* p[3];
    for (int i = 0; i < 3; ++i) {
        const uint32_t id = r.U32();
        const uint32_t offset = r.U32();
        ids[i] = id;
        offsets[i] = offset;
        p[i] = nullptr;
        if (id == kZrTraceNoStore) continue;
        const Store* s = Live(id);
        if (!s || offset >= s->size[i]) return Malformed("plane address outside its frame store");
        p[i] = s->plane[i] + offset;
    }
    planes = FramePlanes{p[0], p[1], p[2]};
    return r.ok || Malformed("truncated picture record");
}

bool Replay::Decode(Reader& r) {
    const uint32_t length = r.U32();
    FramePlanes planes[3];
    bool present[3];
    uint32_t ids[3][3], offsets[3][3];
    for (int i = 0; i < 3; ++i)
        if (!Planes(r, planes[i], present[i], ids[i], offsets[i])) return false;
    const int32_t result = r.I32();
    const uint8_t* data = r.Take(length);
    if (!r.ok) return Malformed("truncated picture record");
    if (r.left != 0) return Malformed("picture record longer than its bytes");
    const FramePlanes* const given[3] = {present[0] ? &planes[0] : nullptr,
                                         present[1] ? &planes[1] : nullptr,
                                         present[2] ? &planes[2] : nullptr};
    if (!Fits(given, offsets, ids)) {
        Line line = Where();
        line.Add("frame stores that do not fit the decoder's plane sizes; replay stopped");
        ++decodes_;
        Mismatch(line);
        stopped_ = true;
        return true;
    }
    const int32_t got = decoder_->DecodePicture(data, length, given[0], given[1], given[2]);
    ++decodes_;
    if (got != result) {
        Line line = Where();
        line.Add("DecodePicture returned ").Number(got).Add(", the trace ").Number(result);
        Mismatch(line);
    }
    return true;
}

bool Replay::Record(uint32_t type, Reader& r) {
    switch (type) {
    case kZrTraceStoreCreate: return Create(r);
    case kZrTraceStoreRelease: {
        Store* s = Live(r.U32());
        if (!s) return Malformed("release of a frame store that is not there");
        host_->release(host_->context, s->block);
        s->block = nullptr;
        return true;
    }
    case kZrTraceStoreCopy: {
        Store* to = Live(r.U32());
        const Store* from = Live(r.U32());
        if (!to || !from || to == from || to->size[0] != from->size[0] ||
            to->size[1] != from->size[1] || to->size[2] != from->size[2])
            return Malformed("copy between frame stores that do not match");
        for (int i = 0; i < 3; ++i) memcpy(to->plane[i], from->plane[i], to->size[i]);
        return true;
    }
    case kZrTraceStoreBlack: {
        Store* s = Live(r.U32());
        if (!s) return Malformed("black fill of a frame store that is not there");
        for (int i = 0; i < 3; ++i) memset(s->plane[i], kZrTraceBlack[i], s->size[i]);
        return true;
    }
    case kZrTraceStorePatch: {
        Store* s = Live(r.U32());
        const uint32_t plane = r.U32();
        const uint32_t offset = r.U32();
        const uint32_t length = r.U32();
        if (!s || plane > 2 || offset > s->size[plane] || length > s->size[plane] - offset ||
            length != r.left)
            return Malformed("patch outside its frame store");
        memcpy(s->plane[plane] + offset, r.Take(length), length);
        return true;
    }
    case kZrTraceSetSequence: {
        const bool has_seq = r.U8() != 0;
        const bool has_ext = r.U8() != 0;
        r.Take(2);
        const int32_t flag = r.I32();
        // Copies, so that the decoder reads aligned records.
        MpegSequenceInfo seq;
        MpegSequenceExtInfo ext;
        if (has_seq) {
            const uint8_t* p = r.Take(sizeof seq);
            if (p) memcpy(&seq, p, sizeof seq);
        }
        if (has_ext) {
            const uint8_t* p = r.Take(sizeof ext);
            if (p) memcpy(&ext, p, sizeof ext);
        }
        if (!r.ok || r.left != 0) return Malformed("sequence record of the wrong size");
        decoder_->SetSequence(has_seq ? &seq : nullptr, has_ext ? &ext : nullptr, flag);
        return true;
    }
    case kZrTracePlaneSizes: {
        int32_t want[3];
        for (int32_t& w : want) w = r.I32();
        if (!r.ok) return Malformed("truncated plane sizes");
        int32_t got[3] = {0, 0, 0};
        decoder_->GetPlaneSizes(&got[0], &got[1], &got[2]);
        if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
            Line line = Where();
            line.Add("GetPlaneSizes ").Number(got[0]).Add(" ").Number(got[1]).Add(" ");
            line.Number(got[2]).Add(", the trace ").Number(want[0]).Add(" ").Number(want[1]);
            line.Add(" ").Number(want[2]);
            Mismatch(line);
        }
        return true;
    }
    case kZrTraceQuery: {
        const uint32_t which = r.U32();
        const int32_t want = r.I32();
        if (!r.ok || which >= kZrQueryCount) return Malformed("unknown query");
        int32_t got = 0;
        switch (which) {
        case kZrQueryChromaFormat: got = decoder_->GetChromaFormat(); break;
        case kZrQueryFieldOrder: got = decoder_->GetFieldOrder(); break;
        case kZrQueryWiderThan720: got = decoder_->IsWiderThan720(); break;
        case kZrQueryWidth: got = decoder_->GetWidth(); break;
        default: got = decoder_->GetHeight(); break;
        }
        if (got != want) {
            Line line = Where();
            line.Add(kQueryNames[which]).Add(" ").Number(got).Add(", the trace ").Number(want);
            Mismatch(line);
        }
        return true;
    }
    case kZrTraceDecode: return Decode(r);
    case kZrTraceFrameHash: {
        const uint32_t id = r.U32();
        r.U32();
        const uint64_t want = r.U64();
        const Store* s = Live(id);
        if (!r.ok || !s) return Malformed("frame hash of a frame store that is not there");
        ++frames_;
        const uint64_t got = Hash(*s);
        if (got != want) {
            Line line = Where();
            line.Add("frame hash ").Hex(got).Add(", the trace ").Hex(want);
            Mismatch(line);
        }
        return true;
    }
    default: return Malformed("unknown record");
    }
}

int32_t Replay::Run(const uint8_t* trace, size_t size, uint32_t* frames) {
    if (frames) *frames = 0;
    Reader r{trace, trace ? size : 0, true};
    const uint8_t* magic = r.Take(8);
    const uint32_t version = r.U32();
    r.U32();
    if (!r.ok || memcmp(magic, kZrTraceMagic, 8) != 0 || version != kZrTraceVersion) {
        Malformed("not a decode trace of this version");
        return -1;
    }
    for (;;) {
        record_at_ = size - r.left;
        const uint32_t type = r.U32();
        const uint32_t length = r.U32();
        if (!r.ok || length > r.left) {
            Malformed("truncated record");
            return -1;
        }
        if (type == kZrTraceEnd) {
            if (length != 0 || r.left != length) {
                Malformed("bytes after the end record");
                return -1;
            }
            break;
        }
        Reader payload{r.Take(length), length, true};
        if (!Record(type, payload)) return -1;
        // Fixed-size records must be read whole: a longer one is malformed.
        if (!payload.ok || payload.left != 0) {
            Malformed("record of the wrong size");
            return -1;
        }
        if (stopped_) break;
    }
    if (frames) *frames = frames_;
    return mismatches_;
}

}  // namespace

int32_t ZrReplayTrace(const uint8_t* trace, size_t size, IZrMpegKernelDecoder* decoder,
                      const ZrTraceHost* host, uint32_t* frames) {
    if (frames) *frames = 0;
    if (!decoder || !host || !host->allocate || !host->release || !host->report) return -1;
    Replay replay(decoder, host);
    return replay.Run(trace, size, frames);
}
