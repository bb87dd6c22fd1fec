# SPDX-License-Identifier: BSD-2-Clause
# What fuzz/run, fuzz/campaign, fuzz/replay-check and fuzz/refresh-corpus
# know of the targets; sourced from the top of the tree.

# Every target, in the order fuzz/campaign gives them cores.
all_targets=(decoder stream large headers workers frames workers_tsan frames_tsan)

# The corpus a target grows and keeps: a thread-sanitizer build shares its
# twin's (the inputs are the same, the build differs).
corpus_of() { echo "${1%_tsan}"; }

# The layout of a target's inputs, the seed folder fuzz/make_corpus.py
# writes for it: fuzz_workers reads fuzz_decoder's records, fuzz_frames
# whole streams as fuzz_stream.
layout_of() {
    case "${1%_tsan}" in
    workers) echo decoder ;;
    frames) echo stream ;;
    *) echo "${1%_tsan}" ;;
    esac
}

# The options every run of a target takes. The small targets take inputs of
# up to 4 KB: a picture cut down to their size holds less. fuzz_large takes
# whole pictures of large sequences.
options_of() {
    local len
    case "${1%_tsan}" in large) len=65536 ;; *) len=4096 ;; esac
    local dict=""
    [ "$1" = headers ] || dict=-dict=$PWD/fuzz/mpeg.dict
    echo "-max_len=$len -timeout=20 -rss_limit_mb=2560 $dict"
}

# The folders a target reads besides the corpus it grows (libFuzzer writes
# only into the first folder it is given): the kept corpus, the regression
# inputs, and the seeds in SEEDS (fuzz/make_corpus.py's output), those that
# exist.
inputs_of() {
    local t=$1 seeds=$2 d
    for d in "fuzz/corpus/$(corpus_of "$t")" "fuzz/regressions/$(corpus_of "$t")" \
        "$seeds/$(layout_of "$t")"; do
        [ -d "$d" ] && echo "$d"
    done
}

# The kept corpus's budget (fuzz/README.md): each target's folder at most
# this many bytes, all of them together at most the total.
corpus_target_budget=$((640 * 1024))
corpus_total_budget=$((4 * 1024 * 1024))

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# fuzz/tsan.supp: the coverage counters, which every thread bumps unguarded.
# report_signal_unsafe=0: a target that aborts on a difference must write
# its finding from libFuzzer's signal handler, not report that handler.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0:suppressions=$PWD/fuzz/tsan.supp
