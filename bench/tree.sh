#!/usr/bin/env bash
# bench/tree.sh [FILES] [RUNS]: a tree of many small files (8,000 by
# default, five levels deep) as a tar, a zip and an lzh, each extracted into
# a destination twelve directories deep by quib and by the peers of
# its format (GNU tar and bsdtar; unzip and bsdtar; the Java lha of
# jlha-utils and bsdtar). Each run of each tool gets a fresh destination
# made before its timer starts; runs are paired (every tool once per round,
# in turn), each tool's exit status is checked and its output compared with
# the tree before anything is reported. Prints per tool the median time and
# its range, and per peer the median of the paired ratios peer/quib (above
# 1: quib is faster). Then counts the stat-family system calls of one
# extraction of the tar by quib and by GNU tar (strace -c).
# QUIB=path/to/other/quib measures another build. The tree and its archives
# are kept for the next run in BENCH_DIR (default build-bench/bench-tree).
. "$(dirname "$0")/common.sh"
bench_init bsdtar:libarchive-tools lha:jlha-utils unzip:unzip zip:zip strace:strace
files=${1:-8000}
runs=${2:-7}
work=${BENCH_DIR:-$PWD/build-bench/bench-tree}
mkdir -p "$work"
bench_settings "$work" '"AutoCreate"=dword:00000000' '"ConfirmOverwrite"=dword:00000000'
tree=$work/tree-$files
if [ ! -d "$tree" ]; then
  python3 - "$tree" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(7)
line = b"member header block window archive tree\n"
for i in range(count):
    # Five levels: 10 x 8 x 5 x 4 directories, files at the bottom.
    d = os.path.join(root, "a%02d" % (i % 10), "b%d" % (i // 10 % 8), "c%d" % (i // 80 % 5), "d%d" % (i // 400 % 4))
    os.makedirs(d, exist_ok=True)
    n = random.randint(200, 12000)
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        f.write((line * (n // len(line) + 1))[:n])
PY
fi
[ -f "$work/tree.tar" ] || tar -cf "$work/tree.tar" -C "$tree" .
[ -f "$work/tree.zip" ] || (cd "$tree" && zip -qr "$work/tree.zip" .)
[ -f "$work/tree.lzh" ] || (cd "$tree" && lha -aq "$work/tree.lzh" a* >/dev/null)
deep=$work/deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11/l12
mkdir -p "$deep"

python3 - "$quib" "$work" "$tree" "$deep" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, time
quib, work, tree, deep, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

def manifest(root):
    out = []
    for d, dirs, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            out.append((os.path.relpath(p, root), os.path.getsize(p)))
    return sorted(out)

expected = manifest(tree)
tools = {
    "tar": [("quib", lambda a, o: [quib, "-i-", "-sd", o, a], None),
            ("GNU tar", lambda a, o: ["tar", "-xf", a, "-C", o], None),
            ("bsdtar", lambda a, o: ["bsdtar", "-xf", a, "-C", o], None)],
    "zip": [("quib", lambda a, o: [quib, "-i-", "-sd", o, a], None),
            ("unzip", lambda a, o: ["unzip", "-qo", a, "-d", o], None),
            ("bsdtar", lambda a, o: ["bsdtar", "-xf", a, "-C", o], None)],
    "lzh": [("quib", lambda a, o: [quib, "-i-", "-sd", o, a], None),
            ("jlha", lambda a, o: ["lha", "-xq", a], "cwd"),
            ("bsdtar", lambda a, o: ["bsdtar", "-xf", a, "-C", o], None)],
}
for fmt, entries in tools.items():
    archive = os.path.join(work, "tree." + fmt)
    times = {name: [] for name, _, _ in entries}
    for r in range(runs):
        for name, command, cwd in entries:
            out = os.path.join(deep, "%s-%s-%d" % (fmt, name.replace(" ", ""), r))
            os.makedirs(out)
            start = time.perf_counter()
            p = subprocess.run(command(archive, out), cwd=out if cwd else None,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            elapsed = time.perf_counter() - start
            if p.returncode != 0:
                sys.exit("%s on %s: exit status %d\n%s" % (name, fmt, p.returncode, p.stdout.decode(errors="replace")))
            got = manifest(out)
            if got != expected:
                sys.exit("%s on %s: the output differs from the tree (%d files, %d expected)" % (name, fmt, len(got), len(expected)))
            shutil.rmtree(out)
            times[name].append(elapsed)
    q = times["quib"]
    line = ["%s (%d files): quib %.3f s [%.3f-%.3f]" % (fmt, len(expected), statistics.median(q), min(q), max(q))]
    for name, _, _ in entries[1:]:
        t = times[name]
        ratio = statistics.median(t[i] / q[i] for i in range(runs))
        line.append("%s %.3f s [%.3f-%.3f] (%s/quib %.2f)" % (name, statistics.median(t), min(t), max(t), name, ratio))
    print(", ".join(line))
PY

# stat-family calls of one extraction of the tar, quib against GNU tar.
count_stats() {
  strace -f -c -o "$work/strace.txt" "$@" >/dev/null 2>&1
  awk '$NF ~ /^(stat|lstat|fstat|newfstatat|fstatat64|statx)$/ { n += $4 } END { print n + 0 }' "$work/strace.txt"
}
out=$deep/strace-quib; rm -rf "$out"; mkdir -p "$out"
q=$(count_stats "$quib" -i- -sd "$out" "$work/tree.tar")
out=$deep/strace-tar; rm -rf "$out"; mkdir -p "$out"
t=$(count_stats tar -xf "$work/tree.tar" -C "$out")
rm -rf "$deep"/strace-*
echo "stat calls for the tar: quib $q, GNU tar $t"
