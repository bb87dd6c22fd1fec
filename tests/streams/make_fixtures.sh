#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Makes the small fixture streams of tests/streams/ from synthetic sources with
# Debian's ffmpeg (mpeg1video, mpeg2video encoders) and mjpegtools' mpeg2enc.
# The outputs are committed; run this again only to change the set, then
# update README.md and tools/update_regression_md5.sh's table.
#
#   tests/streams/make_fixtures.sh [output-dir]    (default: this script's dir)
#
# Every command is written out below exactly as it runs.
set -eu
out=${1:-$(cd "$(dirname "$0")" && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff="ffmpeg -hide_banner -loglevel error -y"

# Synthetic sources.
src_test() { # size
    echo "testsrc=size=$1:rate=25,format=yuv420p" ; }
src_mandel() {
    echo "mandelbrot=size=$1:rate=25,format=yuv420p" ; }
src_noise() {
    echo "testsrc2=size=$1:rate=25,noise=alls=30:allf=t,format=yuv420p" ; }

# --- ffmpeg, MPEG-1 ---------------------------------------------------------
$ff -f lavfi -i "$(src_test 352x240)" -frames:v 9 -c:v mpeg1video -g 6 -bf 2 \
    -q:v 6 "$out/ff-m1v-352x240-ibbp.m1v"
$ff -f lavfi -i "$(src_noise 176x120)" -frames:v 6 -c:v mpeg1video -g 3 -bf 0 \
    -q:v 2 "$out/ff-m1v-176x120-noise-ip.m1v"

# --- ffmpeg, MPEG-2 progressive --------------------------------------------
$ff -f lavfi -i "$(src_test 176x120)" -frames:v 9 -c:v mpeg2video -g 6 -bf 2 \
    -q:v 4 "$out/ff-m2v-176x120-ibbp.m2v"
$ff -f lavfi -i "$(src_mandel 200x136)" -frames:v 4 -c:v mpeg2video -g 4 -bf 1 \
    -q:v 3 -intra_vlc 1 -alternate_scan 1 "$out/ff-m2v-200x136-intravlc-altscan.m2v"
$ff -f lavfi -i "$(src_noise 176x144)" -frames:v 4 -c:v mpeg2video -g 2 -bf 0 \
    -q:v 2 -qmax 28 -non_linear_quant 1 -dc 10 "$out/ff-m2v-176x144-nonlinear-dc10.m2v"
$ff -f lavfi -i "$(src_test 176x144)" -frames:v 4 -c:v mpeg2video -g 4 -bf 1 \
    -q:v 1 -dc 11 -intra_vlc 1 "$out/ff-m2v-176x144-q1-dc11.m2v"
# Custom matrices (zigzag order as ffmpeg takes them), both intra and non-intra.
imat=8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,70,71
nmat=16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,70,71,72,73,74,75,76,77,78,79
$ff -f lavfi -i "$(src_mandel 176x120)" -frames:v 5 -c:v mpeg2video -g 5 -bf 1 \
    -q:v 3 -intra_matrix $imat -inter_matrix $nmat "$out/ff-m2v-176x120-matrices.m2v"
$ff -f lavfi -i "$(src_mandel 176x120)" -frames:v 5 -c:v mpeg1video -g 5 -bf 1 \
    -q:v 3 -intra_matrix $imat -inter_matrix $nmat "$out/ff-m1v-176x120-matrices.m1v"

# --- ffmpeg, MPEG-2 interlaced (frame pictures, field DCT and field MC) ----
$ff -f lavfi -i "$(src_mandel 720x576)" -frames:v 3 -c:v mpeg2video -g 3 -bf 1 \
    -q:v 6 -flags +ilme+ildct -top 1 "$out/ff-m2v-720x576-ilace-tff.m2v"
$ff -f lavfi -i "$(src_test 352x288)" -frames:v 6 -c:v mpeg2video -g 6 -bf 2 \
    -q:v 5 -flags +ilme+ildct -top 0 -alternate_scan 1 "$out/ff-m2v-352x288-ilace-bff.m2v"

# --- ffmpeg, MPEG-2 4:2:2 ---------------------------------------------------
$ff -f lavfi -i "testsrc=size=352x288:rate=25,format=yuv422p" -frames:v 6 \
    -c:v mpeg2video -pix_fmt yuv422p -g 6 -bf 2 -q:v 4 "$out/ff-m2v-352x288-422-ibbp.m2v"
$ff -f lavfi -i "testsrc2=size=176x120:rate=25,noise=alls=20:allf=t,format=yuv422p" \
    -frames:v 4 -c:v mpeg2video -pix_fmt yuv422p -g 4 -bf 1 -q:v 3 \
    -flags +ilme+ildct -intra_vlc 1 "$out/ff-m2v-176x120-422-ilace.m2v"

# --- mjpegtools mpeg2enc from y4m sources ----------------------------------
y4m() { # name lavfi-source frames [extra ffmpeg output options]
    $ff -f lavfi -i "$2" -frames:v "$3" ${4:-} -f yuv4mpegpipe "$tmp/$1.y4m" ; }
y4m mandel "$(src_mandel 352x288)" 6
y4m noise "$(src_noise 352x288)" 6
y4m ilace "testsrc2=size=352x576:rate=25,format=yuv420p" 4 "-vf setfield=tff"
enc="mpeg2enc -v 0"
$enc -f 3 -b 8000 -V 230 -q 6 -g 6 -G 6 -R 2 -o "$out/m2e-mpeg2-352x288-ibbp.m2v" < "$tmp/mandel.y4m"
$enc -f 0 -b 4000 -V 230 -q 6 -g 6 -G 6 -R 2 -o "$out/m2e-mpeg1-352x288-ibbp.m1v" < "$tmp/noise.y4m"
# (-I 2, per-field encoding, crashes this mpeg2enc build; field pictures come
# from the reference streams and the bitstream writer instead.)
$enc -f 3 -b 8000 -V 230 -q 5 -I 1 -g 4 -G 4 -R 0 --dualprime-mpeg2 -D 9 -o "$out/m2e-mpeg2-352x576-dualprime.m2v" < "$tmp/ilace.y4m"
$enc -f 3 -b 8000 -V 230 -q 4 -g 3 -G 3 -R 1 -K hi-res -D 10 -o "$out/m2e-mpeg2-352x288-hires-matrix.m2v" < "$tmp/mandel.y4m"

ls -l "$out"/*.m1v "$out"/*.m2v
