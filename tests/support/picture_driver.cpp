#include "support/picture_driver.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "module/kernel_decoder.h"
#include "picture/mpeg_decoder.h"
#include "support/es_splitter.h"

namespace zrtest {

// --- GuardedBuffer ---------------------------------------------------------

GuardedBuffer::GuardedBuffer(size_t size, GuardSide side) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page + (size == 0 ? page : 0);
    mapping_size_ = body + 2 * page;
    void* m = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

// A frame store: three planes of exactly the reported sizes, each in its own
// heap block or guarded mapping.
struct Store {
    std::vector<uint8_t> heap[3];
    GuardedBuffer guarded[3];
    FramePlanes planes{};
    int64_t key = kNothing;   // clean offset of its (first) picture, or kDamaged
    int64_t second_key = kNothing;
};

struct Geometry {
    int32_t size[3] = {};
    int32_t pitch[2] = {};  // luma, chroma
};

bool ReadGeometry(IZrMpegKernelDecoder* decoder, int64_t max_luma, Geometry* g) {
    decoder->GetPlaneSizes(&g->size[0], &g->size[1], &g->size[2]);
    const int32_t width = decoder->GetWidth();
    if (g->size[0] <= 0 || g->size[1] <= 0 || g->size[2] != g->size[1] || width <= 0 ||
        g->size[0] > max_luma)
        return false;
    g->pitch[0] = (width + 15) / 16 * 16;
    g->pitch[1] = decoder->GetChromaFormat() == 0 ? g->pitch[0] : g->pitch[0] / 2;
    return g->size[0] % g->pitch[0] == 0 && g->size[1] % g->pitch[1] == 0;
}

std::unique_ptr<Store> NewStore(const Geometry& g, bool guard, GuardSide side) {
    auto store = std::make_unique<Store>();
    uint8_t* p[3];
    for (int i = 0; i < 3; ++i) {
        const size_t n = static_cast<size_t>(g.size[i]);
        if (guard) {
            store->guarded[i] = GuardedBuffer(n, side);
            p[i] = store->guarded[i].data();
            if (!p[i]) return nullptr;
        } else {
            // 16 spare bytes to align the start; the plane is used from there.
            store->heap[i].resize(n + 16);
            const uintptr_t a = reinterpret_cast<uintptr_t>(store->heap[i].data());
            p[i] = store->heap[i].data() + ((16 - (a & 15)) & 15);
        }
    }
    store->planes = FramePlanes{p[0], p[1], p[2]};
    return store;
}

void Blacken(Store* s, const Geometry& g) {
    memset(s->planes.y, 16, static_cast<size_t>(g.size[0]));
    memset(s->planes.cb, 128, static_cast<size_t>(g.size[1]));
    memset(s->planes.cr, 128, static_cast<size_t>(g.size[2]));
}

// Rows of the frame (structure 3) or of one field written by a picture.
uint64_t Checksum(const Store& s, const Geometry& g, int structure) {
    uint64_t hash = 0xCBF29CE484222325ull;
    const uint8_t* planes[3] = {s.planes.y, s.planes.cb, s.planes.cr};
    for (int i = 0; i < 3; ++i) {
        const int32_t pitch = g.pitch[i == 0 ? 0 : 1];
        const int32_t rows = g.size[i] / pitch;
        const int first = structure == 2 ? 1 : 0;
        const int step = structure == 1 || structure == 2 ? 2 : 1;
        for (int r = first; r < rows; r += step)
            hash = Fnv1a(hash, planes[i] + static_cast<size_t>(r) * pitch,
                         static_cast<size_t>(pitch));
    }
    return hash;
}

int PictureCodingType(const uint8_t* p, size_t n) {
    return n > 5 ? (p[5] >> 3) & 7 : 0;
}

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
    if (it == clean.end() || static_cast<int64_t>(it->offset) != r.source ||
        it->length != r.length)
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

    Geometry g;
    bool usable = false;
    std::vector<std::unique_ptr<Store>> stores;
    Store* older = nullptr;
    Store* newer = nullptr;
    Store* open_field = nullptr;
    int open_structure = 0;
    bool open_is_b = false;
    int64_t sequence_key = kNothing;
    bool matrix_damaged = false;
    bool parity_damaged = false;
    size_t sequence_index = 0;

    auto acquire = [&]() -> Store* {
        for (auto& s : stores)
            if (s.get() != older && s.get() != newer && s.get() != open_field) return s.get();
        auto s = NewStore(g, options.guard_pages, options.guard_side);
        if (!s) return nullptr;
        stores.push_back(std::move(s));
        return stores.back().get();
    };

    for (size_t i = 0; i < items.size() && records.size() < options.max_pictures; ++i) {
        const EsItem& item = items[i];
        if (item.is_sequence) {
            const size_t at = sequence_index < sequence_offsets.size()
                                  ? sequence_offsets[sequence_index]
                                  : stream.size();
            ++sequence_index;
            size_t end = stream.size();
            if (i + 1 < items.size() && !items[i + 1].is_sequence) end = items[i + 1].offset;
            else if (sequence_index < sequence_offsets.size())
                end = sequence_offsets[sequence_index];
            const int64_t key = clean_offset(at, end > at ? end - at : 0);
            decoder->SetSequence(&item.sequence, item.has_extension ? &item.extension : nullptr,
                                 0);
            if (options.trace) {
                const MpegSequenceInfo& q = item.sequence;
                const MpegSequenceExtInfo& e = item.extension;
                fprintf(stderr, "sequence at %zu: %ux%u", at, q.horizontal_size_value,
                        q.vertical_size_value);
                if (item.has_extension)
                    fprintf(stderr, " ext %u/%u chroma %u progressive %u", e.horizontal_size_extension,
                            e.vertical_size_extension, e.chroma_format, e.progressive_sequence);
                fprintf(stderr, "\n");
            }
            Geometry next;
            const bool next_usable = ReadGeometry(decoder, options.max_luma_size, &next);
            if (!next_usable || !usable || memcmp(&next, &g, sizeof(g)) != 0) {
                older = newer = open_field = nullptr;
                stores.clear();
            }
            g = next;
            usable = next_usable;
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
        const int structure = rec.picture_structure;
        const bool damaged = rec.source < 0;
        if (damaged && HasQuantMatrixExtension(bytes, item.length)) matrix_damaged = true;
        if (!usable) {
            records.push_back(rec);
            continue;
        }

        // References as a host keeps them: I, P and D pictures become the
        // newer reference, B pictures predict from both and are not kept.
        const bool is_b = rec.picture_coding_type == 3;
        Store* forward = nullptr;
        Store* backward = nullptr;
        Store* store = nullptr;
        const bool second = open_field && structure != 3 && structure != open_structure &&
                            is_b == open_is_b;
        if (second) {
            store = open_field;
            open_field = nullptr;
            if (is_b) {
                forward = older;
                backward = newer;
            } else if (rec.picture_coding_type == 2) {
                forward = older;
            }
            rec.same_frame_key = store->key;
        } else {
            open_field = nullptr;
            store = acquire();
            if (!store) break;
            Blacken(store, g);
            store->key = kNothing;
            store->second_key = kNothing;
            if (is_b) {
                forward = older;
                backward = newer;
            } else {
                if (rec.picture_coding_type == 2) forward = newer;
                older = newer;
                newer = store;
            }
            if (structure != 3) {
                open_field = store;
                open_structure = structure;
                open_is_b = is_b;
            }
        }
        if (rec.picture_coding_type == 2 || rec.picture_coding_type == 3) rec.forward_key = KeyOf(forward);
        if (rec.picture_coding_type == 3) rec.backward_key = KeyOf(backward);
        rec.state_damaged = matrix_damaged || parity_damaged;
        rec.tainted = damaged || rec.state_damaged || rec.sequence_key < 0 ||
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
        if (second) store->second_key = own;
        else store->key = own;
        // A pair is damaged when either field is.
        if (second && own == kDamaged) store->key = kDamaged;

        FramePlanes output = store->planes;
        if (structure == 2) {
            output.y += g.pitch[0];
            output.cb += g.pitch[1];
            output.cr += g.pitch[1];
        }
        GuardedBuffer guarded_bytes;
        const uint8_t* picture = bytes;
        if (options.guard_pages) {
            guarded_bytes = GuardedBuffer(item.length, options.guard_side);
            memcpy(guarded_bytes.data(), bytes, item.length);
            picture = guarded_bytes.data();
        }
        if (options.trace)
            fprintf(stderr, "picture at %zu, %zu bytes, type %d, structure %d%s%s\n", item.offset,
                    item.length, rec.picture_coding_type, structure, forward ? ", forward" : "",
                    backward ? ", backward" : "");
        rec.result = decoder->DecodePicture(picture, static_cast<uint32_t>(item.length), &output,
                                            forward ? &forward->planes : nullptr,
                                            backward ? &backward->planes : nullptr);
        rec.decoded = true;
        rec.checksum = Checksum(*store, g, structure);
        // The decoder pairs fields on its own; after a damaged picture its
        // idea of which field comes second is not known until a frame.
        if (damaged) parity_damaged = true;
        else if (structure == 3) parity_damaged = false;
        records.push_back(rec);
    }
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
