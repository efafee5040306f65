#!/usr/bin/env bash
# Builds and runs the whole test suite, then the same tests under ASan+UBSan.
set -euo pipefail
cd "$(dirname "$0")"
jobs=${QUIB_JOBS:-$(nproc)} # QUIB_JOBS=N on a shared machine

export QUIB_WITH_TEST_TOOLS=1
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQUIB_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The fuzz targets must build with clang and pass their seed inputs.
scripts/setup.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUIB_FUZZ=ON -DQUIB_TESTS=OFF -DQUIB_SANITIZE=ON >/dev/null
for target in build-fuzz/fuzz/fuzz_*; do
  format=${target##*/fuzz_}
  # Single files are run once each; libFuzzer writes nothing beside them.
  mapfile -t seeds < <(find tests/data/"$format" fuzz/seeds/"$format" -type f 2>/dev/null)
  ((${#seeds[@]})) || continue
  UBSAN_OPTIONS=halt_on_error=1 "$target" "${seeds[@]}" >/dev/null 2>&1 ||
    { echo "fuzz target $format fails on its seeds" >&2; exit 1; }
done
echo "fuzz targets: seeds pass"
