// SPDX-License-Identifier: BSD-2-Clause
// Libraries that only some inputs and outputs need (the container
// demultiplexer, the PNG encoder, the MD5 digest) are opened the first time
// they are needed, not when zrdec starts: an elementary stream written to
// y4m or nowhere does not pay for loading and relocating them.
#ifndef ZRDEC_OPTIONAL_LIBRARY_H
#define ZRDEC_OPTIONAL_LIBRARY_H

#include <string>

#include "host/status.h"

namespace zrdec {

// One shared library, opened once by its versioned file name (the ABI the
// headers were compiled against) and kept open until the process ends.
class OptionalLibrary {
public:
    explicit OptionalLibrary(const char* file_name) : file_name_(file_name) {}
    OptionalLibrary(const OptionalLibrary&) = delete;
    OptionalLibrary& operator=(const OptionalLibrary&) = delete;

    // Opens the library on the first call; a failure names it when it
    // cannot be loaded.
    Status Open();

    // Looks up `name` into `function` (a pointer of the declared type); a
    // failure when the library lacks it. Open must have succeeded.
    template <typename Function>
    Status Bind(Function& function, const char* name) {
        void* symbol = nullptr;
        const Status found = Find(name, symbol);
        function = reinterpret_cast<Function>(symbol);
        return found;
    }

    const char* file_name() const { return file_name_; }

private:
    Status Find(const char* name, void*& symbol);

    const char* file_name_;
    void* handle_ = nullptr;
    bool tried_ = false;
    Status open_error_;
};

}  // namespace zrdec

// A version macro's value as a string, for library file names:
// "libavformat.so." ZRDEC_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR).
#define ZRDEC_STRINGIFY_TEXT(x) #x
#define ZRDEC_STRINGIFY(x) ZRDEC_STRINGIFY_TEXT(x)

#endif  // ZRDEC_OPTIONAL_LIBRARY_H
