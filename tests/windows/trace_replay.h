// SPDX-License-Identifier: BSD-2-Clause
// The replay of a decode trace: the calls a host's decoding loop made on a
// decoder, made again on another decoder (the Windows DLL, say), with every
// answer and every output frame compared with what the first decoder gave.
//
// The recorder (trace_recorder.h, Linux) writes a trace while zrdec's
// decoding loop decodes a stream; the replay is freestanding C++ (no CRT
// beyond memset, memcpy and memcmp, no exceptions, no RTTI, no floating
// point, no static constructors, no 64-bit division) so that a host built
// for Windows with Microsoft's ABI can run it without a C++ runtime.
//
// Trace format, every integer little-endian:
//   header   8 bytes "ZRTRACE\0", u32 version (1), u32 0
//   records  u32 type, u32 payload bytes, payload; in the order of the calls
//   the last record is kEnd; nothing may follow it, and a trace without it
//   is truncated.
// Frame stores are numbered 0, 1, 2 ... in the order they are created and
// addressed by that number; a plane address in a call is (store, byte
// offset into the store's plane of the same index), so that a bottom
// field's one-row offset is kept. Records (payload layout):
//   kStoreCreate  u32 store, u32 plane size x3. A new store: Y plane all 16,
//                 Cb and Cr all 128 (black), each plane 64-byte aligned.
//   kStoreRelease u32 store. The store is freed; its number is not reused.
//   kStoreCopy    u32 to, u32 from. The host copied one whole store into
//                 another of the same sizes (a concealment copy).
//   kStoreBlack   u32 store. The host made a store black again.
//   kStorePatch   u32 store, u32 plane, u32 offset, u32 length, bytes. The
//                 host wrote these bytes (marks before a decode, say).
//   kSetSequence  u8 has sequence, u8 has extension, u16 0,
//                 i32 frame_store_flag, then the 152-byte MpegSequenceInfo
//                 when present, then the 16-byte MpegSequenceExtInfo when
//                 present: SetSequence with null for an absent record.
//   kPlaneSizes   i32 luma, Cb, Cr: GetPlaneSizes and its answers.
//   kQuery        u32 which (kQuery* below), i32 answer: that query.
//   kDecode       u32 picture bytes n, then output, forward and backward as
//                 u8 present (0: a null record) and three (u32 store,
//                 u32 offset) with store 0xFFFFFFFF for a null plane
//                 address, 3 padding bytes after each present byte, then
//                 i32 result, then the n picture bytes: DecodePicture.
//   kFrameHash    u32 store, u32 0, u64 hash: after a decode, ZrTraceHash
//                 of the whole store it wrote (all three planes).
//   kEnd          empty.
// Besides the trace's calls the replay asks the decoder for its plane
// sizes, width and chroma format (which change nothing) when it makes a
// store and before each decode: a decode is made only into and from stores
// of the decoder's plane sizes, at offset 0 or one row, so that no trace,
// however damaged, makes the decoder write outside a store.
#ifndef ZR_TESTS_WINDOWS_TRACE_REPLAY_H
#define ZR_TESTS_WINDOWS_TRACE_REPLAY_H

#include <stddef.h>
#include <stdint.h>

#include "zrzizare/kernel_codec.h"

// clang-format off
enum ZrTraceRecord : uint32_t {
    kZrTraceStoreCreate = 1,
    kZrTraceStoreRelease = 2,
    kZrTraceStoreCopy = 3,
    kZrTraceStoreBlack = 4,
    kZrTraceStorePatch = 5,
    kZrTraceSetSequence = 6,
    kZrTracePlaneSizes = 7,
    kZrTraceQuery = 8,
    kZrTraceDecode = 9,
    kZrTraceFrameHash = 10,
    kZrTraceEnd = 11,
};
enum ZrTraceQuery : uint32_t {
    kZrQueryChromaFormat = 0,
    kZrQueryFieldOrder = 1,
    kZrQueryWiderThan720 = 2,
    kZrQueryWidth = 3,
    kZrQueryHeight = 4,
    kZrQueryCount = 5,
};
// clang-format on

constexpr uint8_t kZrTraceMagic[8] = {'Z', 'R', 'T', 'R', 'A', 'C', 'E', 0};
constexpr uint32_t kZrTraceVersion = 1;
constexpr uint32_t kZrTraceHeaderBytes = 16;
constexpr uint32_t kZrTraceNoStore = 0xFFFFFFFFu;
// The largest plane a trace may ask for: the host's decoding loop refuses
// stores of more than 192 MiB.
constexpr uint32_t kZrTraceMaxPlaneBytes = 192u << 20;
// Black, as a new store starts: Y, Cb, Cr.
constexpr uint8_t kZrTraceBlack[3] = {16, 128, 128};

// The frame hash: 64-bit FNV-1a over the planes' little-endian 8-byte words
// (the last bytes of a plane one at a time), each plane's size mixed in
// first. `state` starts as kZrTraceHashStart; hash the Y, Cb and Cr planes
// in that order.
constexpr uint64_t kZrTraceHashStart = 0xCBF29CE484222325ull;
uint64_t ZrTraceHash(uint64_t state, const uint8_t* plane, size_t bytes);

struct ZrTraceHost {
    void* context;
    void* (*allocate)(void* context, size_t bytes);  // 64-byte aligned, null on failure
    void (*release)(void* context, void* block);
    void (*report)(void* context, const char* text);  // a line of failure text
};

// Replays the trace's calls on decoder; returns the number of mismatches (0:
// every frame hash and query answer equal), -1 for a malformed/unreadable
// trace. *frames receives how many output frames were compared.
// Each mismatch is one report line, "picture N: what differs, the trace's
// value" with N counting DecodePicture calls from 0 (the first 20 only); a
// trace refused gets one line saying why and at which byte.
int32_t ZrReplayTrace(const uint8_t* trace, size_t size, IZrMpegKernelDecoder* decoder,
                      const ZrTraceHost* host, uint32_t* frames);

#endif  // ZR_TESTS_WINDOWS_TRACE_REPLAY_H
