// SPDX-License-Identifier: BSD-2-Clause
// The Microsoft-ABI host: a program compiled as Microsoft's compiler
// compiles (clang for *-windows-msvc, no C runtime) that loads the module,
// ZrZizareDAZ.dll, and checks the binary contract of kernel_codec.h from
// the outside: the registration record, the object header, every slot of
// the decoder's table called through the header's classes, the pool
// owner's table called back by the module, both ways of destruction, the
// module's unload and reload, and the last Release made under the loader
// lock by a helper DLL (msabi_detach.cpp). It also replays decode traces
// (trace_replay.h) on the module's decoders.
//
//   msabi_host --module PATH [--check NAME,...] [--helper PATH]
//              [--expect-itanium-failure] [--replay TRACE...]
//
// Checks: info, header, slots, stack-offsets (32-bit), pool, destroy,
// reload (the default runs these), detach-unload and detach-exit (which
// need --helper). Each prints "ok" or "FAIL" lines; the exit status is 0
// only when none failed. A table probe runs first, and nothing else when
// it fails (--expect-itanium-failure: only it, expecting the failure).
#include "tests/windows/msabi_fixture.h"
#include "tests/windows/msabi_win32.h"
#include "zrzizare/kernel_codec.h"
#if !defined(ZR_MSABI_NO_REPLAY)
#include "tests/windows/trace_replay.h"
#endif

#if defined(__i386__)
#define ZR_READ_SP(value) __asm__ volatile("movl %%esp, %0" : "=r"(value))
#else
#define ZR_READ_SP(value) __asm__ volatile("movq %%rsp, %0" : "=r"(value))
#endif

namespace {

constexpr size_t kPointer = sizeof(void*);
// Calls of each slot in the stack-pointer check.
constexpr int kCallsPerSlot = 1000;
// Decoders created and destroyed in the heap check, and the growth in heap
// blocks it tolerates: a thread of the last decoders may still be ending,
// while a leak of anything per decoder grows by at least kCycles.
constexpr int kCycles = 64;
constexpr int32_t kToleratedBlocks = kCycles / 4;
// Decoders handed to the detach helper right after their creation.
constexpr int kJustCreatedRounds = 8;

int g_failures = 0;

ZrLine Result(bool ok) {
    if (!ok) ++g_failures;
    ZrLine line;
    line.Text(ok ? "ok   " : "FAIL ");
    return line;
}

bool Expect(bool ok, const char* what) {
    Result(ok).Text(what).End();
    return ok;
}

// ---------------------------------------------------------------------------
// Command line.
// ---------------------------------------------------------------------------
constexpr int kMaxArguments = 64;

struct Arguments {
    const char* module = nullptr;
    const char* helper = nullptr;
    const char* checks = nullptr;
    bool expect_itanium_failure = false;
    const char* traces[kMaxArguments];
    int trace_count = 0;
};

// Splits the command line at spaces outside double quotes (the program
// name included) into a heap copy.
int SplitCommandLine(char** words, int capacity) {
    const char* line = GetCommandLineA();
    size_t length = 0;
    while (line[length]) ++length;
    char* copy = static_cast<char*>(ZrAllocate(length + 1, 1));
    if (!copy) return 0;
    int count = 0;
    size_t out = 0;
    for (size_t i = 0; i < length;) {
        while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == length || count == capacity) break;
        words[count++] = copy + out;
        bool quoted = false;
        for (; i < length && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                copy[out++] = line[i];
        }
        copy[out++] = 0;
    }
    return count;
}

bool Same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Whether the comma-separated list names `check` (no list: the default set).
bool Wanted(const Arguments& args, const char* check, bool by_default) {
    if (!args.checks) return by_default;
    const char* p = args.checks;
    while (*p) {
        const char* c = check;
        while (*c && *p == *c) ++p, ++c;
        if (!*c && (*p == ',' || !*p)) return true;
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return false;
}

bool ParseArguments(Arguments* args) {
    char* words[kMaxArguments];
    const int count = SplitCommandLine(words, kMaxArguments);
    for (int i = 1; i < count; ++i) {
        const char* w = words[i];
        if (Same(w, "--module") && i + 1 < count) {
            args->module = words[++i];
        } else if (Same(w, "--helper") && i + 1 < count) {
            args->helper = words[++i];
        } else if (Same(w, "--check") && i + 1 < count) {
            args->checks = words[++i];
        } else if (Same(w, "--expect-itanium-failure")) {
            args->expect_itanium_failure = true;
        } else if (Same(w, "--replay")) {
            while (i + 1 < count) args->traces[args->trace_count++] = words[++i];
        } else {
            ZrLine().Text("FAIL unknown argument ").Text(w).End();
            return false;
        }
    }
    if (!args->module) ZrPrint("FAIL usage: msabi_host --module PATH [--check NAME,...]");
    return args->module != nullptr;
}

// ---------------------------------------------------------------------------
// The module.
// ---------------------------------------------------------------------------
struct Module {
    ZrModule handle = nullptr;
    ZrKernelCodecDLLInfoFn info = nullptr;
    ZrCreateKernelDecoderFn create = nullptr;
};

bool LoadModule(const char* path, Module* module) {
    module->handle = LoadLibraryA(path);
    if (!module->handle) {
        Result(false).Text("LoadLibrary ").Text(path).Text(": error ").Dec(GetLastError()).End();
        return false;
    }
    void* found = GetProcAddress(module->handle, "ZrKernelCodecDLLInfo");
    if (!found) {
        Expect(false, "GetProcAddress ZrKernelCodecDLLInfo");
        return false;
    }
    memcpy(&module->info, &found, sizeof(found));
    ZrKernelCodecInfo record;
    memset(&record, 0, sizeof(record));
    if (module->info(&record) != 1 || !record.create_decoder) {
        Expect(false, "ZrKernelCodecDLLInfo gives a factory");
        return false;
    }
    module->create = record.create_decoder;
    return true;
}

// The module's image: [base, base + SizeOfImage) from its PE headers.
bool InImage(const Module& module, const void* address) {
    const uint8_t* base = static_cast<const uint8_t*>(module.handle);
    int32_t pe_offset;
    memcpy(&pe_offset, base + 0x3C, 4);
    uint32_t image_bytes;
    memcpy(&image_bytes, base + pe_offset + 4 + 20 + 56, 4);
    const uint8_t* p = static_cast<const uint8_t*>(address);
    return p >= base && p < base + image_bytes;
}

IZrMpegKernelDecoder* Create(const Module& module) {
    IZrMpegKernelDecoder* decoder = nullptr;
    if (module.create(&decoder) != 1 || !decoder) {
        Expect(false, "the factory creates a decoder");
        return nullptr;
    }
    return decoder;
}

// The header as bytes: ref_count after the table pointer, owner after it.
int32_t HeaderCount(const IZrMpegKernelDecoder* decoder) {
    int32_t count;
    memcpy(&count, reinterpret_cast<const uint8_t*>(decoder) + kPointer, 4);
    return count;
}
void* HeaderOwner(const IZrMpegKernelDecoder* decoder) {
    void* owner;
    memcpy(&owner, reinterpret_cast<const uint8_t*>(decoder) + 2 * kPointer, kPointer);
    return owner;
}
void** Table(const void* object) {
    void** table;
    memcpy(&table, object, kPointer);
    return table;
}

// ---------------------------------------------------------------------------
// Sequences and frame stores.
// ---------------------------------------------------------------------------
struct SequenceCase {
    const char* name;
    int32_t width, height;
    bool mpeg2;
    uint8_t chroma_format;  // the extension's value: 1 4:2:0, 2 4:2:2, 3 4:4:4
    uint8_t progressive;
    // What the decoder answers.
    int32_t luma_size, chroma_size;
    int32_t chroma_query, wider;
};

// The plane sizes are the contract's: rows 16 * ceil(width / 16) bytes
// apart and one macroblock row more than the picture's (two more field
// macroblock rows' worth for an interlaced sequence, 1136 rows for 1080).
constexpr SequenceCase kSequences[] = {
    {"64x48 MPEG-2 4:2:0", 64, 48, true, 1, 1, 64 * 64, 32 * 32, 3, 0},
    {"352x240 MPEG-1", 352, 240, false, 1, 1, 352 * 256, 176 * 128, 2, 0},
    {"720x576 MPEG-2 4:2:2 interlaced", 720, 576, true, 2, 0, 720 * 592, 360 * 592, 1, 0},
    {"1920x1080 MPEG-2 4:2:0 interlaced", 1920, 1080, true, 1, 0, 1920 * 1136, 960 * 568, 3, 1},
    {"64x48 MPEG-2 4:4:4", 64, 48, true, 3, 1, 64 * 64, 64 * 64, 0, 0},
    {"4112x16 MPEG-2 (size extension)", 4112, 16, true, 1, 1, 4112 * 32, 2056 * 16, 3, 1},
};

void FillSequence(const SequenceCase& c, MpegSequenceInfo* seq, MpegSequenceExtInfo* ext) {
    memset(seq, 0, sizeof(*seq));
    memset(ext, 0, sizeof(*ext));
    seq->sequence_header_code = 0x000001B3;
    seq->horizontal_size_value = static_cast<uint16_t>(c.width & 0xFFF);
    seq->vertical_size_value = static_cast<uint16_t>(c.height & 0xFFF);
    seq->aspect_ratio_information = 1;
    seq->frame_rate_code = 3;
    seq->bit_rate_value = 0x3FFFF;
    seq->vbv_buffer_size_value = 112;
    ext->extension_start_code = 0x000001B5;
    ext->extension_start_code_identifier = 1;
    ext->profile_and_level_indication = 0x48;
    ext->progressive_sequence = c.progressive;
    ext->chroma_format = c.chroma_format;
    ext->horizontal_size_extension = static_cast<uint8_t>(c.width >> 12);
    ext->vertical_size_extension = static_cast<uint8_t>(c.height >> 12);
}

// A frame store of three 64-byte aligned planes with kGuard bytes after
// each, all filled with kFill.
constexpr size_t kGuard = 64;
constexpr uint8_t kFill = 0xEE;

struct Store {
    FramePlanes planes{};
    int32_t sizes[3] = {};
};

bool AllocateStore(IZrMpegKernelDecoder* decoder, Store* store) {
    decoder->GetPlaneSizes(&store->sizes[0], &store->sizes[1], &store->sizes[2]);
    uint8_t** planes[3] = {&store->planes.y, &store->planes.cb, &store->planes.cr};
    for (int p = 0; p < 3; ++p) {
        const size_t bytes = static_cast<size_t>(store->sizes[p]) + kGuard;
        *planes[p] = static_cast<uint8_t*>(ZrAllocate(bytes, 64));
        if (!*planes[p]) return false;
        memset(*planes[p], kFill, bytes);
    }
    return true;
}

void FreeStore(Store* store) {
    ZrFree(store->planes.y);
    ZrFree(store->planes.cb);
    ZrFree(store->planes.cr);
    store->planes = FramePlanes{};
}

// Counts the samples of the fixture's visible area that differ from the
// pattern, and the guard bytes after the planes that were written.
struct Comparison {
    int32_t wrong_samples = 0;
    int32_t first_plane = -1, first_x = 0, first_y = 0, got = 0, expected = 0;
    int32_t guard_written = 0;
};

Comparison CompareWithPattern(const Store& store) {
    Comparison c;
    const uint8_t* planes[3] = {store.planes.y, store.planes.cb, store.planes.cr};
    for (int p = 0; p < 3; ++p) {
        const int32_t w = p ? kFixtureWidth / 2 : kFixtureWidth;
        const int32_t h = p ? kFixtureHeight / 2 : kFixtureHeight;
        // Rows are 16 * ceil(width / 16) bytes apart, chroma half that:
        // for the fixture the visible widths.
        const int32_t stride = w;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t want = p ? FixtureChroma(p, x, y) : FixtureLuma(x, y);
                const uint8_t got = planes[p][y * stride + x];
                if (got == want) continue;
                if (c.wrong_samples++ == 0) {
                    c.first_plane = p;
                    c.first_x = x;
                    c.first_y = y;
                    c.got = got;
                    c.expected = want;
                }
            }
        }
        for (size_t i = 0; i < kGuard; ++i)
            if (planes[p][store.sizes[p] + i] != kFill) ++c.guard_written;
    }
    return c;
}

void ReportComparison(const char* what, const Comparison& c) {
    ZrLine line = Result(c.wrong_samples == 0 && c.guard_written == 0);
    line.Text(what).Text(": ").Dec(c.wrong_samples).Text(" samples differ from the pattern");
    if (c.wrong_samples)
        line.Text(" (first: plane ")
            .Dec(c.first_plane)
            .Text(" at ")
            .Dec(c.first_x)
            .Text(",")
            .Dec(c.first_y)
            .Text(" is ")
            .Dec(c.got)
            .Text(", not ")
            .Dec(c.expected)
            .Text(")");
    line.Text(", ").Dec(c.guard_written).Text(" guard bytes after the planes written");
    line.End();
}

MpegSequenceInfo g_fixture_seq;
MpegSequenceExtInfo g_fixture_ext;

// Installs the fixture's sequence and decodes its picture into a new store.
bool DecodeFixture(IZrMpegKernelDecoder* decoder, Store* store, int32_t* result) {
    FillSequence(kSequences[0], &g_fixture_seq, &g_fixture_ext);
    decoder->SetSequence(&g_fixture_seq, &g_fixture_ext, 0);
    if (!AllocateStore(decoder, store)) return false;
    *result = decoder->DecodePicture(kFixturePicture, sizeof(kFixturePicture), &store->planes,
                                     nullptr, nullptr);
    return true;
}

// Decodes the fixture on a decoder and checks its samples.
bool DecodeAndCompare(IZrMpegKernelDecoder* decoder, const char* what) {
    Store store;
    int32_t result = 0;
    bool ok = DecodeFixture(decoder, &store, &result);
    if (ok && result != 1) {
        Result(false).Text(what).Text(": DecodePicture returned ").Dec(result).End();
        ok = false;
    }
    if (ok) {
        const Comparison c = CompareWithPattern(store);
        ReportComparison(what, c);
        ok = c.wrong_samples == 0 && c.guard_written == 0;
    }
    FreeStore(&store);
    return ok;
}

// ---------------------------------------------------------------------------
// The table probe. Run on a new decoder before any other slot is called.
// Slot 5 of the Microsoft table is GetPlaneSizes, which before a sequence
// stores 0 in all three sizes. In an Itanium table (two destructor slots)
// slot 5 is SetSequence, with the same three pointer-sized arguments: it
// reads the records and stores nothing, so the probe tells the layouts apart
// without calling anything that destroys the object or unbalances the
// stack.
// ---------------------------------------------------------------------------
bool ProbeTable(IZrMpegKernelDecoder* decoder) {
    // Each size lives at the start of a zeroed buffer big enough to be read
    // as a sequence record.
    static_assert(sizeof(MpegSequenceInfo) <= 256, "probe buffer");
    int32_t* buffers[3];
    for (auto& b : buffers) {
        b = static_cast<int32_t*>(ZrAllocate(256, 16));
        if (!b) return false;
        memset(b, 0, 256);
        b[0] = 0x5A5A5A5A;
    }
    decoder->GetPlaneSizes(buffers[0], buffers[1], buffers[2]);
    const bool stored = buffers[0][0] == 0 && buffers[1][0] == 0 && buffers[2][0] == 0;
    for (auto& b : buffers) ZrFree(b);
    return stored;
}

// ---------------------------------------------------------------------------
// a. The registration record.
// ---------------------------------------------------------------------------
void CheckInfo(const Module& module) {
    uint8_t bytes[sizeof(ZrKernelCodecInfo)];
    memset(bytes, 0xA5, sizeof(bytes));
    const int32_t result = module.info(reinterpret_cast<ZrKernelCodecInfo*>(bytes));
    Result(result == 1).Text("info: ZrKernelCodecDLLInfo returns ").Dec(result).End();
    uint32_t version;
    memcpy(&version, bytes, 4);
    Result(version == 1).Text("info: version ").Dec(version).End();
    // Everything but the factory's slot is zero: version's upper bytes
    // aside, reserved0, the two null entry points and the reserved tail.
    const size_t factory = 8 + kPointer;
    int32_t stray = 0;
    for (size_t i = 1; i < sizeof(bytes); ++i)
        if ((i < factory || i >= factory + kPointer) && bytes[i] != 0) ++stray;
    Result(stray == 0)
        .Text("info: ")
        .Dec(stray)
        .Text(" bytes of ")
        .Dec(sizeof(bytes))
        .Text(" other than version and factory (at ")
        .Dec(factory)
        .Text(") not zero")
        .End();
    void* create;
    memcpy(&create, bytes + factory, kPointer);
    void* expected;
    memcpy(&expected, &module.create, kPointer);
    Result(create == expected && InImage(module, create))
        .Text("info: factory at offset ")
        .Dec(factory)
        .Text(" is ")
        .Ptr(create)
        .Text(", in the module's image")
        .End();
    Result(module.info(nullptr) == 0).Text("info: a null record gives 0").End();
    Result(module.create(nullptr) == 0).Text("info: the factory with a null pointer gives 0").End();

    // Both are __cdecl whatever the host's default: the caller pops.
    ZrKernelCodecInfo record;
    int32_t sum = 0;
    uintptr_t before, after_info, after_create;
    ZR_READ_SP(before);
    for (int i = 0; i < kCallsPerSlot; ++i) sum += module.info(&record);
    ZR_READ_SP(after_info);
    for (int i = 0; i < kCallsPerSlot; ++i) sum += module.create(nullptr);
    ZR_READ_SP(after_create);
    Result(after_info == before && after_create == before && sum == kCallsPerSlot)
        .Text("info: stack pointer moved ")
        .Dec(static_cast<intptr_t>(after_info - before))
        .Text(" and ")
        .Dec(static_cast<intptr_t>(after_create - after_info))
        .Text(" bytes over ")
        .Dec(kCallsPerSlot)
        .Text(" calls of the export and the factory")
        .End();
}

// ---------------------------------------------------------------------------
// b. The object header.
// ---------------------------------------------------------------------------
void CheckHeader(const Module& module) {
    IZrMpegKernelDecoder* decoder = Create(module);
    if (!decoder) return;
    Result(HeaderCount(decoder) == 1)
        .Text("header: ref_count at ")
        .Dec(kPointer)
        .Text(" is ")
        .Dec(HeaderCount(decoder))
        .Text(" after creation")
        .End();
    Result(HeaderOwner(decoder) == nullptr)
        .Text("header: owner at ")
        .Dec(2 * kPointer)
        .Text(" is null after creation")
        .End();
    // The header's classes put the members at the same offsets.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(decoder);
    Result(reinterpret_cast<const uint8_t*>(&decoder->ref_count) - base == int32_t(kPointer) &&
           reinterpret_cast<const uint8_t*>(&decoder->owner) - base == int32_t(2 * kPointer))
        .Text("header: the host's classes agree on the offsets")
        .End();
    void** table = Table(decoder);
    int32_t outside = InImage(module, table) ? 0 : 1;
    for (int slot = 0; slot < 12; ++slot) outside += InImage(module, table[slot]) ? 0 : 1;
    Result(outside == 0)
        .Text("header: the table and its 12 slots are in the module's image (")
        .Dec(outside)
        .Text(" outside)")
        .End();
    const int32_t added = decoder->AddRef();
    Result(added == 2 && HeaderCount(decoder) == 2)
        .Text("header: AddRef returns ")
        .Dec(added)
        .Text(", ref_count ")
        .Dec(HeaderCount(decoder))
        .End();
    const int32_t released = decoder->Release();
    Result(released == 1 && HeaderCount(decoder) == 1)
        .Text("header: Release returns ")
        .Dec(released)
        .Text(", ref_count ")
        .Dec(HeaderCount(decoder))
        .End();
    Result(decoder->Release() == 0).Text("header: the last Release returns 0").End();
}

// ---------------------------------------------------------------------------
// c. Every slot with recognisable arguments, and the stack pointer after
// many calls of each.
// ---------------------------------------------------------------------------
void CheckSequences(IZrMpegKernelDecoder* decoder) {
    // Before any sequence every size is 0.
    int32_t sizes[3] = {-1, -1, -1};
    decoder->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
    Result(sizes[0] == 0 && sizes[1] == 0 && sizes[2] == 0)
        .Text("slots: GetPlaneSizes before a sequence gives 0 0 0")
        .End();
    MpegSequenceInfo seq;
    MpegSequenceExtInfo ext;
    for (const SequenceCase& c : kSequences) {
        FillSequence(c, &seq, &ext);
        // frame_store_flag has no effect: a recognisable value.
        decoder->SetSequence(&seq, c.mpeg2 ? &ext : nullptr, 0x5A5A);
        int32_t luma = -1, cb = -1, cr = -1;
        decoder->GetPlaneSizes(&luma, &cb, &cr);
        const int32_t chroma = decoder->GetChromaFormat();
        const int32_t wider = decoder->IsWiderThan720();
        const int32_t width = decoder->GetWidth();
        const int32_t height = decoder->GetHeight();
        Result(luma == c.luma_size && cb == c.chroma_size && cr == c.chroma_size &&
               chroma == c.chroma_query && wider == c.wider && width == c.width &&
               height == c.height)
            .Text("slots: ")
            .Text(c.name)
            .Text(": sizes ")
            .Dec(luma)
            .Text(" ")
            .Dec(cb)
            .Text(" ")
            .Dec(cr)
            .Text(", chroma format ")
            .Dec(chroma)
            .Text(", wider than 720 ")
            .Dec(wider)
            .Text(", ")
            .Dec(width)
            .Text("x")
            .Dec(height)
            .End();
        // Each null pointer receives nothing and the others their sizes.
        int32_t got[3];
        int32_t* pointers[3];
        int32_t wrong = 0;
        for (int null_one = 0; null_one < 3; ++null_one) {
            for (int i = 0; i < 3; ++i) {
                got[i] = -7;
                pointers[i] = i == null_one ? nullptr : &got[i];
            }
            decoder->GetPlaneSizes(pointers[0], pointers[1], pointers[2]);
            const int32_t want[3] = {c.luma_size, c.chroma_size, c.chroma_size};
            for (int i = 0; i < 3; ++i)
                if (got[i] != (i == null_one ? -7 : want[i])) ++wrong;
        }
        decoder->GetPlaneSizes(nullptr, nullptr, nullptr);
        if (wrong)
            Result(false).Text("slots: GetPlaneSizes with a null pointer: ").Text(c.name).End();
    }
    // A null sequence record keeps the last sequence.
    decoder->SetSequence(nullptr, &ext, 0);
    const SequenceCase& last = kSequences[sizeof(kSequences) / sizeof(kSequences[0]) - 1];
    Result(decoder->GetWidth() == last.width && decoder->GetHeight() == last.height)
        .Text("slots: SetSequence with a null record keeps the sequence")
        .End();
}

void CheckDecode(IZrMpegKernelDecoder* decoder) {
    Store store;
    int32_t result = 0;
    if (!DecodeFixture(decoder, &store, &result)) {
        Expect(false, "slots: frame store allocated");
        return;
    }
    Result(result == 1).Text("slots: DecodePicture returns ").Dec(result).End();
    ReportComparison("slots: the decoded 64x48 I frame", CompareWithPattern(store));
    Result(decoder->GetFieldOrder() == 2 && decoder->GetChromaFormat() == 3 &&
           decoder->GetWidth() == 64 && decoder->GetHeight() == 48 &&
           decoder->IsWiderThan720() == 0)
        .Text("slots: queries after the decode: field order ")
        .Dec(decoder->GetFieldOrder())
        .Text(", chroma format ")
        .Dec(decoder->GetChromaFormat())
        .End();

    // Calls refused: each returns 0 and writes nothing.
    FramePlanes no_luma = store.planes;
    no_luma.y = nullptr;
    FramePlanes no_cr = store.planes;
    no_cr.cr = nullptr;
    struct Refused {
        const char* name;
        const uint8_t* data;
        const FramePlanes* output;
    };
    const Refused refused[] = {
        {"null data", nullptr, &store.planes},
        {"null output", kFixturePicture, nullptr},
        {"null output luma plane", kFixturePicture, &no_luma},
        {"null output Cr plane", kFixturePicture, &no_cr},
    };
    uint8_t* const planes[3] = {store.planes.y, store.planes.cb, store.planes.cr};
    for (const Refused& r : refused) {
        for (int p = 0; p < 3; ++p)
            memset(planes[p], kFill, static_cast<size_t>(store.sizes[p]) + kGuard);
        const int32_t got =
            decoder->DecodePicture(r.data, sizeof(kFixturePicture), r.output, nullptr, nullptr);
        int32_t written = 0;
        for (int p = 0; p < 3; ++p)
            for (int32_t i = 0; i < store.sizes[p]; ++i) written += planes[p][i] != kFill;
        Result(got == 0 && written == 0)
            .Text("slots: DecodePicture with ")
            .Text(r.name)
            .Text(" returns ")
            .Dec(got)
            .Text(", ")
            .Dec(written)
            .Text(" samples written")
            .End();
    }

    // The picture's last byte just before a page that may not be read: the
    // decoder reads nothing beyond data + length.
    uint8_t* pages = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 2 * 4096, kZrMemCommitReserve, kZrPageReadWrite));
    uint32_t old_protection = 0;
    if (pages && VirtualProtect(pages + 4096, 4096, kZrPageNoAccess, &old_protection)) {
        uint8_t* data = pages + 4096 - sizeof(kFixturePicture);
        memcpy(data, kFixturePicture, sizeof(kFixturePicture));
        memset(store.planes.y, kFill, static_cast<size_t>(store.sizes[0]) + kGuard);
        memset(store.planes.cb, kFill, static_cast<size_t>(store.sizes[1]) + kGuard);
        memset(store.planes.cr, kFill, static_cast<size_t>(store.sizes[2]) + kGuard);
        const int32_t got =
            decoder->DecodePicture(data, sizeof(kFixturePicture), &store.planes, nullptr, nullptr);
        Result(got == 1).Text("slots: DecodePicture of bytes ending at a guard page").End();
        ReportComparison("slots: the frame decoded before the guard page",
                         CompareWithPattern(store));
        VirtualFree(pages, 0, kZrMemRelease);
    } else {
        Expect(false, "slots: guard page set up");
    }
    FreeStore(&store);
}

// Calls each slot kCallsPerSlot times and compares the stack pointer before
// and after: a caller and callee that disagree on who pops the arguments
// (thiscall, stdcall or cdecl) move it by the arguments' bytes per call.
void CheckStackPointer(IZrMpegKernelDecoder* decoder) {
    Store store;
    int32_t result = 0;
    if (!DecodeFixture(decoder, &store, &result)) return;
    struct Drift {
        const char* slot;
        intptr_t bytes;
    };
    Drift drifts[11];
    int n = 0;
    uintptr_t before, after;
    int32_t sizes[3];
    int32_t sum = 0;

#define ZR_MEASURE(name, call)                    \
    ZR_READ_SP(before);                           \
    for (int i = 0; i < kCallsPerSlot; ++i) call; \
    ZR_READ_SP(after);                            \
    drifts[n++] = Drift{name, static_cast<intptr_t>(after) - static_cast<intptr_t>(before)}

    ZR_MEASURE("1 AddRef", sum += decoder->AddRef());
    ZR_MEASURE("2 Release", sum += decoder->Release());
    ZR_MEASURE("3 FinalRelease", decoder->FinalRelease());
    ZR_MEASURE("4 SetSequence", decoder->SetSequence(&g_fixture_seq, &g_fixture_ext, i));
    ZR_MEASURE("5 GetPlaneSizes", decoder->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]));
    ZR_MEASURE("6 DecodePicture",
               sum += decoder->DecodePicture(kFixturePicture, sizeof(kFixturePicture),
                                             &store.planes, nullptr, nullptr));
    ZR_MEASURE("7 GetChromaFormat", sum += decoder->GetChromaFormat());
    ZR_MEASURE("8 GetFieldOrder", sum += decoder->GetFieldOrder());
    ZR_MEASURE("9 IsWiderThan720", sum += decoder->IsWiderThan720());
    ZR_MEASURE("10 GetWidth", sum += decoder->GetWidth());
    ZR_MEASURE("11 GetHeight", sum += decoder->GetHeight());
#undef ZR_MEASURE

    for (int i = 0; i < n; ++i)
        Result(drifts[i].bytes == 0)
            .Text("slots: stack pointer moved ")
            .Dec(drifts[i].bytes)
            .Text(" bytes over ")
            .Dec(kCallsPerSlot)
            .Text(" calls of slot ")
            .Text(drifts[i].slot)
            .End();
    // AddRef's results 2 ... N + 1, Release's N ... 1, DecodePicture's 1 and
    // the queries' answers for the fixture (3, 2, 0, 64, 48) N times each.
    const int32_t want =
        kCallsPerSlot * (kCallsPerSlot + 2) + kCallsPerSlot * (1 + 3 + 2 + 0 + 64 + 48);
    Result(sum == want).Text("slots: the repeated calls' results sum to ").Dec(sum).End();
    ReportComparison("slots: the frame after the repeated decodes", CompareWithPattern(store));
    FreeStore(&store);
}

void CheckSlots(const Module& module) {
    IZrMpegKernelDecoder* decoder = Create(module);
    if (!decoder) return;
    CheckSequences(decoder);
    CheckDecode(decoder);
    CheckStackPointer(decoder);
    Result(HeaderCount(decoder) == 1).Text("slots: ref_count 1 after the calls").End();
    decoder->Release();
}

#if defined(__i386__)
// Calls check(decoder) with the stack pointer `offset` bytes below a 16-byte
// boundary. A 32-bit Microsoft-compiled caller keeps its stack only 4-byte
// aligned, so the module must not assume more at its entry points.
void CallWithStackOffset(void (*check)(IZrMpegKernelDecoder*), IZrMpegKernelDecoder* decoder,
                         uint32_t offset) {
    // The stack pointer is kept in EDI across the call; the check and its
    // argument sit in registers the callee preserves, the offset in ECX,
    // which the call may change.
    __asm__ volatile("movl %%esp, %%edi\n\t"
                     "andl $-16, %%esp\n\t"
                     "subl %[offset], %%esp\n\t"
                     "pushl %[decoder]\n\t"
                     "calll *%[check]\n\t"
                     "movl %%edi, %%esp\n\t"
                     : [offset] "+c"(offset)
                     : [check] "b"(check), [decoder] "S"(decoder)
                     : "edi", "eax", "edx", "memory", "cc");
}

// The fixture decoded on the calling thread: a forward record whose luma
// address is null makes the decoder take the slices one after the other
// itself rather than hand them to its workers.
int32_t g_offset_failures = 0;
void DecodeOnCallingThread(IZrMpegKernelDecoder* decoder) {
    Store store;
    int32_t result = 0;
    FillSequence(kSequences[0], &g_fixture_seq, &g_fixture_ext);
    decoder->SetSequence(&g_fixture_seq, &g_fixture_ext, 0);
    if (AllocateStore(decoder, &store)) {
        const FramePlanes absent = {nullptr, nullptr, nullptr};
        result = decoder->DecodePicture(kFixturePicture, sizeof(kFixturePicture), &store.planes,
                                        &absent, nullptr);
    }
    const Comparison c = CompareWithPattern(store);
    if (result != 1 || c.wrong_samples || c.guard_written || decoder->GetWidth() != 64)
        ++g_offset_failures;
    FreeStore(&store);
}

void CheckStackOffsets(const Module& module) {
    for (uint32_t offset = 0; offset < 16; offset += 4) {
        IZrMpegKernelDecoder* decoder = Create(module);
        if (!decoder) return;
        g_offset_failures = 0;
        uintptr_t before, after;
        ZR_READ_SP(before);
        CallWithStackOffset(DecodeOnCallingThread, decoder, offset);
        ZR_READ_SP(after);
        Result(g_offset_failures == 0 && before == after)
            .Text("stack-offsets: SetSequence, DecodePicture on the calling thread and the ")
            .Text("queries with the stack 16n-")
            .Dec(offset)
            .End();
        decoder->Release();
    }
}
#endif

// ---------------------------------------------------------------------------
// d. The pool owner, called back by the module through its table.
// ---------------------------------------------------------------------------
class HostPool : public IZrPoolOwner {
public:
    ~HostPool() override {}
    int32_t AddRef() override { return ++add_refs; }
    int32_t Release() override { return ++releases; }
    void OnElementReleased(IZrPoolElement* element) override {
        ++notifications;
        last_element = element;
        if (release_inside) inner_release = element->Release();
    }

    int32_t add_refs = 0;
    int32_t releases = 0;
    int32_t notifications = 0;
    IZrPoolElement* last_element = nullptr;
    bool release_inside = false;
    int32_t inner_release = -1;
};

void CheckPool(const Module& module) {
    struct PoolCase {
        const char* name;
        bool release_inside;
    };
    const PoolCase cases[] = {{"the pool keeps the decoder", false},
                              {"the pool releases it inside", true}};
    for (const PoolCase& c : cases) {
        IZrMpegKernelDecoder* decoder = Create(module);
        if (!decoder) return;
        HostPool pool;
        pool.release_inside = c.release_inside;
        // The pool writes itself into the header, as a host's pool does.
        IZrPoolOwner* owner = &pool;
        memcpy(reinterpret_cast<uint8_t*>(decoder) + 2 * kPointer, &owner, kPointer);
        const int32_t added = decoder->AddRef();
        const int32_t released = decoder->Release();
        IZrPoolElement* element = decoder;
        Result(added == 2 && released == 1 && pool.notifications == 1 &&
               pool.last_element == element && static_cast<void*>(element) == decoder)
            .Text("pool: ")
            .Text(c.name)
            .Text(": AddRef ")
            .Dec(added)
            .Text(", Release ")
            .Dec(released)
            .Text(", OnElementReleased called ")
            .Dec(pool.notifications)
            .Text(" time(s) with ")
            .Ptr(pool.last_element)
            .Text(" (the decoder is ")
            .Ptr(decoder)
            .Text(")")
            .End();
        Result(pool.add_refs == 0 && pool.releases == 0)
            .Text("pool: ")
            .Text(c.name)
            .Text(": the module called nothing else of the pool's")
            .End();
        if (c.release_inside) {
            Result(pool.inner_release == 0)
                .Text("pool: the Release inside the notification returns ")
                .Dec(pool.inner_release)
                .End();
        } else {
            Result(HeaderCount(decoder) == 1 && HeaderOwner(decoder) == owner)
                .Text("pool: ref_count 1 and the owner kept after the notification")
                .End();
            // The pool's own last Release: count 0 is no notification.
            const int32_t last = decoder->Release();
            Result(last == 0 && pool.notifications == 1)
                .Text("pool: the last Release returns ")
                .Dec(last)
                .Text(" without a notification")
                .End();
        }
    }
}

// ---------------------------------------------------------------------------
// e. Destruction through slot 0, by delete and by the last Release, and the
// heap after many decoders.
// ---------------------------------------------------------------------------
struct HeapCount {
    int32_t busy = 0;
    bool valid = true;
};

HeapCount CountHeaps() {
    HeapCount count;
    ZrHandle heaps[64];
    uint32_t n = GetProcessHeaps(64, heaps);
    if (n > 64) n = 64;
    for (uint32_t h = 0; h < n; ++h) {
        if (!HeapValidate(heaps[h], 0, nullptr)) count.valid = false;
        HeapLock(heaps[h]);
        ZrHeapEntry entry;
        memset(&entry, 0, sizeof(entry));
        while (HeapWalk(heaps[h], &entry))
            if (entry.flags & kZrHeapEntryBusy) ++count.busy;
        HeapUnlock(heaps[h]);
    }
    return count;
}

// The process's committed private memory (what Windows shows as private
// bytes; wine fills this counter and not the extended one).
int64_t PrivateBytes() {
    ZrProcessMemory counters;
    memset(&counters, 0, sizeof(counters));
    counters.bytes = sizeof(counters);
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return -1;
    return static_cast<int64_t>(counters.commit_bytes);
}

// One decoder's life: created, a picture decoded (its workers have run),
// destroyed by delete (slot 0 with flags 1) or by the last Release.
bool Cycle(const Module& module, bool by_delete) {
    IZrMpegKernelDecoder* decoder = Create(module);
    if (!decoder) return false;
    const bool decoded = DecodeAndCompare(
        decoder, by_delete ? "destroy: decode before delete" : "destroy: decode before Release");
    if (by_delete)
        delete decoder;
    else
        decoder->Release();
    return decoded;
}

void CheckDestroy(const Module& module) {
    Expect(Cycle(module, true), "destroy: delete decoder (the scalar deleting destructor)");
    Expect(Cycle(module, false), "destroy: the last Release");

    const HeapCount before = CountHeaps();
    const int64_t private_before = PrivateBytes();
    int32_t failed = 0;
    uintptr_t sp_before, sp_after;
    ZR_READ_SP(sp_before);
    for (int i = 0; i < kCycles; ++i) {
        IZrMpegKernelDecoder* decoder = Create(module);
        if (!decoder) {
            ++failed;
            break;
        }
        Store store;
        int32_t result = 0;
        if (!DecodeFixture(decoder, &store, &result) || result != 1 ||
            CompareWithPattern(store).wrong_samples)
            ++failed;
        FreeStore(&store);
        if (i & 1)
            decoder->Release();
        else
            delete decoder;
    }
    ZR_READ_SP(sp_after);
    const HeapCount after = CountHeaps();
    const int64_t private_after = PrivateBytes();
    Result(failed == 0 && sp_after == sp_before)
        .Text("destroy: ")
        .Dec(kCycles)
        .Text(" decoders created, decoded, destroyed (")
        .Dec(failed)
        .Text(" failed), stack pointer moved ")
        .Dec(static_cast<intptr_t>(sp_after - sp_before))
        .End();
    Result(after.busy - before.busy <= kToleratedBlocks && before.valid && after.valid)
        .Text("destroy: heap blocks in use ")
        .Dec(before.busy)
        .Text(" -> ")
        .Dec(after.busy)
        .Text(" (at most +")
        .Dec(kToleratedBlocks)
        .Text("), heaps ")
        .Text(after.valid ? "valid" : "CORRUPT")
        .Text("; private bytes ")
        .Dec(private_before)
        .Text(" -> ")
        .Dec(private_after)
        .End();
}

// ---------------------------------------------------------------------------
// j. Unload and reload, and the last Release under the loader lock.
// ---------------------------------------------------------------------------
void CheckReload(Module* module, const char* path) {
    for (int round = 1; round <= 3; ++round) {
        const bool freed = FreeLibrary(module->handle) != 0;
        // The workers of the last decoders hold the module until their very
        // last instruction, so it may stay mapped a moment: reported only.
        const bool mapped = GetModuleHandleA(path) != nullptr;
        Module again;
        const bool loaded = LoadModule(path, &again);
        Result(freed && loaded)
            .Text("reload: round ")
            .Dec(round)
            .Text(": FreeLibrary, LoadLibrary again (module ")
            .Text(mapped ? "still mapped by ending threads" : "unmapped")
            .Text(" in between)")
            .End();
        if (!loaded) return;
        *module = again;
        IZrMpegKernelDecoder* decoder = Create(*module);
        if (!decoder) return;
        DecodeAndCompare(decoder, "reload: decode after the reload");
        decoder->Release();
    }
}

typedef void(ZR_CDECL* AdoptFn)(IZrMpegKernelDecoder* decoder);

// Hands a decoder to the helper DLL, which makes the last Release in its
// DLL_PROCESS_DETACH: one that has decoded (its workers have run) or one
// just created, whose workers may still be starting.
bool HandOver(const Module& module, const char* helper_path, bool decode_first, ZrModule* helper) {
    if (!helper_path) {
        Expect(false, "detach: --helper PATH given");
        return false;
    }
    IZrMpegKernelDecoder* decoder = Create(module);
    if (!decoder) return false;
    if (decode_first) DecodeAndCompare(decoder, "detach: decode before the hand-over");
    *helper = LoadLibraryA(helper_path);
    void* found = *helper ? GetProcAddress(*helper, "ZrMsabiAdoptDecoder") : nullptr;
    if (!found) {
        Expect(false, "detach: the helper DLL loads");
        decoder->Release();
        return false;
    }
    AdoptFn adopt;
    memcpy(&adopt, &found, sizeof(found));
    adopt(decoder);
    return true;
}

void CheckDetachUnload(const Module& module, const char* helper_path) {
    // A join under the loader lock must not wait for a worker that is still
    // in its start (the system's thread start waits for the lock too): the
    // just-created case is repeated to meet that moment.
    for (int round = 0; round < 1 + kJustCreatedRounds; ++round) {
        const bool decode_first = round == 0;
        ZrModule helper = nullptr;
        if (!HandOver(module, helper_path, decode_first, &helper)) return;
        // Returns once the helper's DllMain has made the last Release.
        Result(FreeLibrary(helper) != 0)
            .Text("detach: FreeLibrary of the helper returned (a decoder ")
            .Text(decode_first ? "that has decoded)" : "just created)")
            .End();
    }
    IZrMpegKernelDecoder* decoder = Create(module);
    if (!decoder) return;
    DecodeAndCompare(decoder, "detach: decode after the unload");
    decoder->Release();
}

// The helper stays loaded and the decoder alive: the process's exit makes
// the last Release, after the system has ended the decoder's workers.
__declspec(noreturn) void CheckDetachExit(const Module& module, const char* helper_path) {
    ZrModule helper = nullptr;
    const bool handed = HandOver(module, helper_path, true, &helper);
    Expect(handed, "detach: decoder handed over; exiting with it alive");
    ExitProcess(handed && g_failures == 0 ? 0 : 1);
}

// ---------------------------------------------------------------------------
// f. Trace replays.
// ---------------------------------------------------------------------------
#if !defined(ZR_MSABI_NO_REPLAY)
void* ReplayAllocate(void*, size_t bytes) { return ZrAllocate(bytes, 64); }
void ReplayRelease(void*, void* block) { ZrFree(block); }
void ReplayReport(void* context, const char* text) {
    ZrLine().Text("     ").Text(static_cast<const char*>(context)).Text(": ").Text(text).End();
}

uint8_t* ReadWholeFile(const char* path, size_t* size) {
    ZrHandle file =
        CreateFileA(path, kZrGenericRead, kZrFileShareRead, nullptr, kZrOpenExisting, 0, nullptr);
    if (file == ZrInvalidHandle()) return nullptr;
    int64_t bytes = 0;
    uint8_t* data = nullptr;
    if (GetFileSizeEx(file, &bytes) && bytes > 0 && bytes < (int64_t(1) << 30)) {
        data = static_cast<uint8_t*>(ZrAllocate(static_cast<size_t>(bytes), 16));
        size_t done = 0;
        while (data && done < static_cast<size_t>(bytes)) {
            uint32_t got = 0;
            if (!ReadFile(file, data + done, static_cast<uint32_t>(bytes - done), &got, nullptr) ||
                got == 0) {
                ZrFree(data);
                data = nullptr;
                break;
            }
            done += got;
        }
        *size = done;
    }
    CloseHandle(file);
    return data;
}

void Replay(const Module& module, const char* path) {
    size_t size = 0;
    uint8_t* trace = ReadWholeFile(path, &size);
    if (!trace) {
        Result(false).Text("replay ").Text(path).Text(": cannot read").End();
        return;
    }
    IZrMpegKernelDecoder* decoder = Create(module);
    if (decoder) {
        ZrTraceHost host = {const_cast<char*>(path), ReplayAllocate, ReplayRelease, ReplayReport};
        uint32_t frames = 0;
        const int32_t mismatches = ZrReplayTrace(trace, size, decoder, &host, &frames);
        ZrLine line = Result(mismatches == 0 && frames > 0);
        line.Text("replay ").Text(path).Text(": ");
        if (mismatches < 0)
            line.Text("malformed trace");
        else
            line.Dec(frames).Text(" frames compared, ").Dec(mismatches).Text(" mismatches");
        line.End();
        decoder->Release();
    }
    ZrFree(trace);
}
#endif

__declspec(noreturn) void Finish() {
    ZrLine()
        .Text(g_failures ? "FAILED: " : "PASSED: ")
        .Dec(g_failures)
        .Text(" failed check(s)")
        .End();
    ExitProcess(g_failures ? 1 : 0);
}

}  // namespace

extern "C" __declspec(noreturn) void ZR_WINAPI ZrMsabiHostStart() {
    Arguments args;
    if (!ParseArguments(&args)) ExitProcess(2);
    Module module;
    if (!LoadModule(args.module, &module)) Finish();

    if (args.expect_itanium_failure) {
        // The negative control: the probe must see the shifted table. The
        // decoder is left alone after that (its slots are not the host's).
        IZrMpegKernelDecoder* decoder = Create(module);
        if (!decoder) Finish();
        const bool shifted = !ProbeTable(decoder);
        Expect(shifted, "table: slot 5 is not GetPlaneSizes, as in an Itanium table");
        Finish();
    }

    // Nothing else is called on a module whose table is not the host's.
    IZrMpegKernelDecoder* probe = Create(module);
    if (!probe) Finish();
    if (!Expect(ProbeTable(probe), "table: slot 5 is GetPlaneSizes (a Microsoft table)")) Finish();
    probe->Release();

    if (Wanted(args, "info", true)) CheckInfo(module);
    if (Wanted(args, "header", true)) CheckHeader(module);
    if (Wanted(args, "slots", true)) CheckSlots(module);
#if defined(__i386__)
    if (Wanted(args, "stack-offsets", true)) CheckStackOffsets(module);
#endif
    if (Wanted(args, "pool", true)) CheckPool(module);
    if (Wanted(args, "destroy", true)) CheckDestroy(module);
    if (Wanted(args, "detach-unload", false)) CheckDetachUnload(module, args.helper);
    if (Wanted(args, "reload", true)) CheckReload(&module, args.module);
#if !defined(ZR_MSABI_NO_REPLAY)
    for (int i = 0; i < args.trace_count; ++i) Replay(module, args.traces[i]);
#else
    if (args.trace_count) Expect(false, "replay: this host is built without the trace replay");
#endif
    if (Wanted(args, "detach-exit", false)) CheckDetachExit(module, args.helper);
    Finish();
}
