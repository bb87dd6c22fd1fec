// SPDX-License-Identifier: BSD-2-Clause
// Libraries that only some inputs and outputs need (the container
// demultiplexer, the PNG encoder, the MD5 digest) are opened the first time
// they are needed, not when zrdec starts: an elementary stream written to
// y4m or nowhere does not pay for loading and relocating them.
#ifndef ZRDEC_OPTIONAL_LIBRARY_H
#define ZRDEC_OPTIONAL_LIBRARY_H

#include <string>

namespace zrdec {

// One shared library, opened once by its versioned file name (the ABI the
// headers were compiled against) and kept open until the process ends.
class OptionalLibrary {
public:
    explicit OptionalLibrary(const char* file_name) : file_name_(file_name) {}
    OptionalLibrary(const OptionalLibrary&) = delete;
    OptionalLibrary& operator=(const OptionalLibrary&) = delete;

    // Opens the library on the first call; false with a one-line message
    // naming it when it cannot be loaded.
    bool Open(std::string& error);

    // Looks up `name` into `function` (a pointer of the declared type);
    // false with a message when the library lacks it. Open must have
    // succeeded.
    template <typename Function>
    bool Bind(Function& function, const char* name, std::string& error) {
        void* symbol = Find(name, error);
        function = reinterpret_cast<Function>(symbol);
        return symbol != nullptr;
    }

    const char* file_name() const { return file_name_; }

private:
    void* Find(const char* name, std::string& error);

    const char* file_name_;
    void* handle_ = nullptr;
    bool tried_ = false;
    std::string open_error_;
};

}  // namespace zrdec

// A version macro's value as a string, for library file names:
// "libavformat.so." ZRDEC_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR).
#define ZRDEC_STRINGIFY_TEXT(x) #x
#define ZRDEC_STRINGIFY(x) ZRDEC_STRINGIFY_TEXT(x)

#endif  // ZRDEC_OPTIONAL_LIBRARY_H
