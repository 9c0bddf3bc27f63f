#!/usr/bin/env python3
"""Lock acquisitions per request from two runs of the lock counter.

    report.py <program> <counts of N requests> <counts of 1 request> <N>

Each count file is what lockcount.so wrote at the end of one run of the
program (see lockcount.c). The per-request figure of a call site is
(count in the long run - count in the short run) / (N - 1): what starting,
connecting and stopping cost is in both runs and drops out.

Call sites are named with addr2line (the program's line tables, inlined
frames included) after the innermost frame in the project's own sources,
so that a lock taken through std::lock_guard or std::shared_lock is named
after the function that took it. Threads are named after the outermost
function of theirs that is not the scheduler's (the loop or job they run).
"""
import collections
import re
import subprocess
import sys

# Frames that start threads rather than say what a thread does.
DISPATCH = ("KLFendalScheduler2::", "std::")


def short_path(path):
    # Objects come from ccache and may name another checkout's build folder.
    path = re.sub(r" \(discriminator \d+\)$", "", path)
    path = re.sub(r"^.*/build/[^/]+/\.\./\.\./", "", path)
    return re.sub(r"^/work/(main|wt/[^/]+)/", "", path)


def ours(location):
    return not (location.startswith("/usr/") or location.startswith("??"))


def symbolise(program, offsets):
    """Maps each offset (a return address) to its inline chain, innermost
    first: a list of (function, location)."""
    offsets = sorted(set(offsets))
    if not offsets:
        return {}
    # A return address points after the call; the call is the byte before.
    query = "\n".join("0x%x" % (o - 1) for o in offsets) + "\n"
    out = subprocess.run(["addr2line", "-a", "-f", "-i", "-C", "-e", program], input=query,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    chains = {}
    current = None
    i = 0
    while i < len(out):
        line = out[i]
        if re.match(r"^0x[0-9a-f]+$", line):
            current = int(line, 16) + 1
            chains[current] = []
            i += 1
            continue
        function = line
        location = out[i + 1] if i + 1 < len(out) else "??:0"
        chains[current].append((function, location))
        i += 2
    return chains


def site_name(chain):
    for function, location in chain:
        if ours(location):
            return function, short_path(location)
    return (chain[-1][0], short_path(chain[-1][1])) if chain else ("?", "?")


def thread_name(frames, chains):
    """The outermost function of the thread that is neither the C++ library's
    nor the scheduler's, and the one it calls when it is a lambda."""
    entries = []
    for frame in reversed(frames):
        entries.extend(reversed(chains.get(frame, [])))
    picked = [e for e in entries if ours(e[1]) and not e[0].startswith(DISPATCH)]
    if not picked:
        return "?"
    name = picked[0][0]
    if (name.startswith("operator()") or "lambda" in name) and len(picked) > 1:
        name = picked[1][0]
    return plain_name(name)


def plain_name(function):
    """The function's name without its parameters."""
    function = function.replace("[abi:cxx11]", "")
    depth, cut = 0, len(function)
    for i, c in enumerate(function):
        if c == "(":
            if depth == 0 and not function[:i].endswith("operator"):
                cut = i
                break
            depth += 1
        elif c == ")":
            depth -= 1
    return function[:cut]


def read(path):
    threads, counts, warnings = {}, [], []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "T":
                threads[int(parts[1])] = [int(x, 16) for x in parts[3:]]
            elif parts[0] == "C":
                thread, kind, where = int(parts[1]), parts[2], parts[3]
                if where == "exe":
                    site = int(parts[4], 16)
                else:
                    site = "%s %s" % (parts[4].rsplit("/", 1)[-1], parts[5])
                counts.append((thread, kind, site, int(parts[-1])))
            else:
                warnings.append(line.strip())
    return threads, counts, warnings


def main():
    program, long_run, short_run, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    runs = [read(long_run), read(short_run)]
    offsets = []
    for threads, counts, _ in runs:
        for frames in threads.values():
            offsets.extend(frames)
        offsets.extend(c[2] for c in counts if isinstance(c[2], int))
    chains = symbolise(program, offsets)

    totals = []
    for threads, counts, warnings in runs:
        for w in warnings:
            print("warning:", w)
        names = {t: thread_name(frames, chains) for t, frames in threads.items()}
        table = collections.Counter()
        lines = collections.defaultdict(set)
        for thread, kind, site, count in counts:
            if isinstance(site, int):
                function, location = site_name(chains.get(site, []))
                function = plain_name(function)
            else:
                function, location = site, "(library)"
            file = location.rsplit(":", 1)[0]
            key = (names.get(thread, "?"), function, file, kind)
            table[key] += count
            lines[key].add(location.rsplit(":", 1)[-1])
        totals.append((table, lines))

    (long_table, long_lines), (short_table, _) = totals
    per = n - 1
    rows = []
    for key in set(long_table) | set(short_table):
        value = (long_table[key] - short_table[key]) / per
        rows.append((value, key))
    rows.sort(key=lambda r: (-r[0], r[1]))
    shown = [r for r in rows if abs(r[0]) >= 0.05]
    print("%9s  %-28s %-16s %s" % ("per req", "thread", "call", "function (file: lines)"))
    for value, (thread, function, file, kind) in shown:
        where = "%s (%s: %s)" % (function, file, ",".join(sorted(long_lines.get((thread, function, file, kind), {"?"}),
                                                                   key=lambda x: (len(x), x))))
        print("%9.2f  %-28s %-16s %s" % (value, thread[:28], kind, where))
    by_thread = collections.Counter()
    for value, key in rows:
        by_thread[key[0]] += value
    print()
    for thread, value in sorted(by_thread.items(), key=lambda t: -t[1]):
        if abs(value) >= 0.05:
            print("%9.2f  on %s" % (value, thread))
    total = sum(v for v, _ in rows)
    print("%9.2f  lock acquisitions per request in all (%d requests less 1; %d call sites)" %
          (total, n, len(shown)))


if __name__ == "__main__":
    main()
