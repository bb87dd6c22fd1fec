#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The frame index and frame-N access beside decoding from the start, on one
# large stream: the index pass against a plain decode, and libzrzizare-host
# answering random frames and stepping back (zr_frame_access, which prints
# the mean per frame) against zrdec --start N and a decode up to frame N.
#
#   bench/frame_access/run.sh BUILD_DIR STREAM [RUNS]
#
# STREAM is an elementary stream or a container; its index is written
# beside it in the bench's temporary folder. Commands run on BENCH_CORES
# (default 3-6), hyperfine with one warm-up run.
set -euo pipefail
build=$(cd "$1" && pwd)
stream=$2
runs=${3:-5}
cores=${BENCH_CORES:-3-6}
zrdec=$build/bin/zrdec
access=$build/bin/zr_frame_access
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=$(taskset -c "$cores" "$zrdec" --frames-json "$stream" | grep -c '"frame":')
middle=$((frames / 2))
echo "$stream: $frames frames; cores $cores"
taskset -c "$cores" hyperfine -N --warmup 1 --runs "$runs" --prepare "rm -f $work/x.zri" \
    "$zrdec --index $work/x.zri $stream" "$zrdec -q $stream"
taskset -c "$cores" "$zrdec" --index "$work/index.zri" "$stream"
for order in "random 50 1" "random 50 2" "backward 300" "forward 300"; do
    # shellcheck disable=SC2086
    taskset -c "$cores" "$access" "$stream" "$work/index.zri" $order
done
taskset -c "$cores" hyperfine -N --warmup 1 --runs "$runs" \
    "$access $stream $work/index.zri random 50 1" \
    "$access $stream $work/index.zri backward 300" \
    "$zrdec -q --start $middle --frames 1 --muxer md5 -o /dev/null $stream" \
    "$zrdec -q --frames $((middle + 1)) $stream"
