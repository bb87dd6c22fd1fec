// SPDX-License-Identifier: BSD-2-Clause
// Loads the decoder module as a host application does: dlopen, the one
// export ZrKernelCodecDLLInfo, the factory from the registration record.
#ifndef ZRDEC_MODULE_LOADER_H
#define ZRDEC_MODULE_LOADER_H

#include <string>

#include "host/status.h"
#include "zrzizare/kernel_codec.h"

namespace zrdec {

class ModuleLoader {
public:
    ModuleLoader() = default;
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;
    // Unloads the module; every decoder it made must be released first.
    ~ModuleLoader();

    // The module file beside the running executable.
    static std::string DefaultPath();

    // Loads the module and reads its registration record. A failure's
    // message takes path() as the file.
    Status Load(const std::string& path);

    // One new decoder in `decoder` (reference count 1, owned by the
    // caller), or a failure (message file: path()).
    Status CreateDecoder(IZrMpegKernelDecoder*& decoder);

    // The module file as Load tried it ("./" before a bare file name).
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
    ZrKernelCodecInfo info_{};
};

}  // namespace zrdec

#endif  // ZRDEC_MODULE_LOADER_H
