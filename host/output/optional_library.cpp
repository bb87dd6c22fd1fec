// SPDX-License-Identifier: BSD-2-Clause
#include "host/output/optional_library.h"

#include <dlfcn.h>

namespace zrdec {

Status OptionalLibrary::Open() {
    if (!tried_) {
        tried_ = true;
        // RTLD_NOW: a library that lacks a symbol it needs fails here, once,
        // rather than in the middle of a decode.
        handle_ = dlopen(file_name_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            open_error_ = Status::Error(std::string("cannot load ") + file_name_ + ": " +
                                        (why ? why : "unknown error"));
        }
    }
    return open_error_;
}

Status OptionalLibrary::Find(const char* name, void*& symbol) {
    symbol = handle_ ? dlsym(handle_, name) : nullptr;
    if (!symbol)
        return Status::Error(std::string(file_name_) + " has no " + name);
    return {};
}

}  // namespace zrdec
