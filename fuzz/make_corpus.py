#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes seed corpora for the fuzz targets from the test streams.

  fuzz/make_corpus.py [OUTDIR]     default OUTDIR: build/fuzz/seeds

OUTDIR/stream   the first pictures of every stream (fuzz_stream)
OUTDIR/headers  the opening bytes of every stream and of pictures (fuzz_headers)
OUTDIR/decoder  sequence records and a few pictures in fuzz_decoder's layout
                (fuzz_decoder and fuzz_workers)
OUTDIR/large    the same for fuzz_large (fuzz_decoder without its size cap)
OUTDIR/stream serves fuzz_frames too (fuzz/targets.sh says which target reads
which folder).

Besides the first three pictures of each stream, the seeds hold the opening
as a decoder meets a stream it has not seen from the start: only the first
picture, and the first picture cut in the middle (the rest of a slice lost).

Streams come from tests/streams and from ZR_STREAMS_DIR (default ../shared/streams).
The seeds are generated, never committed; the corpus kept in fuzz/corpus
holds what fuzzing found beyond them (fuzz/refresh-corpus).
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def zigzag():
    """Natural index (8 * row + column) of each zigzag scan position."""
    order = []
    for s in range(15):
        cells = [(r, s - r) for r in range(8) if 0 <= s - r < 8]
        if s % 2 == 0:
            cells.reverse()  # even diagonals run from bottom-left to top-right
        order += [8 * r + c for r, c in cells]
    return order


ZIGZAG = zigzag()


class Bits:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos * 8

    def get(self, n):
        v = 0
        for _ in range(n):
            byte = self.pos >> 3
            bit = (self.data[byte] >> (7 - (self.pos & 7))) & 1 if byte < len(self.data) else 0
            v = (v << 1) | bit
            self.pos += 1
        return v


def start_codes(data):
    i = data.find(b"\0\0\1")
    while i >= 0 and i + 3 < len(data):
        yield i, data[i + 3]
        i = data.find(b"\0\0\1", i + 3)


def sequence_record(data, at):
    b = Bits(data, at + 4)
    h, v = b.get(12), b.get(12)
    aspect, frc = b.get(4), b.get(4)
    bitrate = b.get(18)
    b.get(1)
    vbv, cpf = b.get(10), b.get(1)
    mats = []
    for _ in range(2):
        load = b.get(1)
        m = [0] * 64
        if load:
            for i in range(64):
                m[ZIGZAG[i]] = b.get(8)
        mats.append((load, m))
    rec = struct.pack("<IHHBB2xIHBB", 0x1B3, h, v, aspect, frc, bitrate, vbv, cpf, mats[0][0])
    rec += bytes(mats[0][1]) + bytes([mats[1][0]]) + bytes(mats[1][1]) + b"\0\0\0"
    assert len(rec) == 152
    return rec


def extension_record(data, at):
    b = Bits(data, at + 4)
    if b.get(4) != 1:
        return None
    pl, prog, chroma, hx, vx = b.get(8), b.get(1), b.get(2), b.get(2), b.get(2)
    br = b.get(12)
    b.get(1)
    vbv, low, n, d = b.get(8), b.get(1), b.get(2), b.get(5)
    return struct.pack("<IBBBBBBHBBBB", 0x1B5, 1, pl, prog, chroma, hx, vx, br, vbv, low, n, d)


def pictures(data):
    """(offset, length, coding type) of each picture, as the host splits them."""
    codes = list(start_codes(data))
    out = []
    for k, (at, code) in enumerate(codes):
        if code != 0:
            continue
        end = len(data)
        for at2, code2 in codes[k + 1:]:
            if code2 in (0x00, 0xB3, 0xB7, 0xB8):
                end = at2
                break
        out.append((at, end - at, (data[at + 5] >> 3) & 7 if at + 5 < len(data) else 0))
    return out


def decoder_seed(data, count, cut=1.0):
    seq = next((at for at, code in start_codes(data) if code == 0xB3), None)
    if seq is None:
        return None
    ext = None
    for at, code in start_codes(data):
        if at > seq and code == 0xB5:
            ext = extension_record(data, at)
            break
        if at > seq and code != 0xB5:
            break
    out = bytes([1 if ext else 0]) + sequence_record(data, seq) + (ext or bytes(16))
    older, newer, free = 3, 3, [0, 1, 2]
    for at, length, ptype in pictures(data)[:count]:
        length = int(length * cut)
        if length > 0xFFFF:
            continue
        if ptype == 3:
            store = next(s for s in free if s not in (older, newer))
            control = store | (older << 2) | (newer << 4)
        else:
            store = next(s for s in free if s not in (older, newer) or s == older)
            control = store | ((newer if ptype == 2 else 3) << 2) | (3 << 4)
            older, newer = newer, store
        out += bytes([control]) + struct.pack(">H", length) + data[at:at + length]
    return out


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "fuzz", "seeds")
    dirs = [os.path.join(ROOT, "tests", "streams"),
            os.environ.get("ZR_STREAMS_DIR", os.path.join(ROOT, "..", "shared", "streams"))]
    for sub in ("stream", "headers", "decoder", "large"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    n = 0
    for d in dirs:
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            if not name.endswith((".m1v", ".m2v", ".mpv")):
                continue
            data = open(os.path.join(d, name), "rb").read()
            pics = pictures(data)
            # Streams: up to the end of the third picture, at most 200 KB.
            cut = pics[2][0] + pics[2][1] if len(pics) > 2 else len(data)
            if cut <= 200000:
                open(os.path.join(out, "stream", name), "wb").write(data[:cut])
            if pics:
                at, length, _ = pics[0]
                for suffix, end in (("first", at + length), ("cut", at + length // 2)):
                    if end <= 200000:
                        open(os.path.join(out, "stream", "%s.%s" % (name, suffix)),
                             "wb").write(data[:end])
            first = pics[0][0] if pics else len(data)
            open(os.path.join(out, "headers", name), "wb").write(data[:min(first + 64, 4096)])
            for k, (at, length, _) in enumerate(pics[:3]):
                open(os.path.join(out, "headers", "%s.pic%d" % (name, k)), "wb").write(
                    data[at:at + min(length, 256)])
            for suffix, count, part in (("", 3, 1.0), (".first", 1, 1.0), (".cut", 1, 0.5)):
                seed = decoder_seed(data, count, part)
                if seed and len(seed) <= 200000:
                    for sub in ("decoder", "large"):
                        open(os.path.join(out, sub, name + suffix), "wb").write(seed)
            n += 1
    print("seeds from %d streams in %s" % (n, out))


if __name__ == "__main__":
    main()
