# The shared start of every bench/*.sh (sourced):
#   bench_init [TOOL:PACKAGE ...]  goes to the source tree, installs the
#       missing tools, builds quib in build-bench (QUIB overrides the binary),
#       makes the work directory $work (under BENCH_TMP, default /tmp;
#       removed at exit unless BENCH_KEEP=1) with a settings file of its own.
#   bench_compare EXPECTED TITLE NAME COMMAND [NAME COMMAND ...]
#       paired, interleaved runs of the commands, each in a fresh directory
#       ({out}) and checked against the files of EXPECTED (bench/harness.py).
#       quib is named first; QUIB_BASE=path adds an older quib binary beside it;
#       BENCH_ONLY=TEXT runs only the comparisons whose title holds TEXT.
#   $quib and $quib_args: the binary and its usual switches.
set -euo pipefail

bench_init() {
  cd "$(dirname "${BASH_SOURCE[1]}")/.."
  local need=() tool
  for tool in python3:python3 /usr/bin/time:time "$@"; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || need+=("${tool#*:}")
  done
  if ((${#need[@]})); then
    local sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    flock /tmp/apt.lock $sudo apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive flock /tmp/apt.lock $sudo apt-get install -y -q "${need[@]}" >/dev/null
  fi
  if [ -z "${QUIB:-}" ]; then
    scripts/setup.sh build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIB_TESTS=OFF >/dev/null
    QUIB=$PWD/build-bench/quib
  fi
  quib=$QUIB
  quib_args="-i- -c-"
  bench_root=$PWD
  work=$(mktemp -d "${BENCH_TMP:-/tmp}/quib-bench-XXXXXX")
  [ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
  . bench/settings.sh
  bench_settings "$work"
  echo "$(uname -n): $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), quib $quib" >&2
}

bench_compare() {
  local expected=$1 title=$2
  shift 2
  [ -z "${BENCH_ONLY:-}" ] || [[ $title == *"$BENCH_ONLY"* ]] || return 0
  local extra=()
  if [ -n "${QUIB_BASE:-}" ]; then
    extra=("quib (before)" "${2//$quib/$QUIB_BASE}")
  fi
  python3 "$bench_root/bench/harness.py" --expected "$expected" --title "$title" --workdir "$work" \
    "$1" "$2" "${extra[@]}" "${@:3}"
}

# bench_mixed FILE BYTES: text and binaries of this system, as the archives
# people extract hold them (the same bytes on every run of one machine).
bench_mixed() {
  [ -f "$1" ] && [ "$(stat -c %s "$1")" = "$2" ] && return
  { for _ in 1 2 3 4 5 6; do tar cf - /usr/include /usr/share/doc /usr/lib/x86_64-linux-gnu 2>/dev/null; done; } \
    | head -c "$2" >"$1" || true # tar ends on the closed pipe
}

# bench_tree DIR [FILES]: a tree of small and medium files (default 3,000)
# five levels deep, text and binary, made the same way every time.
bench_tree() {
  python3 - "$1" "${2:-3000}" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(3000)]
for n in range(count):
    parts = [f"d{rng.randrange(6)}" for _ in range(rng.randint(1, 5))]
    d = os.path.join(root, *parts)
    os.makedirs(d, exist_ok=True)
    size = int(rng.paretovariate(1.2) * 2000) % (512 << 10)
    if rng.random() < 0.7:
        text = ' '.join(rng.choice(words) for _ in range(size // 5 + 1)).encode()[:size]
    else:
        text = rng.randbytes(size // 2) * 2
    with open(os.path.join(d, f"f{n:05d}.{'txt' if rng.random() < 0.7 else 'bin'}"), 'wb') as f:
        f.write(text)
PY
}
