// SPDX-License-Identifier: BSD-2-Clause
#include "host/output/optional_library.h"

#include <dlfcn.h>

namespace zrdec {

bool OptionalLibrary::Open(std::string& error) {
    if (!tried_) {
        tried_ = true;
        // RTLD_NOW: a library that lacks a symbol it needs fails here, once,
        // rather than in the middle of a decode.
        handle_ = dlopen(file_name_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            open_error_ =
                std::string("cannot load ") + file_name_ + ": " + (why ? why : "unknown error");
        }
    }
    if (!handle_)
        error = open_error_;
    return handle_ != nullptr;
}

void* OptionalLibrary::Find(const char* name, std::string& error) {
    void* symbol = handle_ ? dlsym(handle_, name) : nullptr;
    if (!symbol)
        error = std::string(file_name_) + " has no " + name;
    return symbol;
}

}  // namespace zrdec
