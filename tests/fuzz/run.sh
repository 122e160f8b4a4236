#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a folder of their own and runs them on the seed
# corpus: "build" only builds, "short [target...]" runs each a few seconds (make test),
# "long [target...]" runs each until a count of executions or a time limit (make fuzz).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${KV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
mode="${1:-short}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(http loaders expression)

SHORT_SECONDS="${KV_FUZZ_SHORT_SECONDS:-4}"
LONG_RUNS="${KV_FUZZ_RUNS:-10000000}"
LONG_SECONDS="${KV_FUZZ_SECONDS:-3600}"
LONG_FORKS="${KV_FUZZ_FORKS:-4}"

build_targets() {
    if [ ! -f "$build/build.ninja" ]; then
        CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            >/dev/null
    fi
    ninja -C "$build" fuzz_http fuzz_loaders fuzz_expression >/dev/null
}

# New inputs go to a scratch folder so the committed seed corpus stays as it is.
run_target() {
    local target="$1"; shift
    local work="$build/corpus/$target"
    mkdir -p "$work"
    local dict=()
    [ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")
    "$build/fuzz_$target" "${dict[@]}" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/" "$@" "$work" "$here/corpus/$target"
}

case "$mode" in
    build) build_targets ;;
    short)
        build_targets
        for t in "${targets[@]}"; do run_target "$t" -max_total_time="$SHORT_SECONDS"; done ;;
    long)
        build_targets
        pids=()
        for t in "${targets[@]}"; do
            # Forked workers share one corpus; the run stops at the count, the time limit or
            # the first crash.
            run_target "$t" -fork="$LONG_FORKS" -runs="$LONG_RUNS" \
                -max_total_time="$LONG_SECONDS" >"$build/long-$t.log" 2>&1 &
            pids+=($!)
        done
        status=0
        for i in "${!targets[@]}"; do
            wait "${pids[$i]}" || status=1
            echo "== ${targets[$i]}"
            grep -a -E "^#[0-9]+:|INFO: exiting|ERROR|SUMMARY" "$build/long-${targets[$i]}.log" |
                tail -n 3
        done
        exit "$status" ;;
    *) echo "usage: $0 build|short|long [http|loaders|expression...]" >&2; exit 2 ;;
esac
