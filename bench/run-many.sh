#!/usr/bin/env bash
# bench/run-many.sh [COUNT]: a run over a directory of many small tar files
# (default 10,000): quib's directory recursion against a shell loop over
# `tar xf`. The job queue and the log must stay linear; the ratio shows what
# a run costs per archive compared with starting tar once per file. Both put
# each archive's member into archives/NAME, a folder named after the archive.
. "$(dirname "$0")/common.sh"
bench_init
count=${1:-10000}
mkdir -p "$work/src" "$work/archives" "$work/expect/archives"
head -c 2000 /dev/urandom >"$work/src/member.bin"
tar cf "$work/one.tar" -C "$work/src" member.bin
echo "making $count tar files..." >&2
seq "$count" | xargs -P "$(nproc)" -I{} cp "$work/one.tar" "$work/archives/a{}.tar"
seq "$count" | xargs -P "$(nproc)" -I{} sh -c "mkdir '$work/expect/archives/a{}' && cp '$work/src/member.bin' '$work/expect/archives/a{}/'"
bench_settings "$work" '"AutoCreate"=dword:00000001' '"AutoCreateSmart"=dword:00000000' \
  '"ConfirmRecurDirectory"=dword:00000000'
RUNS=${RUNS:-3} bench_compare "$work/expect" "$count tar files in one directory" \
  quib "$quib -i- -c+ -sd {out} $work/archives" \
  "tar loop" "for f in $work/archives/*.tar; do d=archives/\$(basename \$f .tar); mkdir -p \$d && tar xf \$f -C \$d || exit 1; done"
