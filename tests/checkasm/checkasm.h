// SPDX-License-Identifier: BSD-2-Clause
// checkasm: every vector kernel against its plain scalar twin, bit for bit, on
// seeded random and hostile inputs, with guard bytes around every destination.
//
// The program runs each registered test once per target: first "c" (the
// scalar tables, so the scalar kernels get their guard and reference checks
// too), then "sse2" when the build and the processor have it, then "avx2" (only
// the kernels that differ from the SSE2 ones) on a processor with AVX2. The
// targets are filled by the module's own set-ups (slice/dsp.h) and limited by
// ZR_CPU_MASK as the module is: ZR_CPU_MASK=sse2 checks c and sse2 only.
// Within a test, `target` holds the kernel tables under test and Reference()
// the scalar ones.
//
//   zr_checkasm [--seed N] [--test NAME] [--list] [--verbose]
//
// The seed is printed first; --seed N replays a run. The random generator is
// reseeded from the seed and the test's name before every test and target, so
// `--test NAME --seed N` reproduces the same inputs as the full run did.
//
// Adding a kernel family: create tests/checkasm/<family>.cpp (CMake globs the
// folder, no other file changes) and write one or more tests:
//
//   #include "checkasm/checkasm.h"
//
//   CHECKASM_TEST(idct_add) {
//       const auto reference = checkasm::Reference().idct->inverse_dct_add;
//       if (!checkasm::CheckKernel(target.idct->inverse_dct_add, reference, "inverse_dct_add"))
//           return;
//       checkasm::GuardedPlane want(8, 8), got(8, 8);
//       for (int i = 0; i < 1000 && !checkasm::KernelFailed(); ++i) {
//           ... fill inputs with checkasm::RandInt(), want.FillRandom(), got.CopyFrom(want),
//           got.Snapshot();
//           reference(block, want.area(), want.stride());
//           target.idct->inverse_dct_add(block, got.area(), got.stride());
//           got.CheckOutsideUnchanged("inverse_dct_add");
//           got.CheckAreaEquals(want, "inverse_dct_add");
//       }
//   }
//
// CheckKernel() names the kernel being checked (the target's suffix is added
// in the report) and says whether to check it at all: not when the table
// holds no kernel yet, and not on a vector target whose entry is still the
// scalar kernel. Every Fail() and Check*() failure is charged to that kernel;
// the report prints one line per kernel and target, and the program exits
// non-zero when any kernel failed.
#ifndef ZR_TESTS_CHECKASM_CHECKASM_H
#define ZR_TESTS_CHECKASM_CHECKASM_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "slice/dsp.h"

namespace checkasm {

// The kernel tables of one instruction set.
struct Target {
    const char* name;  // "c", "sse2" or "avx2": also the suffix of the kernel names
    const IdctDsp* idct;
    const PredictDsp* predict;
    const StartCodeDsp* start_code;
};

// The scalar tables, which every target is compared against.
const Target& Reference();

using TestFn = void (*)(const Target& target);

struct Registration {
    Registration(const char* name, TestFn fn);
};

#define CHECKASM_TEST(name)                                                                  \
    static void CheckasmTest_##name(const ::checkasm::Target& target);                       \
    static const ::checkasm::Registration checkasm_registration_##name(#name,                \
                                                                       CheckasmTest_##name); \
    static void CheckasmTest_##name([[maybe_unused]] const ::checkasm::Target& target)

// Starts checking `kernel` (see the comment at the top).
bool BeginKernel(const char* kernel, bool present, bool same_as_reference);

template <class Fn>
bool CheckKernel(Fn tested, Fn reference, const char* kernel) {
    return BeginKernel(kernel, tested != nullptr, tested == reference);
}

// Whether the kernel being checked has failed (to stop after its first bad case).
bool KernelFailed();

// The formats below are C99 printf's (%zu, %td, %lld). MinGW's compiler
// checks "printf" formats against msvcrt's printf, which lacks them; the
// Windows build prints with MinGW's own printf family, which has them
// (__USE_MINGW_ANSI_STDIO), so its formats are checked as GNU ones.
#if defined(__MINGW32__)
#define CHECKASM_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define CHECKASM_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

// Reports a failure of the kernel being checked (printf format). Returns false.
bool Fail(const char* format, ...) CHECKASM_PRINTF(1, 2);

// Prints a note under the current test (printf format), e.g. measured figures.
void Note(const char* format, ...) CHECKASM_PRINTF(1, 2);

// Seeded random numbers.
uint32_t Rand();
int RandInt(int lo, int hi);  // uniform in lo..hi inclusive

// Prints 64 values as 8 rows of 8 (for failure reports).
void PrintBlock(const char* title, const int16_t* block);

// Compares two 8x8 blocks of 16-bit values; on a difference reports the input
// (when given) and both results. Returns whether they are equal.
bool CheckBlockEquals(const int16_t* want, const int16_t* got, const int16_t* input,
                      const char* what);

// A writable area of `width` bytes by `rows` lines inside a larger buffer, with
// `margin` guard bytes on the left and right of every line and `margin_rows`
// guard lines above and below. Consecutive area lines lie `line_step_lines`
// buffer lines apart (2 for a field of a frame), and the lines between them are
// guard bytes too. `misalign` shifts the area off its 16-byte alignment.
// Snapshot() records the whole buffer; CheckOutsideUnchanged() then reports
// every byte outside the area that differs from the snapshot.
class GuardedPlane {
public:
    GuardedPlane(int width, int rows, int line_step_lines = 1, int misalign = 0, int margin = 32,
                 int margin_rows = 2);

    GuardedPlane(const GuardedPlane&) = delete;
    GuardedPlane& operator=(const GuardedPlane&) = delete;

    uint8_t* area() { return base_ + area_offset_; }
    const uint8_t* area() const { return base_ + area_offset_; }
    // Distance between area lines (stride times line_step_lines).
    ptrdiff_t line_step() const { return stride_ * line_step_lines_; }
    ptrdiff_t stride() const { return stride_; }
    int width() const { return width_; }
    int rows() const { return rows_; }
    template <class T>
    T* area_as() {
        return reinterpret_cast<T*>(area());
    }

    void Fill(uint8_t value);                  // the whole buffer, area included
    void FillRandom();                         // the whole buffer, area included
    void CopyFrom(const GuardedPlane& other);  // whole buffer; same geometry
    void Snapshot();
    bool CheckOutsideUnchanged(const char* what) const;
    // Byte-wise comparison of the two areas (same geometry).
    bool CheckAreaEquals(const GuardedPlane& want, const char* what) const;

private:
    bool InArea(size_t offset) const;

    int width_, rows_, line_step_lines_;
    ptrdiff_t stride_;
    size_t area_offset_;
    std::vector<uint8_t> storage_;  // over-allocated for alignment
    uint8_t* base_;                 // 64-byte aligned start of the buffer
    size_t size_;
    std::vector<uint8_t> snapshot_;
};

}  // namespace checkasm

#endif  // ZR_TESTS_CHECKASM_CHECKASM_H
