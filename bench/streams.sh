#!/usr/bin/env bash
# Makes the benchmark streams into a cache folder outside the repository
# (ZR_BENCH_DIR, default ${XDG_CACHE_HOME:-~/.cache}/zrzizare-bench) and prints
# the folder. A stream already there is kept. The pictures are a moving test
# pattern with temporal noise, so that the coefficient load is that of camera
# material rather than of flat synthetic areas. Each stream runs long enough
# that process start-up is well under 5% of a decode.
#
# The field-picture streams (1080i-fields, 576i-fields) come from
# zr_field_stream (bench/field_stream/, built beside zrdec; ZR_FIELD_STREAM
# names it, else it is looked up in PATH): neither FFmpeg's encoder (frame
# pictures only) nor mpeg2enc -I 2 (it crashes in its field motion search)
# writes field pictures. Without the tool they are skipped with a message.
set -euo pipefail
dir=${ZR_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zrzizare-bench}
mkdir -p "$dir"

# make NAME SIZE RATE SECONDS ENCODER-OPTIONS...
make() {
    local name=$1 size=$2 rate=$3 seconds=$4
    shift 4
    local out="$dir/$name.m2v"
    [ -s "$out" ] && return 0
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=$size:rate=$rate,noise=alls=8:allf=t" \
        -t "$seconds" "$@" -f mpeg2video "$out.tmp"
    mv "$out.tmp" "$out"
}

interlaced=(-flags +ilme+ildct -top 1)

# 1080i 4:2:0, 25 Mb/s, B frames.
make 1080i-420 1920x1080 25 8 -c:v mpeg2video -b:v 25M -maxrate 25M -bufsize 9M \
    -g 12 -bf 2 "${interlaced[@]}" &
# 1080i 4:2:2, 50 Mb/s (4:2:2 profile).
make 1080i-422 1920x1080 25 8 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -maxrate 50M \
    -bufsize 17M -g 12 -bf 2 "${interlaced[@]}" &
# 720p, progressive, 50 frames a second.
make 720p 1280x720 50 8 -c:v mpeg2video -b:v 18M -maxrate 18M -bufsize 7M -g 12 -bf 2 &
# 576i and 576p, 8 Mb/s.
make 576i 720x576 25 30 -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k \
    -g 12 -bf 2 "${interlaced[@]}" &
make 576p 720x576 25 30 -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -g 12 -bf 2 &
# MPEG-1 SIF, 1.15 Mb/s.
make mpeg1-sif 352x240 30000/1001 120 -c:v mpeg1video -b:v 1150k -maxrate 1150k \
    -bufsize 320k -g 15 -bf 2 &
# 576i with dual-prime prediction (no B pictures), by mjpegtools' mpeg2enc,
# which FFmpeg's encoder cannot make; 300 frames, from the same pattern.
make_dualprime() {
    local out="$dir/576i-dualprime.m2v"
    [ -s "$out" ] && return 0
    command -v mpeg2enc > /dev/null || { echo "streams.sh: mpeg2enc (mjpegtools) is missing" >&2; return 1; }
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=8:allf=t,format=yuv420p" \
        -frames:v 300 -vf setfield=tff -f yuv4mpegpipe - |
        mpeg2enc -v 0 -f 3 -b 8000 -q 5 -I 1 -R 0 --dualprime-mpeg2 -g 12 -G 12 -o "$out.tmp"
    mv "$out.tmp" "$out"
}
make_dualprime &
# Field pictures, two a frame, with P and B fields: 1080 lines at 25 Mb/s
# (17 GOPs of 12 frames, 8.16 s) and 576 lines at 8 Mb/s (62 GOPs, 29.76 s).
make_fields() {
    local name=$1 size=$2 rate=$3 gops=$4
    local out="$dir/$name.m2v"
    [ -s "$out" ] && return 0
    local tool=${ZR_FIELD_STREAM:-zr_field_stream}
    if ! command -v "$tool" > /dev/null; then
        echo "streams.sh: $name skipped: no zr_field_stream (build it, or set ZR_FIELD_STREAM)" >&2
        return 0
    fi
    "$tool" "$size" "$rate" "$gops" "$out.tmp" 2> /dev/null
    mv "$out.tmp" "$out"
}
make_fields 1080i-fields 1920x1080 25 17 &
make_fields 576i-fields 720x576 8 62 &
# 1080-line 4:2:2 at the 4:2:2 profile's High level, 50 Mb/s, a sequence
# header every 5 frames (closed groups I B P B P), as some broadcast
# contribution streams are. FFmpeg's encoder puts a slice on every
# macroblock row (68 here) and offers no fewer: `1080-422-hl` (58 slices a
# picture, running over row ends) and `1080-422-hl-matrices` (the same with
# quantiser matrices in every sequence header) come from zr_frame_stream
# (bench/frame_stream/, built beside zrdec; ZR_FRAME_STREAM names it), and
# `1080-422-hl-rows` is FFmpeg's, with a slice per row.
1080-422-hl() {
    make 1080-422-hl-rows 1920x1080 25 8 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -maxrate 50M \
        -bufsize 17M -g 5 -bf 1 -sc_threshold 1000000000 -flags +ilme+ildct+cgop -top 1
    local tool=${ZR_FRAME_STREAM:-zr_frame_stream} name matrices
    if ! command -v "$tool" > /dev/null; then
        echo "streams.sh: 1080-422-hl skipped: no zr_frame_stream (build it, or set ZR_FRAME_STREAM)" >&2
        return 0
    fi
    for name in 1080-422-hl 1080-422-hl-matrices; do
        [ -s "$dir/$name.m2v" ] && continue
        matrices=0
        [ "$name" = 1080-422-hl ] || matrices=1
        "$tool" 1920x1080 422 50 200 5 58 $matrices "$dir/$name.m2v.tmp" 2> /dev/null
        mv "$dir/$name.m2v.tmp" "$dir/$name.m2v"
    done
}
1080-422-hl &
# `1080-422-hl-gaps`: the same profile, level, rate and groups, interlaced
# with motion, but each slice one whole macroblock row and only 58 of the 68
# rows given a slice (which ones changes from picture to picture). The
# 4:2:2 and High profiles let slices leave rows out; a decoder shows what
# its frame store held there.
1080-422-hl-gaps() {
    local tool=${ZR_FRAME_STREAM:-zr_frame_stream} out="$dir/1080-422-hl-gaps.m2v"
    [ -s "$out" ] && return 0
    if ! command -v "$tool" > /dev/null; then
        echo "streams.sh: 1080-422-hl-gaps skipped: no zr_frame_stream (build it, or set ZR_FRAME_STREAM)" >&2
        return 0
    fi
    "$tool" 1920x1080 422 50 200 5 58r 0 "$out.tmp" 2> /dev/null
    mv "$out.tmp" "$out"
}
1080-422-hl-gaps &
status=0
for job in $(jobs -p); do wait "$job" || status=1; done
[ $status -eq 0 ] || { echo "streams.sh: a stream could not be made" >&2; exit 1; }
echo "$dir"
