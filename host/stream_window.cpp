#include "host/stream_window.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace zrdec {

namespace {

// Bytes asked of a source at a time.
constexpr size_t kChunk = size_t{1} << 18;
// The mapping's pages behind the reader are given back in steps of this.
constexpr size_t kReleaseStep = size_t{8} << 20;

}  // namespace

StreamWindow::StreamWindow(std::vector<uint8_t> bytes)
    : bytes_(std::move(bytes)), fill_(bytes_.size()) {}

StreamWindow::StreamWindow(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

StreamWindow& StreamWindow::operator=(StreamWindow&& other) noexcept {
    if (this != &other) {
        Unmap();
        bytes_ = std::move(other.bytes_);
        front_ = other.front_;
        fill_ = other.fill_;
        source_ = std::move(other.source_);
        ended_ = other.ended_;
        map_ = other.map_;
        map_size_ = other.map_size_;
        map_released_ = other.map_released_;
        base_ = other.base_;
        other.map_ = nullptr;
        other.map_size_ = 0;
        other.front_ = 0;
        other.fill_ = 0;
        other.base_ = 0;
    }
    return *this;
}

StreamWindow::~StreamWindow() { Unmap(); }

void StreamWindow::Unmap() {
    if (map_)
        munmap(const_cast<uint8_t*>(map_), map_size_);
    map_ = nullptr;
    map_size_ = 0;
    map_released_ = 0;
}

bool StreamWindow::Map(int fd) {
    Unmap();
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > SIZE_MAX) {
        errno = EINVAL;
        return false;
    }
    void* p = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        return false;
    map_ = static_cast<const uint8_t*>(p);
    map_size_ = static_cast<size_t>(info.st_size);
    madvise(p, map_size_, MADV_SEQUENTIAL);
    bytes_.clear();
    source_.reset();
    front_ = fill_ = 0;
    base_ = 0;
    return true;
}

bool StreamWindow::Grow() {
    if (complete())
        return false;
    // What lies before the window goes first when it is no smaller than the
    // window itself: each byte is moved at most about once.
    if (front_ > 0 && front_ >= fill_ - front_) {
        memmove(bytes_.data(), bytes_.data() + front_, fill_ - front_);
        fill_ -= front_;
        front_ = 0;
    }
    // The buffer only grows (and is only cleared) when the window needs
    // more room than it ever had.
    if (bytes_.size() < fill_ + kChunk)
        bytes_.resize(fill_ + kChunk);
    const size_t got = source_->Read(bytes_.data() + fill_, bytes_.size() - fill_);
    fill_ += got;
    if (got == 0)
        ended_ = true;
    return got > 0;
}

size_t StreamWindow::Release(size_t keep) {
    if (map_) {
        // Whole pages only; the reader's own page stays.
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t upto = keep / page * page;
        if (upto >= map_released_ + kReleaseStep) {
            madvise(const_cast<uint8_t*>(map_) + map_released_, upto - map_released_,
                    MADV_DONTNEED);
            map_released_ = upto;
        }
        return 0;
    }
    if (!source_ || keep == 0)
        return 0;
    keep = keep < size() ? keep : size();
    front_ += keep;
    base_ += keep;
    return keep;
}

bool StreamWindow::Rewind() {
    if (map_ || !source_) {
        map_released_ = 0;
        return true;
    }
    if (!source_->Rewind())
        return false;
    front_ = fill_ = 0;
    base_ = 0;
    ended_ = false;
    return true;
}

bool StreamWindow::SeekTime(double seconds) {
    if (map_ || !source_ || !source_->SeekTime(seconds))
        return false;
    base_ += fill_ - front_;
    front_ = fill_ = 0;
    ended_ = false;
    return true;
}

uint64_t StreamWindow::InputPosition(uint64_t read_to) const {
    return source_ ? source_->InputPosition() : read_to;
}

uint64_t StreamWindow::InputSize() const { return source_ ? source_->InputSize() : size(); }

}  // namespace zrdec
