#!/usr/bin/env bash
# A run over a directory of many small tar files (default 10,000): quib's
# directory recursion against a shell loop over `tar xf`, in one hyperfine run.
# The job queue and the log must stay linear; the ratio shows what a run costs
# per archive compared with starting tar once per file.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-10000}
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
command -v hyperfine >/dev/null || { sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo; $sudo apt-get install -y -q hyperfine >/dev/null; }
quib=$PWD/build/quib

work=$(mktemp -d /tmp/quib-bench-many-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/archives"
head -c 2000 /dev/urandom > "$work/src/member.bin"
tar cf "$work/one.tar" -C "$work/src" member.bin
echo "making $count tar files..." >&2
seq "$count" | xargs -P "$(nproc)" -I{} cp "$work/one.tar" "$work/archives/a{}.tar"
. bench/settings.sh
bench_settings "$work" '"AutoCreateSmart"=dword:00000000' '"ConfirmRecurDirectory"=dword:00000000'
hyperfine --warmup 1 --runs 3 --export-json "$work/times.json" \
  --prepare "rm -rf '$work/out' '$work/loop'" \
  -n quib "$quib -i- -sd '$work/out' '$work/archives' </dev/null" \
  -n "tar loop" "mkdir -p '$work/loop' && for f in '$work'/archives/*.tar; do d='$work/loop/'\$(basename \"\$f\" .tar); mkdir \"\$d\" && tar xf \"\$f\" -C \"\$d\"; done"

python3 - "$work/times.json" "$count" <<'PY'
import json, sys
runs = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
q, t = runs["quib"], runs["tar loop"]
n = int(sys.argv[2])
print(f"quib {q:.3f} s ({q / n * 1e6:.0f} us per archive), tar loop {t:.3f} s; quib/tar = {q / t:.3f}")
PY
