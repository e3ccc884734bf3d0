#!/usr/bin/env python3
"""Runs the README's examples for administrators, as the shell commands
they are, on files laid out here: finding every file that is not OK,
pairing each line with its argument, one run per file, 32-bit sizes, and
leaving out names with a newline.

    admin_examples_test.py ARCINSPECT SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

tool, source = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(source, "samples"))
from make_samples import header, write  # noqa: E402  (the one layout of a header block)

PROD = ("PROD", "0001", "0000000042", "0x000000001000", "0x000000002000")
failures = []


def shell(command, cwd):
    """Runs the command in sh, with the program under test as `arcinspect`."""
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(tool)) + os.pathsep + env.get("PATH", "")
    # stdbuf preloads a library, which a sanitizer build must let come first.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return subprocess.run(["sh", "-c", command], cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, check=False).stdout.decode()


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s:\n  got    %r\n  wanted %r" % (what, got, wanted))


with tempfile.TemporaryDirectory() as work:
    arch = os.path.join(work, "arch")
    os.mkdir(arch)
    write(os.path.join(arch, "a-ok.arc"), header(512, 7), 4096)
    write(os.path.join(arch, "b-bad.arc"), header(512, 7), 4097)
    write(os.path.join(arch, "c-magic.arc"), header(512, 7, magic=0x6D6C6B6A), 4096)
    write(os.path.join(arch, "d-short.arc"), header(512, 7), 100)
    write(os.path.join(arch, "e-thread.arc"), header(512, 7, description=PROD), 4096)
    write(os.path.join(arch, "f-open-ended.arc"),
          header(512, 15, description=PROD[:4] + ("0xffffffffffff",)), 8192)
    write(os.path.join(arch, "g-short.arc"), header(512, 7), 10)
    os.symlink("nowhere", os.path.join(arch, "h-missing.arc"))
    names = sorted(os.listdir(arch))
    line = {
        "a-ok.arc": "filename: /arch/a-ok.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 , OK!",
        "b-bad.arc": "filename: /arch/b-bad.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 , BAD",
        "c-magic.arc": "error p_arc->magic = 6D6C6B6A",
        "d-short.arc": "get_size: Success",
        "e-thread.arc": "vellumhold/filename: /arch/e-thread.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 "
                        ",dbname: PROD ,thread_num: 0001 ,seq_num: 0000000042 ,scn_start: 0x000000001000 "
                        ",scn_stop: 0x000000002000 ,#request: 4096 ,OK!",
        "f-open-ended.arc": "vellumhold/filename: /arch/f-open-ended.arc ,blocksize: 512 ,nbblock: 16 ,size: 8192 "
                            ",dbname: PROD ,thread_num: 0001 ,seq_num: 0000000042 ,scn_start: 0x000000001000 "
                            ",scn_stop: 0xffffffffffff ,#request: -1 ,OK!",
        # The open-ended range before it left the range error behind.
        "g-short.arc": "get_size: Numerical result out of range",
        "h-missing.arc": "/arch/h-missing.arc: No such file or directory",
    }
    # The examples name /arch; here it is the folder laid out above.
    def in_work(text):
        return text.replace("/arch", arch)

    # Every file that is not OK, in whatever order the two streams interleave.
    got = shell("arcinspect /arch/*.arc 2>&1 | grep -v 'OK!$'".replace("/arch", arch), work)
    expect("grep -v 'OK!$'", sorted(got.splitlines()),
           sorted(in_work(line[n]) for n in ("b-bad.arc", "c-magic.arc", "d-short.arc", "g-short.arc",
                                              "h-missing.arc")))

    # One line per argument, in argument order, paired with its name.
    got = shell(in_work("printf '%s\\n' /arch/*.arc > names\n"
                        "stdbuf -oL arcinspect /arch/*.arc 2>&1 | paste names -"), work)
    expect("stdbuf -oL ... | paste names -", got,
           "".join("%s\t%s\n" % (in_work("/arch/" + n), in_work(line[n])) for n in names))

    # One run per file: each run starts with no error.
    got = shell(in_work("for f in /arch/*.arc; do printf '%s\\t' \"$f\"; arcinspect \"$f\" 2>&1; done"), work)
    per_run = dict(line, **{"g-short.arc": "get_size: Success"})
    expect("one run per file", got,
           "".join("%s\t%s\n" % (in_work("/arch/" + n), in_work(per_run[n])) for n in names))

    # 32-bit sizes: 2 GiB, and 4 GiB + 1 MiB (sparse files).
    write(os.path.join(work, "2gib.arc"), header(512, 4194303), 1 << 31)
    write(os.path.join(work, "4gib.arc"), header(512, 8390655), (4 << 30) + (1 << 20))
    write(os.path.join(work, "1mib.arc"), header(512, 2047), (4 << 30) + (1 << 20))
    got = shell("arcinspect 2gib.arc 4gib.arc 1mib.arc", work)
    expect("32-bit sizes", got,
           "filename: 2gib.arc ,blocksize: 512 ,nbblock: 4194304 ,size: -2147483648 , OK!\n"
           "filename: 4gib.arc ,blocksize: 512 ,nbblock: 8390656 ,size: 1048576 , OK!\n"
           "filename: 1mib.arc ,blocksize: 512 ,nbblock: 2048 ,size: 1048576 , OK!\n")

    # find leaves out names with a newline, and FIFOs.
    tree = os.path.join(work, "tree")
    os.mkdir(tree)
    write(os.path.join(tree, "plain.arc"), header(512, 7), 4096)
    write(os.path.join(tree, "line\nbreak.arc"), header(512, 7), 4096)
    os.mkfifo(os.path.join(tree, "fifo.arc"))
    got = shell("find tree -type f -name '*.arc' ! -name \"$(printf '*\\n*')\" -exec arcinspect {} +", work)
    expect("find without newlines", got, "filename: tree/plain.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 , OK!\n")

    # No arguments print nothing.
    expect("no arguments", shell("arcinspect", work), "")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
