// SPDX-License-Identifier: BSD-2-Clause
#include "host/decode/module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace zrdec {

ModuleLoader::~ModuleLoader() {
    if (handle_)
        dlclose(handle_);
}

std::string ModuleLoader::DefaultPath() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t got = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    if (got <= 0)
        return ZR_MODULE_NAME;  // left to the loader's search path
    std::string exe(buffer.data(), static_cast<size_t>(got));
    std::string folder = exe.substr(0, exe.rfind('/') + 1);
    std::string beside = folder + ZR_MODULE_NAME;
    // Installed: zrdec in bin/, the module in lib/.
    std::string installed = folder + ZRDEC_LIB_FROM_BIN + "/" + ZR_MODULE_NAME;
    if (access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0)
        return installed;
    return beside;
}

Status ModuleLoader::Load(const std::string& path) {
    // A bare file name means the file in the current folder, not a search of
    // the system's library paths.
    path_ = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW: an unresolved symbol shows here, not in the middle of a decode.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        return Status::Error(std::string("cannot load the decoder module: ") +
                             (why ? why : "unknown error"));
    }
    dlerror();
    void* symbol = dlsym(handle_, "ZrKernelCodecDLLInfo");
    if (!symbol)
        return Status::Error("not a decoder module: no ZrKernelCodecDLLInfo export");
    auto dll_info = reinterpret_cast<ZrKernelCodecDLLInfoFn>(symbol);
    if (dll_info(&info_) != 1 || info_.version != 1 || !info_.create_decoder)
        return Status::Error("the module's registration record has no decoder factory");
    return {};
}

Status ModuleLoader::CreateDecoder(IZrMpegKernelDecoder*& decoder) {
    decoder = nullptr;
    if (!info_.create_decoder || info_.create_decoder(&decoder) != 1 || !decoder) {
        decoder = nullptr;
        return Status::Error("the module could not create a decoder");
    }
    return {};
}

}  // namespace zrdec
