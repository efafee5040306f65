#!/usr/bin/env bash
# bench/small.sh [RUNS]: what a run of one small member costs (process start,
# settings, the run's threads) against GNU tar and bsdtar on the same tar,
# in many paired runs (default 200).
. "$(dirname "$0")/common.sh"
bench_init bsdtar:libarchive-tools
mkdir -p "$work/one"
echo "one small member" >"$work/one/note.txt"
tar -cf "$work/one.tar" -C "$work/one" note.txt
q="$quib $quib_args"
RUNS=${1:-${RUNS:-200}} bench_compare "$work/one" "tar of one small member" \
  quib "$q -sd {out} $work/one.tar" \
  "GNU tar" "tar -xf $work/one.tar" \
  bsdtar "bsdtar -xf $work/one.tar"
