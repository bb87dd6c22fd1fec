// SPDX-License-Identifier: BSD-2-Clause
// ZrZizareDAZ: the binary contract between a host application and the
// MPEG-1/MPEG-2 video decoder module.
//
// This header is the whole public surface. A host compiles against it,
// loads the module (a shared library), calls ZrKernelCodecDLLInfo to obtain
// the decoder factory, and talks to each decoder through the virtual
// operations of IZrMpegKernelDecoder.
//
// Layout rules
//   * Every record is little-endian with the field offsets noted beside it.
//     Records without pointers have the same layout in 32- and 64-bit builds.
//   * Pointers are the platform's width: ZrKernelCodecInfo keeps 168 bytes in
//     both, FramePlanes is 12 bytes in a 32-bit build and 24 in a 64-bit one.
//   * The decoder object starts with its interface table, then ref_count,
//     then owner (offsets 0, 4, 8 in a 32-bit build; 0, 8, 16 in a 64-bit one).
//   * The interface operations are virtual functions in declaration order.
//     Windows (the Microsoft C++ ABI): slot 0 is the scalar deleting
//     destructor, void* (unsigned flags), which destroys the object and
//     frees it when flags & 1; then AddRef (1), Release (2), FinalRelease
//     (3), SetSequence (4) ... GetHeight (11); the pool owner's table is
//     destructor (0), AddRef (1), Release (2), OnElementReleased (3).
//     Microsoft's compiler (and clang targeting it) lays the plain virtual
//     destructor out so. Other compilers for Windows (MinGW's g++, clang
//     for *-windows-gnu) follow the Itanium ABI, which gives a virtual
//     destructor two slots, so there slot 0 is declared by hand as
//     ScalarDeletingDestructor and the destructor is not virtual: the
//     module built by them has the table a Microsoft-compiled host calls.
//     On 32-bit Windows every operation is __thiscall (this in ECX, the
//     callee pops its arguments); the export and the factory are __cdecl.
//   * Linux (the Itanium C++ ABI): a virtual destructor occupies two table
//     entries, so every later operation sits one slot further down than the
//     operation numbers given above.
//
// Threads
//   * SetSequence, DecodePicture and the queries of one decoder must be called
//     by one thread at a time (the host's decoding thread).
//   * AddRef and Release may be called from any thread at any time.
//   * Decoders are independent: distinct decoders may be used concurrently.
//   * Every decoder starts its own worker threads when it is created: one
//     when the process may run on one processor (its affinity mask), two on
//     two, four otherwise, so never more than four per decoder. They decode
//     the slices of a picture while DecodePicture waits, and they end when the
//     final Release destroys the decoder.
//   * Windows, unloading: the final Release tells the workers to quit and
//     waits until each has left the module's code, or was ended by the
//     process's exit; it does not wait for the system's thread-exit steps,
//     which need the loader lock. So a host may release its last decoder
//     inside DllMain (loader lock held) or while the process exits. Each
//     worker keeps the module loaded until its thread is gone: FreeLibrary
//     right after the last Release is safe, and the module is unmapped when
//     the last worker has ended. No thread is ever terminated by force.
//     The factory returns once the new decoder's workers run, so that none
//     is still starting when a Release comes under the loader lock; so a
//     decoder cannot be created inside DllMain, where they cannot start.
//
// Null arguments
//   * ZrKernelCodecDLLInfo(null) and the factory with a null result pointer
//     return 0 and do nothing else.
//   * SetSequence with a null sequence record does nothing: the decoder keeps
//     the sequence it had. A null extension record means MPEG-1.
//   * GetPlaneSizes stores nothing through a null pointer; the others receive
//     their sizes.
//   * DecodePicture returns 0 without decoding when data or output is null or
//     output holds a null plane address. A null forward or backward record
//     means "no reference": the decoder predicts from a black picture. A
//     record whose luma address is null counts as absent too, but predicts
//     nothing: the areas that would read it keep what the output held. A
//     picture whose forward record is such a record is decoded one slice
//     after the other on the calling thread, so that where damaged slices
//     overlap the samples kept do not depend on the workers' timing.
//
// Size changes
//   * After each SetSequence the host asks GetPlaneSizes again. When the sizes
//     differ from before, every frame store of the old sizes is finished with:
//     the host allocates stores of the new sizes for what it decodes next and
//     passes no old store as a reference (the decoder cannot check the size of
//     a plane it is given). Until new references are decoded it passes null
//     references, and P and B pictures predict from black.
//
// Results are 32-bit integers; nothing throws.
#ifndef ZRZIZARE_KERNEL_CODEC_H
#define ZRZIZARE_KERNEL_CODEC_H

#include <stddef.h>
#include <stdint.h>

// ZR_MODULE_EXPORT marks the one export where the module defines it (the
// module's build defines ZR_BUILDING_MODULE); a host loads it by name.
// ZR_CDECL is the calling convention of the export and the factory, which
// a Microsoft host compiled with another default (/Gz, /Gr) must not change.
#if defined(_WIN32)
#if defined(ZR_BUILDING_MODULE)
#define ZR_MODULE_EXPORT __declspec(dllexport)
#else
#define ZR_MODULE_EXPORT
#endif
#define ZR_CDECL __cdecl
#else
#define ZR_MODULE_EXPORT __attribute__((visibility("default")))
#define ZR_CDECL
#endif

// ZR_TABLE_SLOT0_BY_HAND: a Windows compiler on the Itanium ABI, whose
// virtual destructor would take two table slots (see "Layout rules").
// ZR_ITANIUM_TABLE_LAYOUT switches it off, for the test that shows a
// Microsoft host failing against such a table.
#if defined(_WIN32) && !defined(_MSC_VER) && !defined(ZR_ITANIUM_TABLE_LAYOUT)
#define ZR_TABLE_SLOT0_BY_HAND 1
#else
#define ZR_TABLE_SLOT0_BY_HAND 0
#endif
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define ZR_THISCALL __thiscall
#else
#define ZR_THISCALL
#endif
#if defined(_MSC_VER)
#include <intrin.h>  // _InterlockedIncrement, _InterlockedDecrement
#endif

// ---------------------------------------------------------------------------
// Sequence records, filled by the host from the stream's sequence header and,
// for MPEG-2, the sequence extension that follows it (ISO/IEC 13818-2 6.2.2).
// Values are right-aligned in their fields. Quantiser matrices are in natural
// (row-major) order, entry 8 * row + column, not in the stream's zigzag order.
// ---------------------------------------------------------------------------

struct MpegSequenceInfo {
    // clang-format off
    uint32_t sequence_header_code;          // 0    carried
    uint16_t horizontal_size_value;         // 4    low 12 bits used
    uint16_t vertical_size_value;           // 6    low 12 bits used
    uint8_t aspect_ratio_information;       // 8
    uint8_t frame_rate_code;                // 9
    uint8_t reserved0[2];                   // 10
    uint32_t bit_rate_value;                // 12
    uint16_t vbv_buffer_size_value;         // 16
    uint8_t constrained_parameters_flag;    // 18
    uint8_t load_intra_quantiser_matrix;    // 19   matrix taken only when 1
    uint8_t intra_quantiser_matrix[64];     // 20   natural order
    uint8_t load_non_intra_quantiser_matrix;  // 84 matrix taken only when 1
    uint8_t non_intra_quantiser_matrix[64];   // 85 natural order
    uint8_t reserved1[3];                   // 149
    // clang-format on
};

// Passed to SetSequence only for MPEG-2 streams; its presence alone marks the
// stream as MPEG-2.
struct MpegSequenceExtInfo {
    // clang-format off
    uint32_t extension_start_code;          // 0    carried
    uint8_t extension_start_code_identifier;  // 4  carried
    uint8_t profile_and_level_indication;   // 5    carried
    uint8_t progressive_sequence;           // 6    1 progressive, else interlaced
    uint8_t chroma_format;                  // 7    1 4:2:0, 2 4:2:2, 3 4:4:4
    uint8_t horizontal_size_extension;      // 8    whole byte << 12 above the 12 bits
    uint8_t vertical_size_extension;        // 9    likewise
    uint16_t bit_rate_extension;            // 10
    uint8_t vbv_buffer_size_extension;      // 12
    uint8_t low_delay;                      // 13
    uint8_t frame_rate_extension_n;         // 14
    uint8_t frame_rate_extension_d;         // 15
    // clang-format on
};

// ---------------------------------------------------------------------------
// Planes. A plane is an array of 8-bit samples in rows: luma rows are
// 16 * ceil(width / 16) bytes apart, chroma rows half that for 4:2:0 and 4:2:2
// and the same for 4:4:4. Each plane holds at least the size GetPlaneSizes
// reports.
//
// A reference record addresses the first line of a whole frame. An output
// record addresses the first line of the picture being decoded: for a frame
// or top-field picture the frame's first line, for a bottom-field picture the
// frame's second line (each address advanced by one plane row). Output planes
// must start on 16-byte boundaries. Reference planes are only read; output
// planes are written and read back.
//
// The output frame (for a bottom field, the frame from its first line) may
// not share a byte with any plane of a reference the picture reads (forward
// for P, forward and backward for B): the worker threads read the references
// while they write the output. DecodePicture refuses such a call (returns 0
// and writes nothing). Forward and backward may be the same frame.
//
// Field pairs: a field picture is decoded as the second field of a frame when
// the picture before it was a first field of the opposite parity (a B field
// only after a B field). The second field of a P frame predicts from the
// first field through its own output planes, so the host decodes both fields
// of a pair into the same frame store.
// ---------------------------------------------------------------------------

struct FramePlanes {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
};

// ---------------------------------------------------------------------------
// Interfaces.
// ---------------------------------------------------------------------------

class IZrPoolElement;

// A host-side pool of decoders. The module calls only OnElementReleased, when
// a pooled decoder's reference count falls back to 1 (only the pool holds it).
// The call is made on the thread that called Release, which touches the
// decoder no more after it: the pool may release its own reference inside.
class IZrPoolOwner {
public:
#if ZR_TABLE_SLOT0_BY_HAND
    virtual void* ZR_THISCALL ScalarDeletingDestructor(unsigned flags) = 0;

protected:
    ~IZrPoolOwner() {}

public:
#else
    virtual ~IZrPoolOwner() {}
#endif
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual void OnElementReleased(IZrPoolElement* element) = 0;
};

// Reference-counted base. The object header (interface table, ref_count,
// owner) is the binary layout a host's pool code relies on.
class IZrUnknown {
public:
#if ZR_TABLE_SLOT0_BY_HAND
    // Slot 0 as a Microsoft compiler lays out a virtual destructor: destroys
    // the object, frees it when flags & 1, and returns its address.
    virtual void* ZR_THISCALL ScalarDeletingDestructor(unsigned flags) = 0;
#else
    virtual ~IZrUnknown() {}
#endif

    // Increments the count; returns the count the increment produced (1 when
    // that is 0 or 1).
    virtual int32_t AddRef() { return ClampedCount(IncrementCount(&ref_count)); }

    // Decrements the count; at zero destroys the object and returns 0.
    // Otherwise returns the count the decrement produced (1 when that is 1),
    // without touching the object after the decrement: another thread's
    // Release may free it at once.
    virtual int32_t Release() {
        const int32_t count = DecrementCount(&ref_count);
        if (count == 0) {
            DeleteThis();
            return 0;
        }
        return ClampedCount(count);
    }

protected:
#if ZR_TABLE_SLOT0_BY_HAND
    ~IZrUnknown() {}
    void DeleteThis() { ScalarDeletingDestructor(1); }
#else
    void DeleteThis() { delete this; }
#endif

    // The interlocked count operations, each returning the new count.
    static int32_t IncrementCount(volatile int32_t* count) {
#if defined(_MSC_VER)
        return _InterlockedIncrement(reinterpret_cast<volatile long*>(count));
#else
        return __atomic_add_fetch(count, 1, __ATOMIC_ACQ_REL);
#endif
    }
    static int32_t DecrementCount(volatile int32_t* count) {
#if defined(_MSC_VER)
        return _InterlockedDecrement(reinterpret_cast<volatile long*>(count));
#else
        return __atomic_sub_fetch(count, 1, __ATOMIC_ACQ_REL);
#endif
    }

    // The result of AddRef and Release for a count: 1 for 0 or 1 (compared
    // unsigned, so an over-released negative count is returned as it is).
    static int32_t ClampedCount(int32_t count) {
        return static_cast<uint32_t>(count) <= 1u ? 1 : count;
    }

public:
    int32_t ref_count = 1;
    // Set by a host that pools decoders; the module never writes it after
    // construction.
    IZrPoolOwner* owner = nullptr;
};

class IZrPoolElement : public IZrUnknown {
public:
    // Called once, just before the object is destroyed by its final Release.
    virtual void FinalRelease() = 0;
};

class IZrKernelDecoder : public IZrPoolElement {
public:
    // Installs a sequence. ext is null for an MPEG-1 stream and non-null for
    // MPEG-2; a null seq leaves the decoder as it was. Resets the quantiser
    // matrices to the defaults or to those the record loads. frame_store_flag
    // has no effect. May be called again between any two pictures (for
    // example at each sequence header; see "Size changes" above).
    virtual void SetSequence(const MpegSequenceInfo* seq, const MpegSequenceExtInfo* ext,
                             int32_t frame_store_flag) = 0;

    // Byte sizes of the luma, Cb and Cr planes a frame store needs; 0 before
    // the first SetSequence or for a sequence whose sizes are unusable. A
    // null pointer receives nothing.
    virtual void GetPlaneSizes(int32_t* luma_size, int32_t* cb_size, int32_t* cr_size) = 0;

    // Decodes one coded picture: data addresses its bytes from the picture
    // start code through the end of its last slice (the host keeps ownership;
    // the bytes are read in place and never beyond data + length). output
    // must address three planes of the reported sizes (see FramePlanes).
    // forward and backward may be null; a P picture reads forward, a B
    // picture both, an I or D picture neither. A missing reference is
    // replaced by a black picture. Returns after every slice is decoded:
    // 1, or 0 when data, output or an output plane is null, when the output
    // shares bytes with a reference the picture reads, or when the decoder
    // could not be set up.
    virtual int32_t DecodePicture(const uint8_t* data, uint32_t length, const FramePlanes* output,
                                  const FramePlanes* forward, const FramePlanes* backward) = 0;
};

class IZrMpegKernelDecoder : public IZrKernelDecoder {
public:
    // 0 4:4:4, 1 4:2:2, 2 MPEG-1 4:2:0, 3 MPEG-2 4:2:0, -1 reserved value.
    virtual int32_t GetChromaFormat() = 0;
    // Of the last decoded picture: 0 field picture or top field first,
    // 1 bottom field first, 2 progressive (or unknown).
    virtual int32_t GetFieldOrder() = 0;
    virtual int32_t IsWiderThan720() = 0;
    // Picture size in pixels, size extensions included.
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
};

// Creates a decoder with a reference count of 1 that belongs to the caller,
// and starts its worker threads. Stores null in *decoder when memory is
// short; returns 1, or 0 (and creates nothing) when decoder is null.
typedef int32_t(ZR_CDECL* ZrCreateKernelDecoderFn)(IZrMpegKernelDecoder** decoder);

// The registration record the module fills.
struct ZrKernelCodecInfo {
    // clang-format off
    uint32_t version;                       // 0    always 1
    uint32_t reserved0;                     // 4    0
    void* entry_point0;                     // 8    null
    ZrCreateKernelDecoderFn create_decoder; // 12 (32-bit) / 16 (64-bit)
    void* entry_point2;                     // 16 (32-bit) / 24 (64-bit): null
    uint8_t reserved1[168 - 8 - 3 * sizeof(void*)];  // all 0
    // clang-format on
};

typedef int32_t(ZR_CDECL* ZrKernelCodecDLLInfoFn)(ZrKernelCodecInfo* info);

#ifdef __cplusplus
extern "C" {
#endif
// The module's one export: clears all 168 bytes of *info, fills the entries
// above and returns 1 (0 for a null info). May be called any number of times
// from any thread.
ZR_MODULE_EXPORT int32_t ZR_CDECL ZrKernelCodecDLLInfo(ZrKernelCodecInfo* info);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The layouts above are a binary contract: keep them fixed.
// clang-format off
static_assert(sizeof(MpegSequenceInfo) == 152, "MpegSequenceInfo layout");
static_assert(offsetof(MpegSequenceInfo, bit_rate_value) == 12, "MpegSequenceInfo layout");
static_assert(offsetof(MpegSequenceInfo, intra_quantiser_matrix) == 20, "MpegSequenceInfo layout");
static_assert(offsetof(MpegSequenceInfo, load_non_intra_quantiser_matrix) == 84, "MpegSequenceInfo layout");
static_assert(offsetof(MpegSequenceInfo, non_intra_quantiser_matrix) == 85, "MpegSequenceInfo layout");
static_assert(sizeof(MpegSequenceExtInfo) == 16, "MpegSequenceExtInfo layout");
static_assert(offsetof(MpegSequenceExtInfo, bit_rate_extension) == 10, "MpegSequenceExtInfo layout");
static_assert(offsetof(MpegSequenceExtInfo, frame_rate_extension_d) == 15, "MpegSequenceExtInfo layout");
static_assert(sizeof(FramePlanes) == 3 * sizeof(void*), "FramePlanes layout");
static_assert(sizeof(ZrKernelCodecInfo) == 168, "ZrKernelCodecInfo layout");
static_assert(offsetof(ZrKernelCodecInfo, entry_point0) == 8, "ZrKernelCodecInfo layout");
static_assert(offsetof(ZrKernelCodecInfo, create_decoder) == 8 + sizeof(void*), "ZrKernelCodecInfo layout");
static_assert(offsetof(ZrKernelCodecInfo, entry_point2) == 8 + 2 * sizeof(void*), "ZrKernelCodecInfo layout");
// clang-format on
#endif

#if defined(_WIN32)
#define ZR_MODULE_NAME "ZrZizareDAZ.dll"
#else
#define ZR_MODULE_NAME "libZrZizareDAZ.so"
#endif

#endif  // ZRZIZARE_KERNEL_CODEC_H
