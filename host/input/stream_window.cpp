// SPDX-License-Identifier: BSD-2-Clause
#include "host/input/stream_window.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace zrdec {

namespace {

// Bytes asked of a source at a time.
constexpr size_t kChunk = size_t{1} << 18;
// The mapping's pages behind the reader are given back in steps of this.
constexpr size_t kReleaseStep = size_t{8} << 20;

// A mapped file that another program truncates faults (SIGBUS) on every
// page past its new end, in the reader and in the decoders reading the
// picture bytes alike. The handler puts zero pages there instead, from the
// page that faulted to the mapping's end, and notes where the bytes are
// gone; the reader ends the stream before that byte as at a file's end.
// Faults elsewhere get the action that was there before.
struct MappedRange {
    std::atomic<uintptr_t> begin{0};  // 0: slot free
    std::atomic<uintptr_t> end{0};    // page-rounded
    std::atomic<uintptr_t> gone{UINTPTR_MAX};
};
constexpr int kMaxMappedRanges = 16;
MappedRange g_ranges[kMaxMappedRanges];
struct sigaction g_previous_bus_action;
std::once_flag g_bus_handler_once;
uintptr_t g_page_size = 4096;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MappedRange& range : g_ranges) {
        const uintptr_t begin = range.begin.load(std::memory_order_acquire);
        const uintptr_t end = range.end.load(std::memory_order_acquire);
        if (info->si_code <= 0 || !begin || at < begin || at >= end)
            continue;
        const uintptr_t page = at & ~(g_page_size - 1);
        if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            break;
        uintptr_t gone = range.gone.load(std::memory_order_relaxed);
        while (page < gone && !range.gone.compare_exchange_weak(gone, page)) {
        }
        return;
    }
    // Not a page of an input: what would have happened without this handler.
    const struct sigaction& previous = g_previous_bus_action;
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal_number, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal_number);
        return;
    }
    signal(SIGBUS, SIG_DFL);
    // A fault repeats when the instruction runs again; a signal sent by
    // another process is raised again.
    if (info->si_code <= 0)
        raise(SIGBUS);
}

void InstallBusHandler() {
    std::call_once(g_bus_handler_once, [] {
        const long page = sysconf(_SC_PAGESIZE);
        if (page > 0)
            g_page_size = static_cast<uintptr_t>(page);
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = OnBusError;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(SIGBUS, &action, &g_previous_bus_action);
    });
}

// A slot for a new mapping; -1 when all are taken (the mapping is then
// not watched, and a truncation faults as before).
int WatchRange(const void* p, size_t size) {
    InstallBusHandler();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = (begin + size + g_page_size - 1) & ~(g_page_size - 1);
    for (int k = 0; k < kMaxMappedRanges; ++k) {
        uintptr_t expected = 0;
        if (!g_ranges[k].begin.compare_exchange_strong(expected, UINTPTR_MAX))
            continue;  // taken (UINTPTR_MAX while being set: no address is in it)
        g_ranges[k].gone.store(UINTPTR_MAX, std::memory_order_relaxed);
        g_ranges[k].end.store(end, std::memory_order_release);
        g_ranges[k].begin.store(begin, std::memory_order_release);
        return k;
    }
    return -1;
}

void UnwatchRange(int k) {
    if (k < 0)
        return;
    g_ranges[k].end.store(0, std::memory_order_release);
    g_ranges[k].begin.store(0, std::memory_order_release);
}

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
        map_watch_ = other.map_watch_;
        base_ = other.base_;
        other.map_watch_ = -1;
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
    // Unwatched first: a fault on the addresses once they are reused is no
    // longer this mapping's.
    UnwatchRange(map_watch_);
    map_watch_ = -1;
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
    map_watch_ = WatchRange(p, map_size_);
    madvise(p, map_size_, MADV_SEQUENTIAL);
    bytes_.clear();
    source_.reset();
    front_ = fill_ = 0;
    base_ = 0;
    return true;
}

size_t StreamWindow::GoneFrom() const {
    if (map_watch_ < 0)
        return SIZE_MAX;
    const uintptr_t gone = g_ranges[map_watch_].gone.load(std::memory_order_acquire);
    if (gone == UINTPTR_MAX)
        return SIZE_MAX;
    return static_cast<size_t>(gone - reinterpret_cast<uintptr_t>(map_));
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

bool StreamWindow::SeekPosition(uint64_t position) {
    if (map_ || !source_ || !source_->SeekPosition(position))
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
