// SPDX-License-Identifier: BSD-2-Clause
// checkasm driver: test registry, targets, seeded random numbers, guarded
// buffers and the failure report.
#include "checkasm/checkasm.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace checkasm {
namespace {

// Runs the registered kernel tests against one set of kernel tables per CPU level and turns their
// failures into a report and an exit code. Tests enter Registry() through static Registration
// objects; main() then fills the tables, points the shared state at one test and target, reseeds
// the generator and calls the test. BeginKernel() makes Fail() charge what follows to that kernel,
// until EndKernel() prints its result line. GuardedPlane supplies the buffers, used in the order
// fill, Snapshot(), kernel call, checks. The state is plain globals, so all of this must stay on
// one thread.
struct Test {
    const char* name;
    TestFn fn;
};

// A function-local static is built on first use. Registration objects in other source files may be
// constructed before this file's globals, so a plain global vector might not exist yet when they
// push into it.
std::vector<Test>& Registry() {
    static std::vector<Test> tests;
    return tests;
}

// Index 0 is the scalar level, 1 SSE2 and 2 AVX2, in the order of kLevels in main(). The targets
// point into these arrays, and a new level needs a larger size in all four.
IdctDsp idct_tables[3];
PredictDsp predict_tables[3];
StartCodeDsp start_code_tables[3];
Target targets[3];

// A target above the first vector one holds only the kernels that differ
// from the level below, so that no kernel is checked twice.
template <class Fn>
void KeepIfNew(Fn* entry, Fn below) {
    if (*entry == below) *entry = nullptr;
}
// Each kernel pointer of the table needs its own line here. One left out would keep the lower
// level's function and be checked a second time under the higher level's name.
void KeepNew(IdctDsp* t, const IdctDsp& below) {
    KeepIfNew(&t->inverse_dct_8x8, below.inverse_dct_8x8);
    KeepIfNew(&t->inverse_dct_add, below.inverse_dct_add);
    KeepIfNew(&t->inverse_dct_store, below.inverse_dct_store);
}
void KeepNew(PredictDsp* t, const PredictDsp& below) {
    for (int k = 0; k < kPredKernelCount; ++k) KeepIfNew(&t->predict[k], below.predict[k]);
    for (int k = 0; k < kPredict420Count; ++k) KeepIfNew(&t->predict_420[k], below.predict_420[k]);
}
void KeepNew(StartCodeDsp* t, const StartCodeDsp& below) {
    KeepIfNew(&t->find_start_code_prefix, below.find_start_code_prefix);
}

// What is being checked now.
struct State {
    const char* test = "";
    const Target* target = nullptr;
    std::string kernel;       // empty when no kernel has begun
    // Counts suppressed reports too, so it can exceed kMaxReportsPerKernel.
    int kernel_failures = 0;  // reports charged to the current kernel
    // Counted per kernel and target: one kernel checked as c and as sse2 adds two.
    int kernels_checked = 0;
    int kernels_failed = 0;
    int other_failures = 0;  // reports made outside any kernel
    bool verbose = false;
    uint64_t seed = 0;
    uint64_t rng = 0;
} state;

constexpr int kMaxReportsPerKernel = 5;

// Closes the current kernel, if there is one, and is harmless to call twice because the name is
// cleared. Both BeginKernel() and main() rely on that.
void EndKernel() {
    if (state.kernel.empty()) return;
    ++state.kernels_checked;
    if (state.kernel_failures) ++state.kernels_failed;
    printf("%-20s %-32s %s\n", state.test, state.kernel.c_str(),
           state.kernel_failures ? "FAILED" : "ok");
    state.kernel.clear();
    state.kernel_failures = 0;
}

// splitmix64: one 64-bit state, full period, good enough for test inputs.
uint64_t NextRandom64() {
    uint64_t z = (state.rng += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

void Reseed(const char* test_name) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a of the name, mixed with the seed
    // The cast keeps the hash independent of whether char is signed. The target is left out of the
    // hash, so all targets of a test start from the same state.
    for (const char* p = test_name; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 1099511628211ull;
    state.rng = state.seed ^ h;
}

[[noreturn]] void Usage(const char* bad) {
    if (bad) fprintf(stderr, "zr_checkasm: unknown or incomplete option '%s'\n", bad);
    fprintf(stderr, "usage: zr_checkasm [--seed N] [--test NAME] [--list] [--verbose]\n"
                    "  --seed N     replay the random inputs of an earlier run\n"
                    "  --test NAME  run only the test NAME\n"
                    "  --list       print the test names and exit\n"
                    "  --verbose    also report kernels without a vector version\n");
    exit(bad ? 2 : 0);
}

}  // namespace

const Target& Reference() { return targets[0]; }

Registration::Registration(const char* name, TestFn fn) { Registry().push_back({name, fn}); }

// Closes the previous kernel before deciding anything, so even when this returns false later
// failures are no longer charged to the old one. The scalar target is let through although its
// entries equal the reference: it still gets its guard checks.
bool BeginKernel(const char* kernel, bool present, bool same_as_reference) {
    EndKernel();
    const bool scalar_target = state.target == &targets[0];
    if (!present || (!scalar_target && same_as_reference)) {
        if (state.verbose)
            printf("%-20s %s_%s %s\n", state.test, kernel, state.target->name,
                   present ? "(scalar only)" : "(not written)");
        return false;
    }
    state.kernel = std::string(kernel) + "_" + state.target->name;
    return true;
}

bool KernelFailed() { return state.kernel_failures != 0; }

bool Fail(const char* format, ...) {
    // Binds to whichever counter applies. The one for failures outside a kernel is not reset, so
    // its report limit spans the whole run.
    int& count = state.kernel.empty() ? state.other_failures : state.kernel_failures;
    // The count rises even when the report is dropped: failures 1 to 5 print, the sixth and later
    // ones only count. Both paths return false so that checks can end with "return Fail(...)".
    if (count++ >= kMaxReportsPerKernel) return false;
    printf("FAIL %s %s: ", state.test, state.kernel.empty() ? "-" : state.kernel.c_str());
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    return false;
}

// Reads state.target, so it may only be called while main() is running a test.
void Note(const char* format, ...) {
    printf("  %s [%s]: ", state.test, state.target->name);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
}

uint32_t Rand() { return static_cast<uint32_t>(NextRandom64() >> 32); }

int RandInt(int lo, int hi) {
    // Widened to 64 bits before subtracting, since hi - lo can overflow an int. Requires lo <= hi.
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1);
    // Scales the 32-bit draw by span and keeps the high half, giving 0..span-1 without a division.
    // For RandInt(0, 3), span is 4 and a draw of 0xC0000000 yields 3. Each call uses exactly one
    // draw.
    return static_cast<int>(lo +
                            static_cast<int64_t>((static_cast<uint64_t>(Rand()) * span) >> 32));
}

void PrintBlock(const char* title, const int16_t* block) {
    printf("    %s:\n", title);
    for (int r = 0; r < 8; ++r) {
        printf("     ");
        for (int c = 0; c < 8; ++c) printf(" %6d", block[8 * r + c]);
        printf("\n");
    }
}

bool CheckBlockEquals(const int16_t* want, const int16_t* got, const int16_t* input,
                      const char* what) {
    int first = -1;
    for (int i = 0; i < 64 && first < 0; ++i)
        if (want[i] != got[i]) first = i;
    if (first < 0) return true;
    // Must be read before Fail(), which raises the count; afterwards the fifth report would lose
    // its blocks.
    const bool report = state.kernel_failures < kMaxReportsPerKernel;
    Fail("%s: row %d column %d is %d, expected %d", what, first / 8, first % 8, got[first],
         want[first]);
    if (report) {
        if (input) PrintBlock("input", input);
        PrintBlock("expected", want);
        PrintBlock("got", got);
    }
    return false;
}

GuardedPlane::GuardedPlane(int width, int rows, int line_step_lines, int misalign, int margin,
                           int margin_rows)
    : width_(width), rows_(rows), line_step_lines_(line_step_lines) {
    // Rounded up to a multiple of 16 so that every line has the same alignment as the first. With
    // width 8, margin 32 and misalign 3 the sum is 90, giving a stride of 80: 35 guard bytes on
    // the left and 37 on the right.
    stride_ = (margin + misalign + width + margin + 15) & ~15;
    // The last area line needs no gap after it, hence (rows - 1) steps plus one. Eight rows take 2
    // + 7 + 1 + 2 = 12 lines at step 1, and 2 + 14 + 1 + 2 = 19 at step 2.
    const int lines = margin_rows + (rows - 1) * line_step_lines + 1 + margin_rows;
    size_ = static_cast<size_t>(stride_) * lines;
    storage_.resize(size_ + 64);
    const uintptr_t raw = reinterpret_cast<uintptr_t>(storage_.data());
    // The outer modulo yields 0 for an address that is already aligned. The shift is at most 63
    // bytes, which the 64 spare bytes cover.
    base_ = storage_.data() + ((64 - raw % 64) % 64);
    area_offset_ = static_cast<size_t>(stride_) * margin_rows + margin + misalign;
    snapshot_.resize(size_);
    Fill(0xa5);
    Snapshot();
}

// Columns count from the area's left edge, not the buffer's. The left guard bytes of a line
// therefore appear as high columns of the line before, and fail the width test like the right
// guard bytes.
bool GuardedPlane::InArea(size_t offset) const {
    if (offset < area_offset_) return false;
    const size_t rel = offset - area_offset_;
    const size_t line = rel / stride_, column = rel % stride_;
    return line % line_step_lines_ == 0 && line / line_step_lines_ < static_cast<size_t>(rows_) &&
           column < static_cast<size_t>(width_);
}

void GuardedPlane::Fill(uint8_t value) { memset(base_, value, size_); }

void GuardedPlane::FillRandom() {
    for (size_t i = 0; i < size_; ++i) base_[i] = static_cast<uint8_t>(Rand() >> 24);
}

// Leaves this plane's snapshot as it was, so Snapshot() must follow before the kernel runs.
void GuardedPlane::CopyFrom(const GuardedPlane& other) {
    memcpy(base_, other.base_, std::min(size_, other.size_));
}

void GuardedPlane::Snapshot() { memcpy(snapshot_.data(), base_, size_); }

// Stops at the first changed guard byte, so one call makes at most one report.
bool GuardedPlane::CheckOutsideUnchanged(const char* what) const {
    for (size_t i = 0; i < size_; ++i) {
        if (base_[i] == snapshot_[i] || InArea(i)) continue;
        // Signed, because bytes above or left of the area lie before area_offset_. The line is
        // then rounded down rather than towards zero: with stride 80, rel -1 becomes line -1, byte
        // 79.
        const ptrdiff_t rel = static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(area_offset_);
        // Position relative to the area's first byte, in buffer lines and bytes.
        const ptrdiff_t line = rel >= 0 ? rel / stride_ : -((-rel + stride_ - 1) / stride_);
        return Fail("%s wrote outside its area: line %td byte %td (0x%02x, was 0x%02x)", what, line,
                    rel - line * stride_, base_[i], snapshot_[i]);
    }
    return true;
}

bool GuardedPlane::CheckAreaEquals(const GuardedPlane& want, const char* what) const {
    for (int r = 0; r < rows_; ++r) {
        const uint8_t* a = want.area() + r * want.line_step();
        const uint8_t* b = area() + r * line_step();
        for (int c = 0; c < width_; ++c)
            if (a[c] != b[c])
                return Fail("%s: row %d byte %d is %d, expected %d", what, r, c, b[c], a[c]);
    }
    return true;
}

}  // namespace checkasm

int main(int argc, char** argv) {
    using namespace checkasm;
    const char* only = nullptr;
    bool list = false, seeded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // An option given last without its value fails the length test, falls through to the final
        // branch and is reported there as incomplete.
        if (!strcmp(arg, "--seed") && i + 1 < argc) {
            char* end = nullptr;
            state.seed = strtoull(argv[++i], &end, 10);
            // Trailing characters, as in "12x", are rejected instead of silently replaying seed
            // 12.
            if (!end || *end) Usage(arg);
            seeded = true;
        } else if (!strcmp(arg, "--test") && i + 1 < argc) {
            only = argv[++i];
        } else if (!strcmp(arg, "--list")) {
            list = true;
        } else if (!strcmp(arg, "--verbose") || !strcmp(arg, "-v")) {
            state.verbose = true;
        } else if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
            Usage(nullptr);
        } else {
            Usage(arg);
        }
    }

    std::vector<Test> tests = Registry();
    // Registration order across source files is unspecified; sorting makes the listing and the
    // report stable.
    std::sort(tests.begin(), tests.end(),
              [](const Test& a, const Test& b) { return strcmp(a.name, b.name) < 0; });
    if (list) {
        for (const Test& t : tests) printf("%s\n", t.name);
        return 0;
    }
    // Without this a mistyped name would run nothing and still end as a pass.
    if (only && std::none_of(tests.begin(), tests.end(),
                             [only](const Test& t) { return !strcmp(t.name, only); })) {
        fprintf(stderr, "zr_checkasm: no test named '%s' (see --list)\n", only);
        return 2;
    }
    if (!seeded)
        state.seed =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) %
            1000000000ull;
    printf("checkasm: seed %llu (replay with --seed %llu)\n",
           static_cast<unsigned long long>(state.seed),
           static_cast<unsigned long long>(state.seed));

    // The targets are the levels CpuFlags() allows (the processor's, limited
    // by ZR_CPU_MASK), each filled by the same set-ups as the module's tables.
    struct Level {
        const char* name;
        uint32_t flags;
    };
    static const Level kLevels[] = {
        {"c", 0}, {"sse2", kZrCpuSse2}, {"avx2", kZrCpuSse2 | kZrCpuAvx2}};
    int target_count = 0;
    for (const Level& level : kLevels) {
        // The scalar level has no flags and so is always accepted, which keeps targets[0] valid
        // for Reference(). Stopping at the first refused level keeps the filled targets
        // contiguous.
        if ((CpuFlags() & level.flags) != level.flags) break;
        const int k = target_count++;
        InitIdctDsp(&idct_tables[k], level.flags);
        InitPredictDsp(&predict_tables[k], level.flags);
        InitStartCodeDsp(&start_code_tables[k], level.flags);
        targets[k] = {level.name, &idct_tables[k], &predict_tables[k], &start_code_tables[k]};
    }
    // From the top down, so that each level is compared with the full table
    // below it.
    for (int k = target_count - 1; k >= 2; --k) {
        KeepNew(&idct_tables[k], idct_tables[k - 1]);
        KeepNew(&predict_tables[k], predict_tables[k - 1]);
        KeepNew(&start_code_tables[k], start_code_tables[k - 1]);
    }
    if (target_count == 1)
        printf("checkasm: no SSE2 kernels in this build or allowed on this processor; scalar "
               "only\n");

    for (const Test& t : tests) {
        if (only && strcmp(t.name, only)) continue;
        for (int k = 0; k < target_count; ++k) {
            state.test = t.name;
            state.target = &targets[k];
            Reseed(t.name);
            t.fn(targets[k]);
            // Closes the test's last kernel while state.test still names it; no later
            // BeginKernel() would do so in time.
            EndKernel();
        }
    }

    if (state.kernels_failed || state.other_failures) {
        printf("checkasm: %d of %d kernel checks FAILED, %d other failures (seed %llu)\n",
               state.kernels_failed, state.kernels_checked, state.other_failures,
               static_cast<unsigned long long>(state.seed));
        return 1;
    }
    printf("checkasm: all %d kernel checks passed\n", state.kernels_checked);
    return 0;
}
