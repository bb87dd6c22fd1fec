// SPDX-License-Identifier: BSD-2-Clause
#include "tests/windows/trace_recorder.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "host/decode/decode_loop.h"
#include "host/input/es_reader.h"
#include "tests/windows/trace_replay.h"

namespace zrtrace {
namespace {

// Appends records to a trace.
class TraceWriter {
public:
    explicit TraceWriter(std::vector<uint8_t>& out) : out_(out) {}

    void Header() {
        for (uint8_t b : kZrTraceMagic) U8(b);
        U32(kZrTraceVersion);
        U32(0);
    }
    void Begin(uint32_t type) {
        U32(type);
        length_at_ = out_.size();
        U32(0);
    }
    void End() {
        const uint32_t length = static_cast<uint32_t>(out_.size() - length_at_ - 4);
        for (int i = 0; i < 4; ++i) out_[length_at_ + i] = static_cast<uint8_t>(length >> 8 * i);
    }
    void U8(uint8_t v) { out_.push_back(v); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> 8 * i));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Bytes(const void* p, size_t n) {
        const size_t at = out_.size();
        out_.resize(at + n);
        if (n) memcpy(out_.data() + at, p, n);
    }

private:
    std::vector<uint8_t>& out_;
    size_t length_at_ = 0;
};

struct Store {
    uint32_t id = 0;
    uint32_t size[3] = {0, 0, 0};
    uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    // What a replay of the trace so far holds in this store.
    std::vector<uint8_t> shadow[3];
    ~Store() {
        for (uint8_t* p : plane) free(p);
    }
};

bool AllBlack(const Store& s) {
    for (int i = 0; i < 3; ++i)
        for (uint32_t at = 0; at < s.size[i]; ++at)
            if (s.plane[i][at] != kZrTraceBlack[i]) return false;
    return true;
}

bool SameAsShadow(const Store& s, const Store& of) {
    for (int i = 0; i < 3; ++i)
        if (s.size[i] != of.size[i] || memcmp(s.plane[i], of.shadow[i].data(), s.size[i]) != 0)
            return false;
    return true;
}

// The loop's frame stores, in planes of this recorder's own: black when
// made, as a replay makes them.
class Stores : public zrdec::FrameStoreHost {
public:
    explicit Stores(TraceWriter& w) : w_(w) {}
    void set_loop(const zrdec::DecodeLoop* loop) { loop_ = loop; }

    Answer Attach(const zrdec::PictureHeader&, void*& tag, FramePlanes& planes) override {
        if (!tag) {
            Store* s = Create();
            if (!s) return kLeaveOut;
            tag = s;
        }
        const Store* s = static_cast<Store*>(tag);
        planes = FramePlanes{s->plane[0], s->plane[1], s->plane[2]};
        return kHostPlanes;
    }
    void Detach(void*) override {}
    void Forget(void* tag) override {
        for (auto it = stores_.begin(); it != stores_.end(); ++it)
            if (it->get() == tag) {
                w_.Begin(kZrTraceStoreRelease);
                w_.U32((*it)->id);
                w_.End();
                stores_.erase(it);
                return;
            }
    }

    // Writes down what the loop wrote into any store since the trace last
    // described it.
    void Sync(RecordCounts& counts) {
        for (auto& s : stores_) {
            if (SameAsShadow(*s, *s)) continue;
            ++counts.patches;
            const Store* from = nullptr;
            for (auto& o : stores_)
                if (o != s && SameAsShadow(*s, *o)) from = o.get();
            if (AllBlack(*s)) {
                w_.Begin(kZrTraceStoreBlack);
                w_.U32(s->id);
                w_.End();
            } else if (from) {
                w_.Begin(kZrTraceStoreCopy);
                w_.U32(s->id);
                w_.U32(from->id);
                w_.End();
            } else {
                Patch(*s);
            }
            Remember(*s);
        }
    }

    // The store holding `p` in plane `index` and the offset there.
    const Store* Find(const uint8_t* p, int index, uint32_t& offset) const {
        for (auto& s : stores_)
            if (p >= s->plane[index] && p < s->plane[index] + s->size[index]) {
                offset = static_cast<uint32_t>(p - s->plane[index]);
                return s.get();
            }
        return nullptr;
    }

    void Remember(Store& s) {
        for (int i = 0; i < 3; ++i) memcpy(s.shadow[i].data(), s.plane[i], s.size[i]);
    }
    uint32_t created() const { return next_id_; }

private:
    Store* Create() {
        const zrdec::PlaneGeometry& g = loop_->geometry();
        auto s = std::make_unique<Store>();
        s->id = next_id_;
        const int32_t sizes[3] = {g.luma_size, g.chroma_size, g.chroma_size};
        for (int i = 0; i < 3; ++i) {
            s->size[i] = static_cast<uint32_t>(sizes[i]);
            s->plane[i] = static_cast<uint8_t*>(aligned_alloc(64, (s->size[i] + 63) & ~63u));
            if (!s->plane[i]) return nullptr;
            memset(s->plane[i], kZrTraceBlack[i], s->size[i]);
            s->shadow[i].assign(s->plane[i], s->plane[i] + s->size[i]);
        }
        ++next_id_;
        w_.Begin(kZrTraceStoreCreate);
        w_.U32(s->id);
        for (uint32_t size : s->size) w_.U32(size);
        w_.End();
        stores_.push_back(std::move(s));
        return stores_.back().get();
    }

    // The byte runs that differ from the shadow, runs less than a record's
    // overhead apart joined.
    void Patch(const Store& s) {
        constexpr uint32_t kJoin = 32;
        for (int i = 0; i < 3; ++i) {
            const uint8_t* now = s.plane[i];
            const uint8_t* was = s.shadow[i].data();
            uint32_t at = 0;
            while (at < s.size[i]) {
                if (now[at] == was[at]) {
                    ++at;
                    continue;
                }
                uint32_t end = at + 1, same = 0;
                for (uint32_t k = end; k < s.size[i] && same < kJoin; ++k) {
                    if (now[k] == was[k]) {
                        ++same;
                    } else {
                        same = 0;
                        end = k + 1;
                    }
                }
                w_.Begin(kZrTraceStorePatch);
                w_.U32(s.id);
                w_.U32(static_cast<uint32_t>(i));
                w_.U32(at);
                w_.U32(end - at);
                w_.Bytes(now + at, end - at);
                w_.End();
                at = end;
            }
        }
    }

    TraceWriter& w_;
    const zrdec::DecodeLoop* loop_ = nullptr;
    std::vector<std::unique_ptr<Store>> stores_;
    uint32_t next_id_ = 0;
};

uint64_t StoreHash(const Store& s) {
    uint64_t hash = kZrTraceHashStart;
    for (int i = 0; i < 3; ++i) hash = ZrTraceHash(hash, s.plane[i], s.size[i]);
    return hash;
}

// Stands between the loop and the real decoder and writes every call down.
class Proxy : public IZrMpegKernelDecoder {
public:
    Proxy(IZrMpegKernelDecoder* real, TraceWriter& w, Stores& stores, RecordCounts& counts)
        : real_(real), w_(w), stores_(stores), counts_(counts) {}
    const std::string& failure() const { return failure_; }

    void FinalRelease() override {}
    void SetSequence(const MpegSequenceInfo* seq, const MpegSequenceExtInfo* ext,
                     int32_t frame_store_flag) override {
        w_.Begin(kZrTraceSetSequence);
        w_.U8(seq ? 1 : 0);
        w_.U8(ext ? 1 : 0);
        w_.U8(0);
        w_.U8(0);
        w_.U32(static_cast<uint32_t>(frame_store_flag));
        if (seq) w_.Bytes(seq, sizeof *seq);
        if (ext) w_.Bytes(ext, sizeof *ext);
        w_.End();
        real_->SetSequence(seq, ext, frame_store_flag);
    }
    void GetPlaneSizes(int32_t* luma, int32_t* cb, int32_t* cr) override {
        int32_t got[3] = {0, 0, 0};
        real_->GetPlaneSizes(&got[0], &got[1], &got[2]);
        w_.Begin(kZrTracePlaneSizes);
        for (int32_t g : got) w_.U32(static_cast<uint32_t>(g));
        w_.End();
        if (luma) *luma = got[0];
        if (cb) *cb = got[1];
        if (cr) *cr = got[2];
    }
    int32_t DecodePicture(const uint8_t* data, uint32_t length, const FramePlanes* output,
                          const FramePlanes* forward, const FramePlanes* backward) override {
        stores_.Sync(counts_);
        const int32_t result = real_->DecodePicture(data, length, output, forward, backward);
        ++counts_.decodes;
        w_.Begin(kZrTraceDecode);
        w_.U32(length);
        for (const FramePlanes* planes : {output, forward, backward}) Planes(planes);
        w_.U32(static_cast<uint32_t>(result));
        w_.Bytes(data, length);
        w_.End();
        uint32_t offset = 0;
        const Store* out = output ? stores_.Find(output->y, 0, offset) : nullptr;
        if (!out) {
            Fail("a picture decoded into no frame store of the recorder's");
            return result;
        }
        w_.Begin(kZrTraceFrameHash);
        w_.U32(out->id);
        w_.U32(0);
        w_.U64(StoreHash(*out));
        w_.End();
        stores_.Remember(*const_cast<Store*>(out));
        for (uint32_t q = 0; q < kZrQueryCount; ++q) Query(q);
        return result;
    }
    int32_t GetChromaFormat() override { return Query(kZrQueryChromaFormat); }
    int32_t GetFieldOrder() override { return Query(kZrQueryFieldOrder); }
    int32_t IsWiderThan720() override { return Query(kZrQueryWiderThan720); }
    int32_t GetWidth() override { return Query(kZrQueryWidth); }
    int32_t GetHeight() override { return Query(kZrQueryHeight); }

private:
    void Fail(const std::string& what) {
        if (failure_.empty()) failure_ = what;
    }
    void Planes(const FramePlanes* planes) {
        w_.U8(planes ? 1 : 0);
        w_.U8(0);
        w_.U8(0);
        w_.U8(0);
        uint8_t* p[3] = {nullptr, nullptr, nullptr};
        if (planes) {
            p[0] = planes->y;
            p[1] = planes->cb;
            p[2] = planes->cr;
        }
        for (int i = 0; i < 3; ++i) {
            uint32_t offset = 0;
            const Store* s = p[i] ? stores_.Find(p[i], i, offset) : nullptr;
            if (p[i] && !s) Fail("a plane address outside every frame store");
            w_.U32(s ? s->id : kZrTraceNoStore);
            w_.U32(offset);
        }
    }
    int32_t Query(uint32_t which) {
        int32_t answer = 0;
        switch (which) {
        case kZrQueryChromaFormat: answer = real_->GetChromaFormat(); break;
        case kZrQueryFieldOrder: answer = real_->GetFieldOrder(); break;
        case kZrQueryWiderThan720: answer = real_->IsWiderThan720(); break;
        case kZrQueryWidth: answer = real_->GetWidth(); break;
        default: answer = real_->GetHeight(); break;
        }
        w_.Begin(kZrTraceQuery);
        w_.U32(which);
        w_.U32(static_cast<uint32_t>(answer));
        w_.End();
        return answer;
    }

    IZrMpegKernelDecoder* real_;
    TraceWriter& w_;
    Stores& stores_;
    RecordCounts& counts_;
    std::string failure_;
};

}  // namespace

zrdec::Status RecordTrace(IZrMpegKernelDecoder* decoder, const std::string& name,
                          std::vector<uint8_t> stream, std::vector<uint8_t>& trace,
                          RecordCounts* counts) {
    trace.clear();
    RecordCounts local;
    RecordCounts& c = counts ? *counts : local;
    c = RecordCounts{};
    TraceWriter w(trace);
    w.Header();
    zrdec::EsReader reader(name, std::move(stream));
    Stores stores(w);
    Proxy proxy(decoder, w, stores, c);
    {
        // zrdec's decoding loop with its defaults (concealment, marks),
        // every copy made on this thread.
        zrdec::DecodeLoop loop(&proxy, [](const zrdec::DisplayFrame&) { return true; });
        stores.set_loop(&loop);
        loop.set_store_host(&stores);
        loop.set_copy_helpers(0);
        zrdec::EsUnit unit;
        int got = 0;
        while (!loop.stopped() && (got = reader.Next(unit)) == 1) {
            if (unit.kind == zrdec::EsUnit::kSequence) {
                ZRDEC_RETURN_IF_ERROR(loop.Sequence(unit));
                continue;
            }
            loop.Picture(unit, true);
        }
        ZRDEC_RETURN_IF_ERROR(loop.error());
        if (!loop.stopped() && got < 0) return reader.error();
        loop.Finish();
    }
    c.stores = stores.created();
    if (!proxy.failure().empty()) return zrdec::Status::Error(proxy.failure());
    w.Begin(kZrTraceEnd);
    w.End();
    return {};
}

}  // namespace zrtrace
