#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Makes the benchmark streams into a cache folder outside the repository
# (ZR_BENCH_DIR, default ${XDG_CACHE_HOME:-~/.cache}/zrzizare-bench) and prints
# the folder. A stream already there is kept. The pictures are a moving test
# pattern with temporal noise, so that the coefficient load is that of camera
# material rather than of flat synthetic areas. The cam-* streams are real
# camera footage and slices-1mb a conformance stream of one-macroblock
# slices, both made from the streams in ZR_STREAMS_DIR (below). Each stream
# runs long enough that process start-up is well under 5% of a decode.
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
# The encoder settings of each kind of stream, shared by the test-pattern
# streams and the camera ones (make_camera below).
# 1080i 4:2:0, 25 Mb/s, B frames.
enc_1080i_420=(-c:v mpeg2video -b:v 25M -maxrate 25M -bufsize 9M -g 12 -bf 2 "${interlaced[@]}")
# 1080i 4:2:2, 50 Mb/s (4:2:2 profile).
enc_1080i_422=(-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -maxrate 50M -bufsize 17M -g 12 -bf 2
    "${interlaced[@]}")
# 720p, progressive, 50 frames a second.
enc_720p=(-c:v mpeg2video -b:v 18M -maxrate 18M -bufsize 7M -g 12 -bf 2)
# 576i and 576p, 8 Mb/s.
enc_576=(-c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -g 12 -bf 2)
# MPEG-1 SIF, 1.15 Mb/s.
enc_mpeg1_sif=(-c:v mpeg1video -b:v 1150k -maxrate 1150k -bufsize 320k -g 15 -bf 2)

make 1080i-420 1920x1080 25 8 "${enc_1080i_420[@]}" &
make 1080i-422 1920x1080 25 8 "${enc_1080i_422[@]}" &
make 720p 1280x720 50 8 "${enc_720p[@]}" &
make 576i 720x576 25 30 "${enc_576[@]}" "${interlaced[@]}" &
make 576p 720x576 25 30 "${enc_576[@]}" &
make mpeg1-sif 352x240 30000/1001 120 "${enc_mpeg1_sif[@]}" &

# Camera content (cam-*): natural interlaced footage from the conformance
# streams in ZR_STREAMS_DIR (default ../shared/streams beside the
# repository), re-encoded with the settings of the test-pattern stream of
# the same kind. Each source is only 3 or 4 frames long, so each becomes a
# scene of 2 s: bwdif splits every frame into its two fields (50 pictures a
# second from a 25-frame source, each a moment of the camera's own), the
# pictures play forward and back in a loop (no jump at the loop point), and
# the scenes follow one another, cut as in edited footage, the whole
# sequence looped when the stream is longer than one round of scenes (at
# 720x576, so that the loop holds at most 330 MB of pictures) and scaled to
# the stream's size. An interlaced stream weaves two consecutive pictures
# into a frame (tinterlace=interleave_top): its top and bottom fields show
# different moments, as a camera's do. The 29.97-frame progressive stream
# (MPEG-1 SIF) takes every other picture. Without the sources the cam-* streams are skipped
# with a message.
streams_src=${ZR_STREAMS_DIR:-$(cd "$(dirname "$0")/.." && pwd)/../shared/streams}
# Harbour, mobile and calendar, flower garden, cheerleaders; the 4:2:2
# streams take the 4:2:2 mobile and calendar (make_camera reads them by name).
# shellcheck disable=SC2034
cam_scenes_420=(hhi-hhi_burst_short lep-bits_conf_lep_11 tcela-tcela-6-slices gi-gi4)
# shellcheck disable=SC2034
cam_scenes_422=(hhi-hhi_burst_short 422-profile-Tek9-422-uniformVLC tcela-tcela-6-slices gi-gi4)

# make_camera NAME SIZE RATE SECONDS i|p 420|422 ENCODER-OPTIONS...
make_camera() {
    local name=$1 size=$2 rate=$3 seconds=$4 scan=$5 chroma=$6
    shift 6
    local out="$dir/$name.m2v"
    [ -s "$out" ] && return 0
    local -n scenes=cam_scenes_$chroma
    local src inputs=() graph='' labels='' i=0 step=1 n total scene
    # Pictures a second before weaving, and the stream's length in them.
    local prate=$rate
    [ "$scan" = i ] && prate="$rate*2"
    [ "$scan" = p ] && [ "$(python3 -c "print(int($rate < 40))")" = 1 ] && step=2
    total=$(python3 -c "import math; print(math.ceil($prate * $seconds))")
    scene=$(python3 -c "import math; print(math.ceil($prate * 2))")
    for src in "${scenes[@]}"; do
        src=$streams_src/$src.m2v
        if [ ! -s "$src" ]; then
            echo "streams.sh: $name skipped: no $src (set ZR_STREAMS_DIR)" >&2
            return 0
        fi
        inputs+=(-i "$src")
        # The source's pictures after bwdif (and the step).
        n=$(ffmpeg -nostdin -v error -i "$src" -vf "bwdif=mode=send_field,select=not(mod(n\,$step))" \
            -f framecrc - | grep -vc '^#')
        graph+="[$i:v]bwdif=mode=send_field,select=not(mod(n\,$step)),setfield=prog,split[f$i][b$i];"
        graph+="[b$i]reverse,trim=start_frame=1:end_frame=$((n - 1))[r$i];"
        graph+="[f$i][r$i]concat,loop=loop=-1:size=$((2 * n - 2)),trim=end_frame=$scene,"
        graph+="scale=720x576,format=yuv${chroma}p,setsar=1,setpts=N/($prate*TB)[s$i];"
        labels+="[s$i]"
        i=$((i + 1))
    done
    local rounds=$(( (total + i * scene - 1) / (i * scene) - 1 ))
    graph+="${labels}concat=n=$i,loop=loop=$rounds:size=$((i * scene)),trim=end_frame=$total,"
    graph+="scale=$size,setsar=1,setpts=N/($prate*TB)"
    [ "$scan" = i ] && graph+=",tinterlace=interleave_top,setfield=tff"
    graph+="[v]"
    ffmpeg -nostdin -hide_banner -loglevel error -y "${inputs[@]}" -filter_complex "$graph" \
        -map '[v]' -r "$rate" "$@" -f mpeg2video "$out.tmp"
    mv "$out.tmp" "$out"
}
# Their lengths keep the start-up of ffmpeg -threads 1 (55 ms, against 2 ms
# for zrdec and 4 ms for mpeg2dec) near 5% of its decode: twice or more the
# test-pattern streams' lengths.
make_camera cam-1080i-420 1920x1080 25 16 i 420 "${enc_1080i_420[@]}" &
make_camera cam-1080i-422 1920x1080 25 16 i 422 "${enc_1080i_422[@]}" &
make_camera cam-720p 1280x720 50 20 p 420 "${enc_720p[@]}" &
make_camera cam-576i 720x576 25 60 i 420 "${enc_576[@]}" "${interlaced[@]}" &
make_camera cam-mpeg1-sif 352x240 30000/1001 360 p 420 "${enc_mpeg1_sif[@]}" &

# The one-macroblock-slice stream (slices-1mb): the conformance stream of
# 720x480 pictures cut into 1,350 slices of one macroblock each, 4 frames
# (I, P and two B, one sequence header), repeated whole 300 times: 1,200
# frames, 40 s.
make_repeated() {
    local name=$1 src=$streams_src/$2.m2v times=$3
    local out="$dir/$name.m2v"
    [ -s "$out" ] && return 0
    if [ ! -s "$src" ]; then
        echo "streams.sh: $name skipped: no $src (set ZR_STREAMS_DIR)" >&2
        return 0
    fi
    local k
    for ((k = 0; k < times; ++k)); do cat "$src"; done >"$out.tmp"
    mv "$out.tmp" "$out"
}
make_repeated slices-1mb tcela-tcela-6-slices 300 &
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
