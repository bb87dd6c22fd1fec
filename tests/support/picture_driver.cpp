// SPDX-License-Identifier: BSD-2-Clause
#include "support/picture_driver.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "host/decode/decode_loop.h"
#include "module/kernel_decoder.h"
#include "picture/mpeg_decoder.h"
#include "support/es_splitter.h"

namespace zrtest {

// --- GuardedBuffer ---------------------------------------------------------

GuardedBuffer::GuardedBuffer(size_t size, GuardSide side) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page + (size == 0 ? page : 0);
    mapping_size_ = body + 2 * page;
    void* m =
        mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        mapping_size_ = 0;
        return;
    }
    mapping_ = static_cast<uint8_t*>(m);
    mprotect(mapping_, page, PROT_NONE);
    mprotect(mapping_ + page + body, page, PROT_NONE);
    // kEnd: the region's last byte is the last accessible one (plane sizes
    // are multiples of 16, so planes placed this way start 16-byte aligned).
    // kStart: the region's first byte is the first accessible one.
    data_ = side == GuardSide::kStart ? mapping_ + page : mapping_ + page + body - size;
    size_ = size;
}

GuardedBuffer::~GuardedBuffer() { Free(); }

GuardedBuffer::GuardedBuffer(GuardedBuffer&& other) noexcept { *this = std::move(other); }

GuardedBuffer& GuardedBuffer::operator=(GuardedBuffer&& other) noexcept {
    if (this != &other) {
        Free();
        mapping_ = other.mapping_;
        mapping_size_ = other.mapping_size_;
        data_ = other.data_;
        size_ = other.size_;
        other.mapping_ = nullptr;
        other.mapping_size_ = 0;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void GuardedBuffer::Free() {
    if (mapping_) munmap(mapping_, mapping_size_);
    mapping_ = nullptr;
    data_ = nullptr;
}

IZrMpegKernelDecoder* CreateDecoder() {
    auto* decoder = new (std::nothrow) CZrMpegKernelDecoder;
    if (decoder && !decoder->mpeg_decoder) {
        decoder->Release();
        return nullptr;
    }
    return decoder;
}

// --- Picture driver ----------------------------------------------------------

namespace {

constexpr int64_t kNothing = -1;
constexpr int64_t kDamaged = -2;

uint64_t Fnv1a(uint64_t hash, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

// A frame store's planes, each of exactly the reported size in its own heap
// block or guarded mapping (zrdec's loop keeps the three in one block), and
// what the damage tracking knows of the pictures in it.
struct Store {
    std::vector<uint8_t> heap[3];
    GuardedBuffer guarded[3];
    FramePlanes planes{};
    int64_t key = kNothing;  // clean offset of its (first) picture, or kDamaged
    int64_t second_key = kNothing;
};

// The loop's frame stores in this driver's planes: made black the first time
// a store is used, then kept, as the loop keeps its own memory.
class StorePlanes : public zrdec::FrameStoreHost {
public:
    explicit StorePlanes(const DriveOptions& options) : options_(options) {}
    // The loop whose geometry the planes take; it must go before this.
    void set_loop(const zrdec::DecodeLoop* loop) { loop_ = loop; }

    Answer Attach(const zrdec::PictureHeader&, void*& tag, FramePlanes& planes) override {
        if (!tag) {
            std::unique_ptr<Store> store = NewStore();
            if (!store) return kLeaveOut;
            by_luma_[store->planes.y] = store.get();
            tag = store.get();
            stores_.push_back(std::move(store));
        }
        Store* store = static_cast<Store*>(tag);
        store->key = store->second_key = kNothing;
        planes = store->planes;
        return kHostPlanes;
    }
    void Detach(void*) override {}
    void Forget(void* tag) override {
        for (auto it = stores_.begin(); it != stores_.end(); ++it)
            if (it->get() == tag) {
                by_luma_.erase((*it)->planes.y);
                stores_.erase(it);
                return;
            }
    }
    // The store whose planes these are, null for none.
    Store* Find(const FramePlanes* planes) const {
        if (!planes) return nullptr;
        auto it = by_luma_.find(planes->y);
        return it == by_luma_.end() ? nullptr : it->second;
    }

private:
    std::unique_ptr<Store> NewStore() const {
        const zrdec::PlaneGeometry& g = loop_->geometry();
        const size_t size[3] = {size_t(g.luma_size), size_t(g.chroma_size), size_t(g.chroma_size)};
        const uint8_t black[3] = {16, 128, 128};
        auto store = std::make_unique<Store>();
        uint8_t* p[3];
        for (int i = 0; i < 3; ++i) {
            if (options_.guard_pages) {
                store->guarded[i] = GuardedBuffer(size[i], options_.guard_side);
                p[i] = store->guarded[i].data();
                if (!p[i]) return nullptr;
            } else {
                // 16 spare bytes to align the start; the plane is used from there.
                store->heap[i].resize(size[i] + 16);
                const uintptr_t a = reinterpret_cast<uintptr_t>(store->heap[i].data());
                p[i] = store->heap[i].data() + ((16 - (a & 15)) & 15);
            }
            memset(p[i], black[i], size[i]);
        }
        store->planes = FramePlanes{p[0], p[1], p[2]};
        return store;
    }

    const zrdec::DecodeLoop* loop_ = nullptr;
    const DriveOptions& options_;
    std::vector<std::unique_ptr<Store>> stores_;
    std::map<const uint8_t*, Store*> by_luma_;
};

// Luma rows of the coded frame, mb_height macroblock rows (ISO/IEC 13818-2
// 6.3.3); the plane rows below them are padding that no picture of the
// stream defines. zrdec's loop does not clear a frame store it reuses, so a
// damaged slice below the picture (which the decoder writes, the plane
// having room) leaves bytes there that a later picture in the store finds.
int CodedRows(const EsItem& sequence, int height) {
    const bool progressive = !sequence.has_extension || sequence.extension.progressive_sequence;
    return progressive ? (height + 15) / 16 * 16 : (height + 31) / 32 * 32;
}

// Rows of the coded frame (structure 3) or of one of its fields written by
// a picture.
uint64_t Checksum(const FramePlanes& frame, const zrdec::PlaneGeometry& g, int coded_rows,
                  int structure) {
    uint64_t hash = 0xCBF29CE484222325ull;
    const uint8_t* planes[3] = {frame.y, frame.cb, frame.cr};
    for (int i = 0; i < 3; ++i) {
        const int32_t pitch = i == 0 ? g.coded_width : g.chroma_width;
        const int32_t plane_rows = i == 0 ? g.coded_height : g.chroma_height;
        const int64_t picture_rows =
            i == 0 ? coded_rows : int64_t{coded_rows} * g.chroma_height / g.coded_height;
        const int32_t rows = static_cast<int32_t>(std::min<int64_t>(plane_rows, picture_rows));
        const int first = structure == 2 ? 1 : 0;
        const int step = structure == 1 || structure == 2 ? 2 : 1;
        for (int r = first; r < rows; r += step)
            hash =
                Fnv1a(hash, planes[i] + static_cast<size_t>(r) * pitch, static_cast<size_t>(pitch));
    }
    return hash;
}

int PictureCodingType(const uint8_t* p, size_t n) { return n > 5 ? (p[5] >> 3) & 7 : 0; }

// picture_structure as the decoder itself reads it, so that a bottom field's
// planes are addressed the way the decoder expects even when damage makes
// the header ambiguous. 3 for MPEG-1.
int PictureStructure(IZrMpegKernelDecoder* decoder, const uint8_t* p, size_t n) {
    auto* kernel = dynamic_cast<CZrMpegKernelDecoder*>(decoder);
    if (!kernel || !kernel->mpeg_decoder) return 3;
    kernel->ParsePictureHeader(p, static_cast<uint32_t>(n));
    if (kernel->mpeg_decoder->is_mpeg2 != 1) return 3;
    return kernel->picture_coding_ext_info.picture_structure;
}

bool HasQuantMatrixExtension(const uint8_t* p, size_t n) {
    for (size_t at = NextStartCodeOffset(p, n, 4); at + 5 <= n;
         at = NextStartCodeOffset(p, n, at + 4))
        if (p[at + 3] == 0xB5 && (p[at + 4] >> 4) == 3) return true;
    return false;
}

// Offsets of the sequence headers in the order the splitter reports them.
std::vector<size_t> SequenceOffsets(const uint8_t* data, size_t size) {
    std::vector<size_t> offsets;
    for (size_t pos = NextStartCodeOffset(data, size, 0); pos + 4 <= size;
         pos = NextStartCodeOffset(data, size, pos + 4))
        if (data[pos + 3] == 0xB3) offsets.push_back(pos);
    return offsets;
}

int64_t KeyOf(const Store* s) { return s ? s->key : kNothing; }

// The clean stream's record of the same bytes.
const PictureRecord* FindTwin(const std::vector<PictureRecord>& clean, const PictureRecord& r) {
    auto it = std::lower_bound(clean.begin(), clean.end(), r.source,
                               [](const PictureRecord& c, int64_t source) {
                                   return static_cast<int64_t>(c.offset) < source;
                               });
    if (it == clean.end() || static_cast<int64_t>(it->offset) != r.source || it->length != r.length)
        return nullptr;
    return &*it;
}

}  // namespace

std::vector<PictureRecord> DrivePictures(IZrMpegKernelDecoder* decoder,
                                         const std::vector<uint8_t>& stream,
                                         const DriveOptions& options) {
    std::vector<PictureRecord> records;
    const uint8_t* data = stream.data();
    const std::vector<EsItem> items = SplitElementaryStream(data, stream.size());
    const std::vector<size_t> sequence_offsets = SequenceOffsets(data, stream.size());
    auto clean_offset = [&](size_t offset, size_t length) -> int64_t {
        if (!options.clean_map) return static_cast<int64_t>(offset);
        return options.clean_map(offset, length);
    };

    // zrdec's decoding loop keeps the frame stores, the references and the
    // field pairs; frames leave it in display order unseen here. Every B
    // picture is decoded, with the forward reference missing where the loop
    // holds none, and the concealment copies are made on this thread.
    StorePlanes planes(options);
    zrdec::DecodeLoop loop(decoder, [](const zrdec::DisplayFrame&) { return true; });
    planes.set_loop(&loop);
    loop.set_store_host(&planes);
    loop.set_keep_broken_b(true);
    loop.set_copy_helpers(0);
    loop.set_max_frame_store_bytes(options.max_frame_store_bytes);

    int64_t sequence_key = kNothing;
    bool matrix_damaged = false;
    bool parity_damaged = false;
    size_t sequence_index = 0;
    int coded_rows = 0;                // of the sequence in use
    PictureRecord* current = nullptr;  // the record of the picture being handed over

    // Everything the damage tracking needs is known once the picture has
    // gone to the decoder: its references, whether it completed a pair.
    loop.set_picture_hook([&](const zrdec::DecodedPicture& decoded) {
        PictureRecord& rec = *current;
        Store* store = static_cast<Store*>(decoded.tag);
        const Store* forward = planes.Find(decoded.forward);
        const Store* backward = planes.Find(decoded.backward);
        if (decoded.second_field) rec.same_frame_key = store->key;
        if (rec.picture_coding_type == 2 || rec.picture_coding_type == 3)
            rec.forward_key = KeyOf(forward);
        if (rec.picture_coding_type == 3) rec.backward_key = KeyOf(backward);
        rec.state_damaged = matrix_damaged || parity_damaged;
        rec.tainted = rec.source < 0 || rec.state_damaged || rec.sequence_key < 0 ||
                      rec.forward_key == kDamaged || rec.backward_key == kDamaged ||
                      rec.same_frame_key == kDamaged;
        if (!rec.tainted && options.clean_records) {
            const PictureRecord* twin = FindTwin(*options.clean_records, rec);
            rec.tainted = !twin || twin->tainted || twin->forward_key != rec.forward_key ||
                          twin->backward_key != rec.backward_key ||
                          twin->same_frame_key != rec.same_frame_key ||
                          twin->sequence_key != rec.sequence_key ||
                          twin->picture_structure != rec.picture_structure;
        }
        const int64_t own = rec.tainted ? kDamaged : rec.source;
        if (decoded.second_field)
            store->second_key = own;
        else
            store->key = own;
        // A pair is damaged when either field is.
        if (decoded.second_field && own == kDamaged) store->key = kDamaged;
        if (options.trace)
            fprintf(stderr, "  decoded%s%s%s, result %d\n", decoded.forward ? ", forward" : "",
                    decoded.backward ? ", backward" : "",
                    decoded.second_field ? ", second field" : "", decoded.result);
        rec.result = decoded.result;
        rec.decoded = true;
        rec.checksum = Checksum(decoded.frame, loop.geometry(), coded_rows, rec.picture_structure);
        // The decoder pairs fields on its own; after a damaged picture its
        // idea of which field comes second is not known until a frame.
        if (rec.source < 0)
            parity_damaged = true;
        else if (rec.picture_structure == 3)
            parity_damaged = false;
    });

    for (size_t i = 0; i < items.size() && records.size() < options.max_pictures; ++i) {
        const EsItem& item = items[i];
        if (item.is_sequence) {
            const size_t at = sequence_index < sequence_offsets.size()
                                  ? sequence_offsets[sequence_index]
                                  : stream.size();
            ++sequence_index;
            size_t end = stream.size();
            if (i + 1 < items.size() && !items[i + 1].is_sequence)
                end = items[i + 1].offset;
            else if (sequence_index < sequence_offsets.size())
                end = sequence_offsets[sequence_index];
            const int64_t key = clean_offset(at, end > at ? end - at : 0);
            if (options.trace) {
                const MpegSequenceInfo& q = item.sequence;
                const MpegSequenceExtInfo& e = item.extension;
                fprintf(stderr, "sequence at %zu: %ux%u", at, q.horizontal_size_value,
                        q.vertical_size_value);
                if (item.has_extension)
                    fprintf(stderr, " ext %u/%u chroma %u progressive %u",
                            e.horizontal_size_extension, e.vertical_size_extension, e.chroma_format,
                            e.progressive_sequence);
                fprintf(stderr, "\n");
            }
            zrdec::EsUnit unit;
            unit.kind = zrdec::EsUnit::kSequence;
            unit.offset = at;
            unit.sequence.info = item.sequence;
            unit.sequence.has_extension = item.has_extension;
            unit.sequence.ext = item.extension;
            // A sequence the loop refuses skips its pictures (they are
            // recorded as not decoded); one before any it could use too.
            if (loop.Sequence(unit).ok()) coded_rows = CodedRows(item, loop.geometry().height);
            sequence_key = key < 0 ? kDamaged : key;
            matrix_damaged = false;
            continue;
        }

        PictureRecord rec;
        rec.offset = item.offset;
        rec.length = item.length;
        rec.source = clean_offset(item.offset, item.length);
        rec.sequence_key = sequence_key;
        const uint8_t* bytes = data + item.offset;
        rec.picture_coding_type = PictureCodingType(bytes, item.length);
        rec.picture_structure = PictureStructure(decoder, bytes, item.length);
        if (rec.source < 0 && HasQuantMatrixExtension(bytes, item.length)) matrix_damaged = true;

        GuardedBuffer guarded_bytes;
        zrdec::EsUnit unit;
        unit.kind = zrdec::EsUnit::kPicture;
        unit.offset = item.offset;
        unit.data = bytes;
        unit.length = item.length;
        // The loop's bookkeeping needs the type and the structure only; the
        // raw type (0 and 5 to 7 included) is what the decoder sees.
        unit.picture.picture_coding_type = static_cast<uint8_t>(rec.picture_coding_type);
        unit.picture.picture_structure = static_cast<uint8_t>(rec.picture_structure);
        if (options.guard_pages) {
            guarded_bytes = GuardedBuffer(item.length, options.guard_side);
            memcpy(guarded_bytes.data(), bytes, item.length);
            unit.data = guarded_bytes.data();
        }
        if (options.trace)
            fprintf(stderr, "picture at %zu, %zu bytes, type %d, structure %d\n", item.offset,
                    item.length, rec.picture_coding_type, rec.picture_structure);
        current = &rec;
        loop.Picture(unit, true);
        current = nullptr;
        if (loop.stopped()) break;
        records.push_back(rec);
    }
    loop.Drop();
    return records;
}

std::vector<size_t> UnexpectedDifferences(const std::vector<PictureRecord>& clean,
                                          const std::vector<PictureRecord>& damaged) {
    std::vector<size_t> differences;
    for (size_t i = 0; i < damaged.size(); ++i) {
        const PictureRecord& d = damaged[i];
        if (!d.decoded || d.tainted) continue;
        const PictureRecord* twin = FindTwin(clean, d);
        if (twin && twin->decoded && !twin->tainted && twin->checksum != d.checksum)
            differences.push_back(i);
    }
    return differences;
}

}  // namespace zrtest
