#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, address and undefined-behaviour
# sanitizers, from the decoder's and the host's sources.
#   fuzz/build.sh [OUTDIR]      default OUTDIR: build/fuzz
# Targets: fuzz_decoder (records and pictures straight into the decoder),
# fuzz_stream (whole streams through the host's reader and decoding loop),
# fuzz_headers (the host's header parsers and stream reader), fuzz_large
# (fuzz_decoder without the small targets' size cap: pictures of every size).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/fuzz}
cxx=${CXX_FUZZ:-clang++}
mkdir -p "$out/obj"

flags=(-std=c++20 -O2 -g -fno-omit-frame-pointer -I. -Iinclude
       -fsanitize=address,undefined -fno-sanitize-recover=all -pthread)
# The host's optional libraries (digests, images, containers) stay out.
for feature in $(grep -oh 'ZRDEC_HAVE_[A-Z0-9_]*' host/*.cpp host/*.h | sort -u); do
    flags+=("-D$feature=0")
done
core=(module/*.cpp picture/*.cpp slice/*.cpp slice/x86/*.cpp platform/*.cpp)
# The host's library, less what only the command line needs.
host=()
for src in host/*.cpp; do
    case "$src" in host/zrdec.cpp | host/module_loader.cpp | host/options.cpp) ;;
    *) host+=("$src") ;;
    esac
done

# The arithmetic kernels (transforms, prediction, block arithmetic) carry no
# coverage instrumentation: their edges and comparisons depend on sample
# values, not on the syntax, and give the fuzzer nothing to steer by. They
# keep the sanitizers.
uncovered() {
    case "$1" in slice/idct.cpp | slice/dsp.cpp | slice/*_kernels.cpp | slice/x86/*.cpp) return 0 ;; esac
    return 1
}

# One object per source, compiled in parallel, rebuilt when the source is newer.
compile() {
    local src=$1 obj=$2 coverage=-fsanitize=fuzzer-no-link
    uncovered "$src" && coverage=
    # Any newer header rebuilds the object: the targets include the host's
    # headers too, and a stale object with an old class layout is worse than
    # a slow build.
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find module picture slice \
            platform host include fuzz -name '*.h' -newer "$obj" -print -quit)" ]; then
        "$cxx" "${flags[@]}" $coverage ${3:-} -c "$src" -o "$obj"
    fi
}
export -f compile uncovered
export cxx
objects=()
pids=()
for src in "${core[@]}" "${host[@]}" fuzz/fuzz_*.cpp; do
    obj="$out/obj/$(echo "$src" | tr '/' '_').o"
    objects+=("$obj")
    compile "$src" "$obj" &
    pids+=($!)
    # At most nproc compilations at once.
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
done
# fuzz_large: fuzz_decoder's source with every picture size kept.
compile fuzz/fuzz_decoder.cpp "$out/obj/fuzz_fuzz_large.cpp.o" -DZR_FUZZ_LARGE=1 &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done

lib=()
for o in "${objects[@]}"; do
    case "$o" in *fuzz_fuzz_*) ;; *) lib+=("$o") ;; esac
done
pids=()
for target in fuzz_decoder fuzz_stream fuzz_headers fuzz_large; do
    "$cxx" "${flags[@]}" -fsanitize=fuzzer "$out/obj/fuzz_$target.cpp.o" "${lib[@]}" \
        -ldl -o "$out/$target" &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
echo "fuzz targets in $out: fuzz_decoder fuzz_stream fuzz_headers fuzz_large"
