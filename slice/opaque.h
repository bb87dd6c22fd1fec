// SPDX-License-Identifier: BSD-2-Clause
// Optimisation barriers: an empty asm statement that
// claims to change its operand, so the compiler forgets what it knew of the
// value (it must then keep it as it is) and keeps it where the constraint
// says. They emit no instruction.
#ifndef ZR_SLICE_OPAQUE_H
#define ZR_SLICE_OPAQUE_H

#if defined(__SSE2__)

#include <emmintrin.h>

// A vector the compiler must take as unknown, held in an XMM register.
inline __attribute__((always_inline)) __m128i OpaqueVector(__m128i v) {
    __asm__("" : "+x"(v));
    return v;
}

#endif  // __SSE2__

// An address the compiler must take as unknown, held in a general register:
// the data behind it is loaded from memory instead of rebuilt from what the
// compiler knows of it, and a constant address is not formed again at every
// use. Other compilers get the address as it is.
#if defined(__GNUC__)
template <class T>
inline __attribute__((always_inline)) const T* OpaqueAddress(const T* p) {
    __asm__("" : "+r"(p));
    return p;
}
#else
template <class T>
inline const T* OpaqueAddress(const T* p) {
    return p;
}
#endif

#endif  // ZR_SLICE_OPAQUE_H
