#!/usr/bin/env bash
# bench/bzip2.sh [MB] [RUNS]: bzip2 extraction speed of quib against the
# usual tools, on MB megabytes (default 200) of mixed text and binary data
# compressed by bzip2 -9, in two settings:
#   every core   quib, lbzip2 -n N and 7zz -mmt=N, N = the cores this runs on
#   one core     quib, bzip2 -d and 7zz -mmt=1, all pinned to one core
# Each tool writes its output into a directory of its own made before the
# timer starts; its exit status and its output (compared with the original
# data) are checked after every run, outside the timer. The tools run in
# turn, RUNS times (default 5); printed are the median and the range of each
# tool's times and the median of the paired ratios, peer time / quib time
# (above 1: quib is faster). QUIB_BASE=path adds an older quib binary
# beside the peers.
. "$(dirname "$0")/common.sh"
bench_init bzip2:bzip2 lbzip2:lbzip2 7zz:7zip taskset:util-linux
mb=${1:-200}
runs=${2:-5}
python3 - "$work/data" "$mb" <<'PY'
import random, sys
path, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(4000)]
with open(path, 'wb') as f:
    left = mb * 1000 * 1000
    while left > 0:
        if rng.random() < 0.8:
            chunk = (' '.join(rng.choice(words) for _ in range(2000)) + '\n').encode()
        else:
            chunk = rng.randbytes(2048) * 4
        chunk = chunk[:left]
        f.write(chunk)
        left -= len(chunk)
PY
bzip2 -9 -k "$work/data"
echo "input: $(stat -c %s "$work/data.bz2") bytes compressed, $(stat -c %s "$work/data") bytes of data"

python3 - "$work" "$quib" "$runs" "${QUIB_BASE:-}" <<'PY'
import filecmp, os, shutil, statistics, subprocess, sys, time
work, quib, runs, base = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
archive, original = os.path.join(work, 'data.bz2'), os.path.join(work, 'data')
cores = sorted(os.sched_getaffinity(0))
n = len(cores)
pin_all, pin_one = ['taskset', '-c', ','.join(map(str, cores))], ['taskset', '-c', str(cores[0])]

# Each side: a name and a function of its fresh output directory giving
# (argv, the file the output goes to through stdout or None, the output file).
def quib_side(pin, binary=quib):
    return lambda d: (pin + [binary, '-i-', '-c-', '-sd', d, archive], None, os.path.join(d, 'data'))
def stdout_side(pin, argv):
    return lambda d: (pin + argv + [archive], os.path.join(d, 'data'), os.path.join(d, 'data'))
def sevenzip_side(pin, threads):
    return lambda d: (pin + ['7zz', 'x', '-y', '-bso0', '-bsp0', f'-mmt={threads}', f'-o{d}', archive], None,
                      os.path.join(d, 'data'))

settings = [
    (f'every core ({n})', [('quib', quib_side(pin_all)),
                           (f'lbzip2 -d -n {n}', stdout_side(pin_all, ['lbzip2', '-dc', '-n', str(n)])),
                           (f'7zz -mmt={n}', sevenzip_side(pin_all, n))]),
    ('one core', [('quib', quib_side(pin_one)),
                  ('bzip2 -d', stdout_side(pin_one, ['bzip2', '-dc'])),
                  ('7zz -mmt=1', sevenzip_side(pin_one, 1))]),
]
if base: # an older quib beside the peers, in every setting
    for title, sides in settings:
        sides.insert(1, ('quib (before)', quib_side(pin_all if sides is settings[0][1] else pin_one, base)))

def timed(side, index):
    d = os.path.join(work, f'out-{index}')
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    argv, stdout_path, produced = side(d)
    out = open(stdout_path, 'wb') if stdout_path else subprocess.DEVNULL
    rss_file = os.path.join(work, 'rss.txt')
    start = time.perf_counter()
    status = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', rss_file] + argv, stdout=out,
                            stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if stdout_path:
        out.close()
    if status != 0:
        sys.exit(f'{argv[0]} ... exited with {status}')
    if not filecmp.cmp(produced, original, shallow=False):
        sys.exit(f'{" ".join(argv)}: wrong output')
    shutil.rmtree(d)
    return elapsed, int(open(rss_file).read().split()[-1])

for title, sides in settings:
    times = {name: [] for name, _ in sides}
    rss = {name: 0 for name, _ in sides}
    for run in range(runs):
        for i, (name, side) in enumerate(sides):
            elapsed, kib = timed(side, i)
            times[name].append(elapsed)
            rss[name] = max(rss[name], kib)
    print(f'{title}:')
    q = times['quib']
    print(f'  {"quib":<18} median {statistics.median(q):6.3f} s  range {min(q):.3f}-{max(q):.3f}'
          f'   peak RSS {rss["quib"] / 1024:.1f} MiB')
    for name, _ in sides[1:]:
        t = times[name]
        ratios = [p / x for p, x in zip(t, q)]
        print(f'  {name:<18} median {statistics.median(t):6.3f} s  range {min(t):.3f}-{max(t):.3f}'
              f'   peer/quib {statistics.median(ratios):.2f} (range {min(ratios):.2f}-{max(ratios):.2f})'
              f'   peak RSS {rss[name] / 1024:.1f} MiB')
PY
