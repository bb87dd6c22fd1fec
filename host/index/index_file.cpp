// SPDX-License-Identifier: BSD-2-Clause
#include "host/index/index_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace zrdec {

namespace {

// clang-format off
constexpr uint8_t  kMagic[8] = {'Z', 'R', 'I', 'N', 'D', 'E', 'X', 0x1A};
constexpr uint32_t kVersion = 2;
constexpr size_t   kHeaderBytes = 96;
constexpr size_t   kSequenceBytes = 32;
constexpr size_t   kPictureBytes = 48;
constexpr size_t   kFrameBytes = 16;
constexpr size_t   kTrailerBytes = 8;  // FNV-1a of every byte before it
// No stream has this many pictures: a count above it is damage.
constexpr uint32_t kMaxCount = 1u << 28;
// clang-format on

class Writer {
public:
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) {
        for (int i = 0; i < 2; ++i)
            U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i)
            U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void F64(double v) {
        uint64_t bits;
        memcpy(&bits, &v, sizeof bits);
        U64(bits);
    }
    std::vector<uint8_t> bytes;
};

// Reads within [p, end); every read is checked by the caller's size check
// before the first (the sizes are fixed by the counts).
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Has(size_t k) const { return k <= n_ - at_; }
    uint8_t U8() { return p_[at_++]; }
    uint16_t U16() {
        uint16_t v = 0;
        for (int i = 0; i < 2; ++i)
            v = static_cast<uint16_t>(v | uint16_t(U8()) << (8 * i));
        return v;
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(U8()) << (8 * i);
        return v;
    }
    uint64_t U64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t(U8()) << (8 * i);
        return v;
    }
    double F64() {
        const uint64_t bits = U64();
        double v;
        memcpy(&v, &bits, sizeof v);
        return v;
    }
    void Skip(size_t k) { at_ += k; }
    size_t at() const { return at_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

void PutFrames(Writer& w, const std::vector<IndexFrame>& frames) {
    for (const IndexFrame& f : frames) {
        w.U32(f.picture);
        w.U32(f.second_picture);
        w.U32(f.needs_from);
        w.U8(f.first_field);
        w.U8(f.starts_coded_frame);
        w.U16(0);
    }
}

void GetFrames(Reader& r, uint32_t count, std::vector<IndexFrame>& frames) {
    frames.resize(count);
    for (IndexFrame& f : frames) {
        f.picture = r.U32();
        f.second_picture = r.U32();
        f.needs_from = r.U32();
        f.first_field = r.U8();
        f.starts_coded_frame = r.U8();
        r.Skip(2);
    }
}

std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }

}  // namespace

uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t hash) {
    for (size_t i = 0; i < n; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

Status IdentifyInput(const std::string& path, int32_t stream, InputIdentity& identity) {
    identity = InputIdentity{};
    identity.stream = stream;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Status::Error(Errno(path));
    struct stat info;
    Status status;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        status = Status::Error(path + ": an index is made for a regular file only");
    } else {
        identity.size = static_cast<uint64_t>(info.st_size);
        identity.modified_ns =
            int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
        // The first MiB, then the last (the same bytes again for a small file).
        std::vector<uint8_t> chunk(static_cast<size_t>(std::min(identity.size, kHashedBytes)));
        const uint64_t starts[2] = {0, identity.size - chunk.size()};
        uint64_t hash = kFnvOffset;
        for (uint64_t start : starts) {
            size_t got = 0;
            while (got < chunk.size()) {
                const ssize_t k = pread(fd, chunk.data() + got, chunk.size() - got,
                                        static_cast<off_t>(start + got));
                if (k <= 0)
                    break;
                got += static_cast<size_t>(k);
            }
            if (got != chunk.size()) {
                status = Status::Error(path + ": cannot read the file to identify it");
                break;
            }
            hash = Fnv1a(chunk.data(), chunk.size(), hash);
        }
        identity.hash = hash;
    }
    close(fd);
    return status;
}

std::vector<uint8_t> EncodeIndex(const FrameIndex& index, const InputIdentity& identity) {
    Writer w;
    for (uint8_t m : kMagic)
        w.U8(m);
    w.U32(kVersion);
    w.U32(static_cast<uint32_t>(kHeaderBytes));
    w.U64(identity.size);
    w.U64(static_cast<uint64_t>(identity.modified_ns));
    w.U64(identity.hash);
    w.U32(static_cast<uint32_t>(identity.stream));
    w.U32(index.keep_broken_b ? 1 : 0);
    w.U32(index.film_num);
    w.U32(index.film_den);
    w.U32(static_cast<uint32_t>(index.sequences.size()));
    w.U32(static_cast<uint32_t>(index.pictures.size()));
    w.U32(static_cast<uint32_t>(index.display.size()));
    w.U32(static_cast<uint32_t>(index.coded.size()));
    w.U32(static_cast<uint32_t>(kSequenceBytes));
    w.U32(static_cast<uint32_t>(kPictureBytes));
    w.U32(static_cast<uint32_t>(kFrameBytes));
    while (w.bytes.size() < kHeaderBytes)
        w.U8(0);
    for (const IndexSequence& s : index.sequences) {
        w.U64(s.offset);
        w.U32(s.first_picture);
        w.U16(s.width);
        w.U16(s.height);
        w.U8(s.chroma_format);
        w.U8(s.mpeg2);
        w.U8(s.progressive_sequence);
        w.U8(0);
        w.U32(s.rate_num);
        w.U32(s.rate_den);
        w.U32(s.header_bytes);
    }
    for (const IndexPicture& p : index.pictures) {
        w.U64(p.offset);
        w.U64(p.unit_begin);
        w.F64(p.seconds);
        w.U32(p.sequence);
        w.U16(p.temporal_reference);
        w.U8(p.picture_coding_type);
        w.U8(p.picture_structure);
        w.U16(p.flags);
        w.U8(p.hours);
        w.U8(p.minutes);
        w.U8(p.seconds_tc);
        w.U8(p.pictures);
        w.U16(0);
        w.U64(p.packet);
    }
    PutFrames(w, index.display);
    PutFrames(w, index.coded);
    w.U64(Fnv1a(w.bytes.data(), w.bytes.size()));
    return std::move(w.bytes);
}

Status DecodeIndex(const uint8_t* p, size_t n, const InputIdentity& identity, FrameIndex& index) {
    index = FrameIndex{};
    Reader r(p, n);
    if (!r.Has(kHeaderBytes + kTrailerBytes) || memcmp(p, kMagic, sizeof kMagic) != 0)
        return Status::Error("not a frame index");
    r.Skip(sizeof kMagic);
    const uint32_t version = r.U32();
    if (version != kVersion)
        return Status::Error("index version " + std::to_string(version) + ", this program reads " +
                             std::to_string(kVersion));
    const uint32_t header = r.U32();
    InputIdentity made;
    made.size = r.U64();
    made.modified_ns = static_cast<int64_t>(r.U64());
    made.hash = r.U64();
    made.stream = static_cast<int32_t>(r.U32());
    const uint32_t flags = r.U32();
    index.film_num = r.U32();
    index.film_den = r.U32();
    const uint32_t counts[4] = {r.U32(), r.U32(), r.U32(), r.U32()};
    const uint32_t sizes[3] = {r.U32(), r.U32(), r.U32()};
    if (header != kHeaderBytes || sizes[0] != kSequenceBytes || sizes[1] != kPictureBytes ||
        sizes[2] != kFrameBytes || flags > 1)
        return Status::Error("the index header is damaged");
    for (uint32_t c : counts)
        if (c > kMaxCount)
            return Status::Error("the index header is damaged");
    const uint64_t expected = kHeaderBytes + uint64_t{counts[0]} * kSequenceBytes +
                              uint64_t{counts[1]} * kPictureBytes +
                              (uint64_t{counts[2]} + counts[3]) * kFrameBytes + kTrailerBytes;
    if (expected != n)
        return Status::Error("the index is " + std::to_string(n) + " bytes, its header says " +
                             std::to_string(expected) + " (cut short or damaged)");
    uint64_t sum = 0;
    for (int i = 0; i < 8; ++i)
        sum |= uint64_t(p[n - kTrailerBytes + i]) << (8 * i);
    if (sum != Fnv1a(p, n - kTrailerBytes))
        return Status::Error("the index is damaged (its checksum does not match)");
    // Whole and undamaged: is it this input's?
    if (made.size != identity.size || made.hash != identity.hash)
        return Status::Error("the index is of another file, or of this one before it changed");
    if (made.modified_ns != identity.modified_ns)
        return Status::Error("the input was modified after the index was made");
    if (made.stream != identity.stream)
        return Status::Error("the index is of another stream of the container");
    index.keep_broken_b = flags & 1;
    r.Skip(kHeaderBytes - r.at());
    index.sequences.resize(counts[0]);
    for (IndexSequence& s : index.sequences) {
        s.offset = r.U64();
        s.first_picture = r.U32();
        s.width = r.U16();
        s.height = r.U16();
        s.chroma_format = r.U8();
        s.mpeg2 = r.U8();
        s.progressive_sequence = r.U8();
        r.Skip(1);
        s.rate_num = r.U32();
        s.rate_den = r.U32();
        s.header_bytes = r.U32();
    }
    index.pictures.resize(counts[1]);
    for (IndexPicture& q : index.pictures) {
        q.offset = r.U64();
        q.unit_begin = r.U64();
        q.seconds = r.F64();
        q.sequence = r.U32();
        q.temporal_reference = r.U16();
        q.picture_coding_type = r.U8();
        q.picture_structure = r.U8();
        q.flags = r.U16();
        q.hours = r.U8();
        q.minutes = r.U8();
        q.seconds_tc = r.U8();
        q.pictures = r.U8();
        r.Skip(2);
        q.packet = r.U64();
    }
    GetFrames(r, counts[2], index.display);
    GetFrames(r, counts[3], index.coded);
    const Status checked = index.Check();
    if (!checked.ok()) {
        index = FrameIndex{};
        return checked.Within("the index is damaged");
    }
    return {};
}

Status WriteIndexFile(const std::string& path, const FrameIndex& index,
                      const InputIdentity& identity) {
    const std::vector<uint8_t> bytes = EncodeIndex(index, identity);
    const std::string temporary = path + ".part";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f)
        return Status::Error(Errno(temporary));
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0 || !written) {
        remove(temporary.c_str());
        return Status::Error(temporary + ": write failed");
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const Status status = Status::Error(Errno(path));
        remove(temporary.c_str());
        return status;
    }
    return {};
}

Status ReadIndexFile(const std::string& path, const InputIdentity& identity, FrameIndex& index) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return Status::Error(Errno(path));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    // The header's counts bound a good file; one larger than any is damage.
    constexpr uint64_t kLargest = kHeaderBytes + uint64_t{kMaxCount} * kPictureBytes;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= kLargest)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = ferror(f);
    fclose(f);
    if (failed)
        return Status::Error(path + ": read failed");
    return DecodeIndex(bytes.data(), bytes.size(), identity, index).Within(path);
}

Status OpenFrameIndex(const IndexRequest& request, IZrMpegKernelDecoder* decoder, FrameIndex& index,
                      IndexOutcome& outcome) {
    outcome = IndexOutcome{};
    ElementaryInput input;
    const Status opened = OpenInput(request.input, request.choice, false, input);
    if (!opened.ok())
        return Status::Error(opened.Message(input.name));
    InputIdentity identity;
    ZRDEC_RETURN_IF_ERROR(IdentifyInput(request.input, input.stream_index, identity));
    if (!request.index_path.empty() && access(request.index_path.c_str(), F_OK) == 0) {
        const Status read = ReadIndexFile(request.index_path, identity, index);
        // Made with the other choice of broken B pictures, its frames are
        // not these: it is made again (and written over) without a word.
        if (read.ok() && index.keep_broken_b == request.keep_broken_b) {
            outcome.loaded = true;
            return {};
        }
        if (!read.ok())
            outcome.refused = read.Message() + "; making it again";
    }
    EsReader reader(input.name, std::move(input.bytes));
    IndexProgress progress;
    if (request.progress)
        progress = [&](uint64_t done, uint64_t total) {
            outcome.stopped = !request.progress(done, total);
            return !outcome.stopped;
        };
    ZRDEC_RETURN_IF_ERROR(BuildFrameIndex(reader, decoder, request.keep_broken_b, progress, index));
    if (!request.index_path.empty()) {
        const Status written = WriteIndexFile(request.index_path, index, identity);
        outcome.write_failed = !written.ok();
        return written;
    }
    return {};
}

}  // namespace zrdec
