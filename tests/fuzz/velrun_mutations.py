#!/usr/bin/env python3
"""Runs mutated copies of the golden macro programs through velrun.

Each mutant deletes, repeats or swaps lines, or puts a token from elsewhere
in place of another. Whatever the program says, velrun must end with one of
its own statuses (0-4, 64, 66, 130) and without a sanitizer report; a program
that loops for ever is stopped and not counted. A failing mutant is kept in
the temporary folder named in the report.

    velrun_mutations.py <velrun> <golden dir> [seed] [count]
"""
import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

EXTRA_TOKENS = [b"(", b")", b"end", b";", b'"', b"[", b"]", b"#", b"$", b".", b"macro", b"class", b"while",
                b"if", b"return", b"0", b"-1", b"2147483647", b"1e308", b'""', b"onError", b"this"]
OWN_STATUSES = {0, 1, 2, 3, 4, 64, 66, 130}


def mutate(rng, source, tokens):
    lines = source.split(b"\n")
    for _ in range(rng.randint(1, 4)):
        kind = rng.randint(0, 5)
        i = rng.randrange(len(lines))
        if kind == 0 and len(lines) > 1:
            del lines[i]
        elif kind == 1:
            lines.insert(rng.randrange(len(lines)), lines[i])
        elif kind == 2:
            j = rng.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
        else:
            parts = re.split(rb"(\W)", lines[i])
            parts[rng.randrange(len(parts))] = rng.choice(tokens)
            lines[i] = b"".join(parts)
    return b"\n".join(lines)


def main():
    velrun, golden = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    rng = random.Random(seed)
    corpus = {path: open(path, "rb").read() for path in sorted(glob.glob(os.path.join(golden, "*.mac")))}
    tokens = sorted({t for text in corpus.values() for t in re.findall(rb"[A-Za-z_]+|\d+|\S", text)})
    tokens += EXTRA_TOKENS
    work = tempfile.mkdtemp(prefix="vel-mutants-")
    failures = 0
    for n in range(count):
        origin = rng.choice(sorted(corpus))
        path = os.path.join(work, "mutant.mac")
        with open(path, "wb") as f:
            f.write(mutate(rng, corpus[origin], tokens))
        try:
            run = subprocess.run([velrun, "-I", golden, path, "x"], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=5, cwd=work)
        except subprocess.TimeoutExpired:
            continue
        report = run.stderr.decode("latin-1")
        if run.returncode not in OWN_STATUSES or "Sanitizer" in report or "runtime error:" in report:
            failures += 1
            kept = os.path.join(work, "failure_%d.mac" % n)
            os.rename(path, kept)
            print("mutant %d of %s: status %d, kept as %s\n%s" % (n, os.path.basename(origin), run.returncode,
                                                                    kept, report[-2000:]))
    print("%d mutants, %d failures" % (count, failures))
    if failures:
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
