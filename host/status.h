// SPDX-License-Identifier: BSD-2-Clause
// The host's one error type. A function that can fail returns a Status:
// empty when it succeeded, else what went wrong and, where a byte of the
// input is to blame, its offset. Messages take one shape wherever they are
// printed: "file: byte N: what" (or "file: what" without an offset).
//
//     Status ReadThing(...) {
//         ZRDEC_RETURN_IF_ERROR(ReadPart(...));
//         if (bad) return Status::AtByte(offset, "no picture start code");
//         return {};
//     }
//
// The decoder module keeps its own 32-bit results; this type is the host's.
#ifndef ZRDEC_STATUS_H
#define ZRDEC_STATUS_H

#include <stdint.h>

#include <string>
#include <utility>

namespace zrdec {

class [[nodiscard]] Status {
public:
    Status() = default;  // success

    // A failure that no byte of the input is to blame for.
    static Status Error(std::string what) { return Status(std::move(what), kNoOffset); }
    // A failure at byte `offset` of the input (of the elementary stream
    // when the input is a container).
    static Status AtByte(uint64_t offset, std::string what) {
        return Status(std::move(what), offset);
    }

    bool ok() const { return what_.empty(); }
    bool has_offset() const { return offset_ != kNoOffset; }
    uint64_t offset() const { return offset_; }
    // What went wrong, without the offset or the file.
    const std::string& what() const { return what_; }

    // "byte N: what", or "what" without an offset.
    std::string Message() const {
        return has_offset() ? "byte " + std::to_string(offset_) + ": " + what_ : what_;
    }
    // "file: byte N: what".
    std::string Message(const std::string& file) const { return file + ": " + Message(); }

    // The same failure with context put before what it says
    // ("sequence header: " + what), keeping the offset.
    Status Within(const std::string& context) const {
        return ok() ? *this : Status(context + ": " + what_, offset_);
    }

private:
    static constexpr uint64_t kNoOffset = ~uint64_t(0);
    Status(std::string what, uint64_t offset)
        : what_(what.empty() ? std::string("failed") : std::move(what)), offset_(offset) {}

    std::string what_;
    uint64_t offset_ = kNoOffset;
};

}  // namespace zrdec

// Returns the Status of `expr` from the enclosing function when it failed.
#define ZRDEC_RETURN_IF_ERROR(expr)             \
    do {                                        \
        ::zrdec::Status zrdec_status_ = (expr); \
        if (!zrdec_status_.ok())                \
            return zrdec_status_;               \
    } while (0)

#endif  // ZRDEC_STATUS_H
