#!/usr/bin/env bash
# fuzz/run.sh FORMAT SECONDS [JOBS]: builds the libFuzzer target of FORMAT
# with clang (ASan + UBSan) and runs it for SECONDS, seeded from
# tests/data/FORMAT and fuzz/seeds/FORMAT. Findings land in fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${1:?format}
seconds=${2:-600}
jobs=${3:-1}
scripts/setup.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUIB_FUZZ=ON -DQUIB_TESTS=OFF -DQUIB_SANITIZE=ON >/dev/null
corpus=fuzz/corpus-$format
mkdir -p "$corpus" fuzz/artifacts
seeds=()
for dir in tests/data/"$format" fuzz/seeds/"$format"; do
  [ -d "$dir" ] && seeds+=("$dir")
done
# One job runs in this process; more run as workers that log to fuzz-N.log.
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  build-fuzz/fuzz/fuzz_"$format" "$corpus" "${seeds[@]}" -max_total_time="$seconds" \
  -max_len=1048576 -timeout=20 -rss_limit_mb=2048 "${parallel[@]}" \
  -artifact_prefix=fuzz/artifacts/"$format"- -print_final_stats=1
