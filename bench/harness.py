#!/usr/bin/env python3
"""Paired, interleaved timing of extraction commands (used by bench/common.sh).

harness.py --expected DIR [--runs N] [--warmup N] [--title TEXT] NAME COMMAND [NAME COMMAND ...]

Every round runs every command once, in an order that rotates from round to
round, each in a fresh empty directory made before its timer starts (and
removed after it stops) that is also its working directory; "{out}" in a
command stands for that directory. A command runs without a shell unless it
holds shell syntax (> | ; & $). After every run the exit status must be 0 and
the directory must hold exactly the files of DIR, byte for byte; otherwise
the benchmark stops. The first command is the reference: each other's time
is divided by its time in the same round, and the median and range of these
ratios are printed (above 1: the first command is faster), with each
command's median time and range, and its peak resident memory (of it and
its children, from one more run under GNU time).
"""
import argparse, filecmp, os, shlex, shutil, statistics, subprocess, sys, tempfile, time

def tree(root):
    found = {}
    for base, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(base, d))]:
            path = os.path.join(base, name)
            found[os.path.relpath(path, root)] = path
    return found

def check(out, expected, name):
    got, want = tree(out), tree(expected)
    if set(got) != set(want):
        missing = sorted(set(want) - set(got))[:5]
        extra = sorted(set(got) - set(want))[:5]
        sys.exit(f"{name}: wrong files in the output (missing {missing}, unexpected {extra})")
    for rel, path in want.items():
        if not filecmp.cmp(path, got[rel], shallow=False):
            sys.exit(f"{name}: {rel} differs from the expected file")

def run_once(command, workdir, measure_memory=False):
    out = tempfile.mkdtemp(prefix="run-", dir=workdir)
    text = command.replace("{out}", shlex.quote(out))
    argv = ["/bin/sh", "-c", text] if any(c in text for c in "><|;&$") else shlex.split(text)
    if measure_memory:
        # Started from this process, the child's peak would count the
        # interpreter it was forked from: let GNU time start it.
        argv = ["/usr/bin/time", "-f", "%M", "-o", os.path.join(workdir, "rss.txt")] + argv
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=out, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    return out, elapsed, usage.ru_maxrss, child.returncode, err

def main():
    p = argparse.ArgumentParser()
    p.add_argument("--expected", required=True)
    p.add_argument("--runs", type=int, default=int(os.environ.get("RUNS", 5)))
    p.add_argument("--warmup", type=int, default=1)
    p.add_argument("--title", default="")
    p.add_argument("--workdir", default=None)
    p.add_argument("pairs", nargs="+")
    a = p.parse_args()
    if len(a.pairs) % 2:
        sys.exit("harness: NAME COMMAND pairs expected")
    names, commands = a.pairs[0::2], a.pairs[1::2]
    workdir = a.workdir or os.path.dirname(os.path.abspath(a.expected))
    times = {n: [] for n in names}
    rss = {}
    load_before = os.getloadavg()
    for round_ in range(a.warmup + a.runs):
        k = round_ % len(names)
        for i in list(range(k, len(names))) + list(range(k)):
            name = names[i]
            out, elapsed, maxrss, code, err = run_once(commands[i], workdir)
            if code != 0:
                sys.exit(f"{name}: exit status {code}\n{err[-2000:]}")
            check(out, a.expected, name)
            shutil.rmtree(out)
            if round_ >= a.warmup:
                times[name].append(elapsed)
    for name, command in zip(names, commands):
        out, _, _, code, err = run_once(command, workdir, measure_memory=True)
        if code != 0:
            sys.exit(f"{name}: exit status {code}\n{err[-2000:]}")
        check(out, a.expected, name)
        shutil.rmtree(out)
        rss[name] = int(open(os.path.join(workdir, "rss.txt")).read().split()[-1])
    load_after = os.getloadavg()
    ref = names[0]
    print(f"{a.title}  [{a.runs} paired runs; load {load_before[0]:.1f} -> {load_after[0]:.1f} on {os.cpu_count()} cores]")
    for n in names:
        t = times[n]
        line = (f"  {n:<28} {statistics.median(t) * 1000:9.1f} ms  ({min(t) * 1000:.1f}-{max(t) * 1000:.1f})"
                f"  peak RSS {rss[n] / 1024:7.1f} MiB")
        if n != ref:
            r = [x / y for x, y in zip(t, times[ref])]
            line += f"   {ref} is {statistics.median(r):.2f}x as fast ({min(r):.2f}-{max(r):.2f})"
        print(line)
    sys.stdout.flush()

main()
