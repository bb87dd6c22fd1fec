// SPDX-License-Identifier: BSD-2-Clause
// Loads the built module as a host does (dlopen) and checks the registration
// record, the factory, reference counting and the pool owner's notification.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "zrzizare/kernel_codec.h"

namespace {

// Each test loads the module afresh and fetches the factory through its registration function.
// Decoders must be released before the test body ends, because their code lives in the library
// that TearDown closes.
class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        handle = dlopen(ZR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        dll_info = reinterpret_cast<ZrKernelCodecDLLInfoFn>(dlsym(handle, "ZrKernelCodecDLLInfo"));
        ASSERT_NE(dll_info, nullptr);
        ZrKernelCodecInfo info;
        ASSERT_EQ(dll_info(&info), 1);
        create = info.create_decoder;
        ASSERT_NE(create, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp fails, so the handle can still be null
        // here.
        if (handle) dlclose(handle);
    }
    void* handle = nullptr;
    ZrKernelCodecDLLInfoFn dll_info = nullptr;
    ZrCreateKernelDecoderFn create = nullptr;
};

TEST_F(LoadedModule, RegistrationRecordBytes) {
    unsigned char raw[sizeof(ZrKernelCodecInfo)];
    // The nonzero fill exposes bytes that the module leaves unwritten. With 8-byte pointers the
    // record holds the value 1 in bytes 0 to 3 and the factory in bytes 16 to 23, and the rest up
    // to 168 must be zero.
    memset(raw, 0xAB, sizeof(raw));
    ASSERT_EQ(dll_info(reinterpret_cast<ZrKernelCodecInfo*>(raw)), 1);
    const size_t ptr = sizeof(void*);
    uint32_t first;
    memcpy(&first, raw, 4);
    EXPECT_EQ(first, 1u);
    void* factory = nullptr;
    memcpy(&factory, raw + 8 + ptr, ptr);
    EXPECT_EQ(factory, reinterpret_cast<void*>(create));
    for (size_t i = 4; i < sizeof(raw); ++i) {
        if (i >= 8 + ptr && i < 8 + 2 * ptr) continue;  // the factory
        EXPECT_EQ(raw[i], 0) << "byte " << i;
    }
    EXPECT_EQ(sizeof(raw), 168u);
}

TEST_F(LoadedModule, ObjectHeaderAndReferenceCounts) {
    IZrMpegKernelDecoder* a = nullptr;
    IZrMpegKernelDecoder* b = nullptr;
    ASSERT_EQ(create(&a), 1);
    ASSERT_EQ(create(&b), 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);

    // Header: interface table, then ref_count, then owner, pointer-aligned.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(a);
    // The fields are read at raw offsets, 8 for the count and 16 for the owner with 8-byte
    // pointers, so a change in the object's binary layout fails here even if the header changes
    // along with it.
    int32_t count;
    memcpy(&count, bytes + sizeof(void*), 4);
    EXPECT_EQ(count, 1);
    void* owner = reinterpret_cast<void*>(1);
    memcpy(&owner, bytes + 2 * sizeof(void*), sizeof(void*));
    EXPECT_EQ(owner, nullptr);

    EXPECT_EQ(a->AddRef(), 2);
    EXPECT_EQ(a->Release(), 1);
    EXPECT_EQ(b->Release(), 0);  // the other decoder is unaffected
    EXPECT_EQ(a->GetChromaFormat(), 3);
    EXPECT_EQ(a->Release(), 0);
}

// Stands in for a pool and records each notification in order. It lives on the test's stack, so
// its own reference counts are constants and control nothing.
class CountingOwner : public IZrPoolOwner {
public:
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    void OnElementReleased(IZrPoolElement* element) override { released.push_back(element); }
    std::vector<IZrPoolElement*> released;
};

// The creation reference plays the pool's share, so the owner is told when a Release brings the
// count down to 1: going from 3 to 2 is silent, from 2 to 1 notifies.
TEST_F(LoadedModule, PoolOwnerHearsWhenOnlyThePoolHoldsTheDecoder) {
    IZrMpegKernelDecoder* d = nullptr;
    ASSERT_EQ(create(&d), 1);
    CountingOwner pool;
    d->owner = &pool;
    EXPECT_EQ(d->AddRef(), 2);
    EXPECT_EQ(d->AddRef(), 3);
    EXPECT_EQ(d->Release(), 2);
    EXPECT_TRUE(pool.released.empty());
    EXPECT_EQ(d->Release(), 1);
    ASSERT_EQ(pool.released.size(), 1u);
    EXPECT_EQ(pool.released[0], static_cast<IZrPoolElement*>(d));
    // Handing the decoder out again and getting it back notifies a second time, so the signal is
    // repeated per return.
    EXPECT_EQ(d->AddRef(), 2);
    EXPECT_EQ(d->Release(), 1);
    EXPECT_EQ(pool.released.size(), 2u);
    // The owner is detached before the last reference goes, so the final Release takes the count
    // to 0 with no pool attached.
    d->owner = nullptr;
    EXPECT_EQ(d->Release(), 0);
}

// Exactly one symbol is exported: the function ZrKernelCodecDLLInfo.
TEST(ModuleSymbols, OnlyTheRegistrationFunctionIsExported) {
    // Lists the defined dynamic symbols, and discards error output so that a missing tool shows up
    // only through the exit status and an empty list.
    const std::string command =
        std::string("nm -D --defined-only ") + ZR_MODULE_PATH + " 2>/dev/null";
    FILE* nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> functions;
    char line[512];
    while (fgets(line, sizeof(line), nm)) {
        char address[64], type[8], name[400];
        // Each width is one less than its buffer, leaving room for the terminator. Lines without
        // an address, a type and a name are passed over.
        if (sscanf(line, "%63s %7s %399s", address, type, name) != 3) continue;
        functions.push_back(std::string(type) + " " + name);
    }
    const int status = pclose(nm);
    // Skips only if the command failed and also printed no symbols; any output is still checked.
    if (status != 0 && functions.empty()) GTEST_SKIP() << "nm is not available";
    ASSERT_EQ(functions.size(), 1u) << functions.size() << " symbols";
    // T marks a global symbol in the code section, and the plain name shows that it has C linkage,
    // which the dlsym lookup by that name relies on.
    EXPECT_EQ(functions[0], "T ZrKernelCodecDLLInfo");
}

}  // namespace
