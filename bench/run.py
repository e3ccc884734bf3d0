#!/usr/bin/env python3
"""Benchmarks arcinspect against the floor, a program that does only the work
per file that no inspection can avoid (bench/floor.cpp).

    python3 bench/run.py [--files N] [--rounds R] [--spawns K] [--cpu C] [--samples]

It builds both with the bench preset, generates a corpus of N files in a
temporary folder, and measures on one CPU, in repeated, interleaved rounds:

- each program over the whole corpus, standard output to a file, and
  arcinspect-check over it too;
- each program on one file, K times over (start-up is the whole cost there),
  arcinspect also on a 100 GiB sparse file, and the static-pie builds of
  both (the tarball's arcinspect and a floor linked the same way);
- each program's peak and anonymous resident memory, for one file and for
  the whole corpus;
- with valgrind at hand, the user-space instructions per file;
- arcinspect-check's anonymous memory with --files0-from over 10,000 and
  over 1,000,000 names (the corpus named again and again).

It prints the minimum and median of the rounds, the ratios to the floor
(medians of ratios taken within each round) and files per second, then each
goal and whether it is met: the corpus and one file within 3% of the floor,
the static program's start within 5% of the static floor's, a 100 GiB file
within 5% of a 2 KiB one, anonymous memory that grows with the files no
more than the floor's (16 KiB of slack), arcinspect-check within 10% of
arcinspect's time over the corpus, and its memory with --files0-from the
same for 1,000,000 names as for 10,000 (16 KiB of slack). A run with few files or rounds is
noisy. This is a measurement, not a test: it exits with 0 whatever the
figures are.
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
TOOL_STATIC = os.path.join(BUILD, "arcinspect_static")
CHECK = os.path.join(BUILD, "arcinspect-check")
FLOOR_STATIC = os.path.join(BUILD, "bench", "arcinspect_floor_static")
MEASURE = os.path.join(BUILD, "bench", "arcinspect_measure")

sys.path.insert(0, os.path.join(ROOT, "samples"))
from make_samples import header, write  # noqa: E402  (the one layout of a header block)

LINE_LENGTH_OFFSET = 16  # where the floor finds the length of the line to print


# ---- the corpus ---------------------------------------------------------------

def corpus_file(index):
    """The header and size of file number `index`: a fixed mix of plain and
    thread-described headers, size mismatches, short files and bad magic
    numbers, with sizes from 1 KiB to 64 KiB."""
    blocks = 2 + index % 127
    kind = index % 20
    if kind < 8:  # plain, size matches
        return header(512, blocks - 1), 512 * blocks
    if kind < 13:  # thread-described, size matches
        stop = "0xffffffffffff" if kind == 12 else "0x%012x" % (4096 + index)
        description = ("PROD", "0001", "%010d" % index, "0x000000001000", stop)
        return header(512, blocks - 1, description=description), 512 * blocks
    if kind < 16:  # size mismatch, plain or thread-described
        description = ("PROD", "0002", "%010d" % index, "0x000000000100", "0x000000000200") if kind == 15 else None
        return header(1024, blocks - 1, description=description), 1024 * blocks + 1
    if kind < 18:  # short: from empty to one byte less than a header, all zeros
        return bytes(1024), (index * 37) % 1024
    return header(512, blocks - 1, magic=0x6D6C6B6A), 512 * blocks  # bad magic


def make_corpus(directory, count):
    """Writes the corpus, then stores in every whole header the length of the
    line arcinspect prints for it, for the floor to print as many bytes."""
    width = len(str(count - 1))
    names = ["%0*d" % (width, i) for i in range(count)]
    has_line = []
    for i, name in enumerate(names):
        block, size = corpus_file(i)
        write(os.path.join(directory, name), block, size)
        has_line.append(size >= 1024)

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

def measure(program, args, cwd, out_path, times=1, status=0):
    """Runs the program `times` times through bench/measure.cpp, each run to
    exit with `status`; returns the mean wall time of a run in seconds, and
    the program's peak and anonymous resident memory in KiB."""
    result = subprocess.run([MEASURE, str(times), out_path, out_path + ".err", "--status=%d" % status, program]
                            + args, cwd=cwd, stdout=subprocess.PIPE, check=True, text=True).stdout.split()
    return float(result[0]), int(result[1]), int(result[2])


def instructions_per_file(program, names, cwd):
    """User-space instructions per file, counted by callgrind over up to
    5,000 files less those over one file; None without valgrind. Unlike
    time, the count is the same at every run."""
    if shutil.which("valgrind") is None:
        return None
    counts = []
    for args in (names[:5000], names[:1]):
        report = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program] + args,
                                cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
        counts.append(int(report.split("Collected :")[1].split()[0]))
    return (counts[0] - counts[1]) / (len(names[:5000]) - 1)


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
    parser.add_argument("--rounds", type=int, default=21, help="interleaved rounds (21)")
    parser.add_argument("--spawns", type=int, default=300, help="single-file runs per round (300)")
    parser.add_argument("--no-build", action="store_true", help="use build/bench as it is")
    parser.add_argument("--samples", action="store_true", help="print every round's figures too")
    parser.add_argument("--cpu", type=int, help="the CPU to run on (default: the last one allowed)")
    options = parser.parse_args()

    if not options.no_build:
        for command in (["cmake", "--preset", "bench"], ["cmake", "--build", "--preset", "bench"]):
            subprocess.run(command, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)

    # Every run on one CPU: moving between CPUs costs more than the
    # difference measured, and varies from run to run.
    allowed = sorted(os.sched_getaffinity(0))
    cpu = options.cpu if options.cpu is not None else allowed[-1]
    os.sched_setaffinity(0, {cpu})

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
        write(small, header(1024, 1), 2048)
        with open(small, "r+b") as f:
            f.seek(LINE_LENGTH_OFFSET)
            f.write(struct.pack("<I", len(subprocess.run([TOOL, small], stdout=subprocess.PIPE,
                                                          check=True).stdout)))
        huge = os.path.join(work, "huge.arc")
        write(huge, header(1024, 1), 100 << 30)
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

        # Every round measures every case once, in an order that alternates,
        # so that the machine's drift hits all of them alike. A ratio is taken
        # within each round, between runs made next to each other.
        # arcinspect-check exits with 1: the corpus has findings.
        cases = [("floor, whole corpus", FLOOR, names, corpus, 1),
                 ("arcinspect, whole corpus", TOOL, names, corpus, 1),
                 ("arcinspect-check, whole corpus", CHECK, names, corpus, 1),
                 ("floor, one 2 KiB file", FLOOR, [small], work, options.spawns),
                 ("arcinspect, one 2 KiB file", TOOL, [small], work, options.spawns),
                 ("arcinspect, one 100 GiB file", TOOL, [huge], work, options.spawns),
                 ("static floor, one 2 KiB file", FLOOR_STATIC, [small], work, options.spawns),
                 ("static arcinspect, one 2 KiB file", TOOL_STATIC, [small], work, options.spawns)]
        # A build without the static libraries has no static programs.
        has_static = os.path.exists(TOOL_STATIC) and os.path.exists(FLOOR_STATIC)
        if not has_static:
            cases = cases[:-2]
        times = {case[0]: [] for case in cases}
        memory = {case[0]: [] for case in cases}
        print("measuring %d rounds ..." % options.rounds, flush=True)
        for round_number in range(options.rounds):
            for label, program, args, cwd, spawns in (cases if round_number % 2 == 0 else cases[::-1]):
                seconds, peak, anonymous = measure(program, args, cwd, out, spawns,
                                                   1 if program == CHECK else 0)
                times[label].append(seconds)
                memory[label].append((peak, anonymous))

        def ratios(label, base):
            return [a / b for a, b in zip(times[label], times[base])]

        corpus_ratios = ratios("arcinspect, whole corpus", "floor, whole corpus")
        check_ratios = ratios("arcinspect-check, whole corpus", "arcinspect, whole corpus")
        single_ratios = ratios("arcinspect, one 2 KiB file", "floor, one 2 KiB file")
        huge_ratios = ratios("arcinspect, one 100 GiB file", "arcinspect, one 2 KiB file")
        static_ratios = (ratios("static arcinspect, one 2 KiB file", "static floor, one 2 KiB file")
                         if has_static else None)
        # Memory hardly varies; the least of the rounds leaves out the odd page
        # that the page cache maps in at once.
        least = {label: tuple(min(m[i] for m in memory[label]) for i in range(2)) for label in memory}

        print()
        print("machine: %s; runs on CPU %d" % (machine(), cpu))
        print("corpus: %d files, %d rounds; single file: %d runs per round" %
              (options.files, options.rounds, options.spawns))
        print()
        print("%-34s %11s %11s %15s %9s" % ("", "min", "median", "ratio (median)", "min"))
        for label, ratio_list, unit, scale in (
                ("floor, whole corpus", None, "ms", 1e3),
                ("arcinspect, whole corpus", corpus_ratios, "ms", 1e3),
                ("arcinspect-check, whole corpus", check_ratios, "ms", 1e3),
                ("floor, one 2 KiB file", None, "us", 1e6),
                ("arcinspect, one 2 KiB file", single_ratios, "us", 1e6),
                ("arcinspect, one 100 GiB file", huge_ratios, "us", 1e6),
                ("static floor, one 2 KiB file", None, "us", 1e6),
                ("static arcinspect, one 2 KiB file", static_ratios, "us", 1e6)):
            if label not in times:
                continue
            low, middle = summary(times[label])
            ratio_text = ("%14.3fx %8.3fx" % (statistics.median(ratio_list), min(ratio_list))
                          if ratio_list else "")
            print("%-34s %8.1f %s %8.1f %s %s" % (label, low * scale, unit, middle * scale, unit, ratio_text))
        print("(ratios are to the floor, the static build's to the static floor, arcinspect-check's")
        print(" to arcinspect, and for 100 GiB to 2 KiB, taken round by round)")
        print()
        print("files per second (median): arcinspect %.0f, floor %.0f" %
              (options.files / statistics.median(times["arcinspect, whole corpus"]),
               options.files / statistics.median(times["floor, whole corpus"])))
        print("%-30s %14s %14s %16s" % ("memory, KiB", "peak, 1 file", "peak, corpus", "anonymous, 1/corpus"))
        for program in ("floor", "arcinspect"):
            one = least["%s, one 2 KiB file" % program]
            whole = least["%s, whole corpus" % program]
            print("%-30s %14d %14d %10d / %d" % (program, one[0], whole[0], one[1], whole[1]))
        print("the argument list of the corpus takes %d KiB" % (args_bytes // 1024))
        # arcinspect-check over a list of names as long as a large archive
        # store's, and over a short one: the memory must not grow with it.
        listed = {}
        for count in (10000, 1000000):
            path = os.path.join(work, "names-%d" % count)
            with open(path, "wb") as f:
                for i in range(count):
                    f.write(names[i % len(names)].encode() + b"\0")
            listed[count] = measure(CHECK, ["--files0-from=" + path], corpus, out, 1, 1)
            os.unlink(path)
        print("arcinspect-check --files0-from, anonymous memory: %d KiB for 10,000 names, %d KiB for 1,000,000 "
              "(%.1f s)" % (listed[10000][2], listed[1000000][2], listed[1000000][0]))
        tool_instructions = instructions_per_file(TOOL, names, corpus)
        if tool_instructions is not None:
            print("user-space instructions per file (callgrind): arcinspect %.0f, floor %.0f" %
                  (tool_instructions, instructions_per_file(FLOOR, names, corpus)))
        if options.samples:
            print()
            for label in times:
                scale = 1e3 if "corpus" in label else 1e6
                print("%-30s %s" % (label, " ".join("%.1f" % (t * scale) for t in times[label])))

        corpus_ratio = statistics.median(corpus_ratios)
        check_ratio = statistics.median(check_ratios)
        list_growth = listed[1000000][2] - listed[10000][2]
        single_ratio = statistics.median(single_ratios)
        huge_ratio = statistics.median(huge_ratios)
        static_ratio = statistics.median(static_ratios) if has_static else None
        growth = ((least["arcinspect, whole corpus"][1] - least["arcinspect, one 2 KiB file"][1]) -
                  (least["floor, whole corpus"][1] - least["floor, one 2 KiB file"][1]))
        print()
        print("whole corpus within 3%% of the floor: %+.1f%%, %s" %
              ((corpus_ratio - 1) * 100, verdict(corpus_ratio <= 1.03)))
        print("one file within 3%% of the floor: %+.1f%%, %s" %
              ((single_ratio - 1) * 100, verdict(single_ratio <= 1.03)))
        if has_static:
            print("static start within 5%% of the static floor: %+.1f%%, %s" %
                  ((static_ratio - 1) * 100, verdict(static_ratio <= 1.05)))
        else:
            print("static start: no static programs in this build (no static C or C++ library)")
        print("100 GiB costs what 2 KiB costs: %+.1f%%, %s" % ((huge_ratio - 1) * 100, verdict(huge_ratio <= 1.05)))
        print("anonymous memory grows with the files no more than the floor's: %+d KiB, %s" %
              (growth, verdict(growth <= 16)))
        print("arcinspect-check within 10%% of arcinspect over the corpus: %+.1f%%, %s" %
              ((check_ratio - 1) * 100, verdict(check_ratio <= 1.10)))
        print("arcinspect-check's memory the same for 1,000,000 listed names as for 10,000: %+d KiB, %s" %
              (list_growth, verdict(list_growth <= 16)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
