#!/usr/bin/env python3
"""Benchmarks arcinspect against the floor, a program that does only the work
per file that no inspection can avoid (bench/floor.cpp).

    python3 bench/run.py [--files N] [--rounds R] [--spawns K]

It builds both with the bench preset, generates a corpus of N files in a
temporary folder, and measures in repeated, interleaved rounds:

- each program over the whole corpus, standard output to a file;
- each program on one file, K times over (start-up is the whole cost there),
  arcinspect also on a 100 GiB sparse file;
- the maximum resident memory for one file and for the whole corpus.

It prints the minimum and median of the rounds, the ratios to the floor and
files per second. This is a measurement, not a test: it exits with 0 whatever
the figures are.
"""
import argparse
import os
import platform
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
TOOL = os.path.join(BUILD, "arcinspect")
FLOOR = os.path.join(BUILD, "bench", "arcinspect_floor")
MEASURE = os.path.join(BUILD, "bench", "arcinspect_measure")

MAGIC = 0x6A6B6C6D
LINE_LENGTH_OFFSET = 16  # where the floor finds the length of the line to print


# ---- the corpus ---------------------------------------------------------------

def header(blocksize, last_block, magic=MAGIC, description=None):
    block = bytearray(1024)
    struct.pack_into("<iiI", block, 4, blocksize, last_block, magic)
    if description:
        for offset, text in zip((540, 604, 611, 622, 638, 653),
                                (b"PROD", b"Thread") + description):
            block[offset:offset + len(text)] = text
    return block


def corpus_file(index):
    """The header and size of file number `index`: a fixed mix of plain and
    thread-described headers, size mismatches, short files and bad magic
    numbers, with sizes from 1 KiB to 64 KiB."""
    blocks = 2 + index % 127
    kind = index % 20
    if kind < 8:  # plain, size matches
        return header(512, blocks - 1), 512 * blocks
    if kind < 13:  # thread-described, size matches
        stop = b"0xffffffffffff" if kind == 12 else b"0x%012x" % (4096 + index)
        seq = b"%010d" % index
        return header(512, blocks - 1, description=(b"0001", seq, b"0x000000001000", stop)), 512 * blocks
    if kind < 16:  # size mismatch, plain or thread-described
        description = (b"0002", b"%010d" % index, b"0x000000000100", b"0x000000000200") if kind == 15 else None
        return header(1024, blocks - 1, description=description), 1024 * blocks + 1
    if kind < 18:  # short: from empty to one byte less than a header
        return None, (index * 37) % 1024
    return header(512, blocks - 1, magic=0x6D6C6B6A), 512 * blocks  # bad magic


def write_file(path, block, size):
    with open(path, "wb") as f:
        if block is not None:
            f.write(block[:size])
        f.truncate(size)


def make_corpus(directory, count):
    """Writes the corpus, then stores in every whole header the length of the
    line arcinspect prints for it, for the floor to print as many bytes."""
    width = len(str(count - 1))
    names = ["%0*d" % (width, i) for i in range(count)]
    has_line = []
    for i, name in enumerate(names):
        block, size = corpus_file(i)
        write_file(os.path.join(directory, name), block, size)
        has_line.append(block is not None and size >= 1024)

    out = subprocess.run([TOOL] + names, cwd=directory, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True).stdout
    lines = out.split(b"\n")[:-1]
    with_line = [name for name, yes in zip(names, has_line) if yes]
    if len(lines) != len(with_line):
        sys.exit("arcinspect printed %d lines for %d whole headers" % (len(lines), len(with_line)))
    for name, line in zip(with_line, lines):
        with open(os.path.join(directory, name), "r+b") as f:
            f.seek(LINE_LENGTH_OFFSET)
            f.write(struct.pack("<I", len(line) + 1))
    return names


# ---- running a program ----------------------------------------------------------

def measure(program, args, cwd, out_path, times=1):
    """Runs the program `times` times through bench/measure.cpp; returns the
    mean wall time of a run in seconds and the largest resident memory of
    any run in KiB."""
    result = subprocess.run([MEASURE, str(times), out_path, out_path + ".err", program] + args,
                            cwd=cwd, stdout=subprocess.PIPE, check=True, text=True).stdout.split()
    return float(result[0]), int(result[1])


# ---- the report -------------------------------------------------------------------

def summary(samples):
    return min(samples), statistics.median(samples)


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d CPUs, %s %s" % (model, os.cpu_count(), platform.system(), platform.release())


def verdict(ok):
    return "meets the goal" if ok else "MISSES the goal"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=100000, help="files in the corpus (100000)")
    parser.add_argument("--rounds", type=int, default=11, help="interleaved rounds (11)")
    parser.add_argument("--spawns", type=int, default=300, help="single-file runs per round (300)")
    parser.add_argument("--no-build", action="store_true", help="use build/bench as it is")
    options = parser.parse_args()

    if not options.no_build:
        for command in (["cmake", "--preset", "bench"], ["cmake", "--build", "--preset", "bench"]):
            subprocess.run(command, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)

    # A long argument list needs room: the kernel allows a quarter of the stack limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    wanted = 256 << 20
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_STACK,
                           (wanted if hard == resource.RLIM_INFINITY else min(wanted, hard), hard))

    work = tempfile.mkdtemp(prefix="arcinspect-bench-")
    try:
        corpus = os.path.join(work, "corpus")
        os.mkdir(corpus)
        print("generating %d files in %s ..." % (options.files, corpus), flush=True)
        names = make_corpus(corpus, options.files)
        small = os.path.join(work, "small.arc")
        write_file(small, header(1024, 1) + b"", 2048)
        with open(small, "r+b") as f:
            f.seek(LINE_LENGTH_OFFSET)
            f.write(struct.pack("<I", len(subprocess.run([TOOL, small], stdout=subprocess.PIPE,
                                                          check=True).stdout)))
        huge = os.path.join(work, "huge.arc")
        write_file(huge, header(1024, 1), 100 << 30)
        out = os.path.join(work, "out")
        # The names and the pointers to them, as the kernel lays them out.
        args_bytes = sum(len(n) + 1 + 8 for n in names)

        # Warm the caches, and check that both write as many bytes on standard
        # output and as many reports on standard error (whose texts differ:
        # the floor converts nothing, so it never carries ERANGE).
        written = {}
        for program in (TOOL, FLOOR):
            measure(program, names, corpus, out)
            with open(out + ".err", "rb") as f:
                written[program] = (os.path.getsize(out), f.read().count(b"\n"))
        if written[TOOL] != written[FLOOR]:
            sys.exit("bytes and reports written: floor %s, arcinspect %s" % (written[FLOOR], written[TOOL]))

        corpus_times = {TOOL: [], FLOOR: []}
        single_times = {"tool": [], "tool_huge": [], "floor": []}
        # Peak memory, for one file and for the corpus, from every round: it
        # varies by some pages with what the page cache maps in at once.
        peaks = {(TOOL, 1): [], (TOOL, len(names)): [], (FLOOR, 1): [], (FLOOR, len(names)): []}
        print("measuring %d rounds ..." % options.rounds, flush=True)
        for round_number in range(options.rounds):
            order = (TOOL, FLOOR) if round_number % 2 == 0 else (FLOOR, TOOL)
            for program in order:
                seconds, peak = measure(program, names, corpus, out)
                corpus_times[program].append(seconds)
                peaks[(program, len(names))].append(peak)
            singles = [("tool", TOOL, small), ("tool_huge", TOOL, huge), ("floor", FLOOR, small)]
            if round_number % 2:
                singles.reverse()
            for key, program, path in singles:
                seconds, peak = measure(program, [path], work, out, options.spawns)
                single_times[key].append(seconds)
                if path == small:
                    peaks[(program, 1)].append(peak)
        rss = {"arcinspect": (min(peaks[(TOOL, 1)]), min(peaks[(TOOL, len(names))])),
               "floor": (min(peaks[(FLOOR, 1)]), min(peaks[(FLOOR, len(names))]))}

        tool_min, tool_median = summary(corpus_times[TOOL])
        floor_min, floor_median = summary(corpus_times[FLOOR])
        one_min, one_median = summary(single_times["tool"])
        huge_min, huge_median = summary(single_times["tool_huge"])
        base_min, base_median = summary(single_times["floor"])

        print()
        print("machine: %s" % machine())
        print("corpus: %d files, %d rounds; single file: %d runs per round" %
              (options.files, options.rounds, options.spawns))
        print()
        print("%-34s %12s %12s %9s" % ("", "min", "median", "ratio"))
        print("%-34s %10.1f ms %10.1f ms %9s" % ("floor, whole corpus", floor_min * 1e3, floor_median * 1e3, ""))
        print("%-34s %10.1f ms %10.1f ms %8.3fx" % ("arcinspect, whole corpus", tool_min * 1e3,
                                                   tool_median * 1e3, tool_median / floor_median))
        print("%-34s %10.1f us %10.1f us %9s" % ("floor, one 2 KiB file", base_min * 1e6, base_median * 1e6, ""))
        print("%-34s %10.1f us %10.1f us %8.3fx" % ("arcinspect, one 2 KiB file", one_min * 1e6,
                                                   one_median * 1e6, one_median / base_median))
        print("%-34s %10.1f us %10.1f us %8.3fx" % ("arcinspect, one 100 GiB file", huge_min * 1e6,
                                                   huge_median * 1e6, huge_median / one_median))
        print()
        print("files per second: arcinspect %.0f, floor %.0f (medians)" %
              (options.files / tool_median, options.files / floor_median))
        print("peak resident memory (least of the rounds): arcinspect %d KiB for 1 file, %d KiB for %d files; "
              "floor %d KiB and %d KiB; the argument list takes %d KiB" %
              (rss["arcinspect"][0], rss["arcinspect"][1], options.files,
               rss["floor"][0], rss["floor"][1], args_bytes // 1024))
        print()
        corpus_ratio = tool_median / floor_median
        single_ratio = one_median / base_median
        growth = (rss["arcinspect"][1] - rss["arcinspect"][0]) - (rss["floor"][1] - rss["floor"][0])
        print("whole corpus within 3%% of the floor: %.1f%%, %s" % ((corpus_ratio - 1) * 100, verdict(corpus_ratio <= 1.03)))
        print("one file within 5%% of the floor: %.1f%%, %s" % ((single_ratio - 1) * 100, verdict(single_ratio <= 1.05)))
        print("100 GiB costs what 2 KiB costs: %+.1f%%, %s" % ((huge_median / one_median - 1) * 100,
                                                          verdict(huge_median / one_median <= 1.05)))
        print("memory grows no more than the floor's with the files: %+d KiB, %s" %
              (growth, verdict(growth <= 64)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
