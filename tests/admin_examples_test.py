#!/usr/bin/env python3
"""Runs the examples of the README's section for administrators and of the
manual page's EXAMPLES, taken from the text itself, as the shell commands
they are, each on files laid out for it; and checks the commands that
install into the system for their text: the packages they name are the
ones the build makes, and the comment of `cmake --install` names every file
it installs.

    admin_examples_test.py ARCINSPECT SOURCE_DIR MAN_PAGE BUILD_DIR
    admin_examples_test.py --windows SOURCE_DIR

Every command shown with its output must print exactly that output; every
other one has its expectation below, and a command without one (or an
expectation without its command) fails the test, so that the documents and
the test cannot drift apart. With --windows, the cmd.exe loop of the README
runs under Wine's cmd, against the program that $ARCINSPECT names.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s:\n  got    %r\n  wanted %r" % (what, got, wanted))


# ---- the examples, as the documents give them ----------------------------------

def section(text, heading):
    """The text of a Markdown section, up to the next heading of its level."""
    start = text.index(heading + "\n")
    end = text.find("\n## ", start + len(heading))
    return text[start:end if end >= 0 else len(text)]


def fenced_blocks(text, language):
    return re.findall(r"^```%s\n(.*?)^```$" % language, text, re.M | re.S)


def console_examples(lines):
    """(command, shown output or None) for each "$ " command of a console
    block; consecutive commands with no output between them are one script."""
    examples = []
    for line in lines:
        if line.startswith("$ "):
            if examples and examples[-1][1] == "":
                examples[-1] = (examples[-1][0] + "\n" + line[2:], "")
            else:
                examples.append((line[2:], ""))
        else:
            command, output = examples[-1]
            examples[-1] = (command, output + line + "\n")
    return [(command, output or None) for command, output in examples]


def readme_examples(readme):
    text = section(readme, "## For administrators and scripts")
    examples = [(block.rstrip("\n"), None) for block in fenced_blocks(text, "sh")]
    for block in fenced_blocks(text, "console"):
        examples += console_examples(block.splitlines())
    return examples


def roff_text(line):
    for escape, plain in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\&", ""), ("\\e", "\\")):
        line = line.replace(escape, plain)
    return line


def man_examples(page):
    text = page[page.index(".SH EXAMPLES"):]
    text = text[:text.index("\n.SH ", 1)]
    examples = []
    for block in re.findall(r"^\.EX\n(.*?)^\.EE$", text, re.M | re.S):
        # A shown line that ends in \e goes on in the next one.
        block = block.replace("\\e\n", "")
        examples += console_examples([roff_text(line) for line in block.splitlines()])
    return examples


# ---- files to run them on ---------------------------------------------------------

sys.path.insert(0, os.path.join(HERE, "..", "samples"))
from make_samples import header, write  # noqa: E402  (the one layout of a header block)

PROD = ("PROD", "0001", "0000000042", "0x000000001000", "0x000000002000")


def mixed(arch):
    """Every kind of answer, in name order."""
    write(os.path.join(arch, "a-ok.arc"), header(512, 7), 4096)
    write(os.path.join(arch, "b-bad.arc"), header(512, 7), 4097)
    write(os.path.join(arch, "c-magic.arc"), header(512, 7, magic=0x6D6C6B6A), 4096)
    write(os.path.join(arch, "d-short.arc"), header(512, 7), 100)
    write(os.path.join(arch, "e-thread.arc"), header(512, 7, description=PROD), 4096)
    write(os.path.join(arch, "f-open-ended.arc"), header(512, 15, description=PROD[:4] + ("0xffffffffffff",)), 8192)
    write(os.path.join(arch, "g-short.arc"), header(512, 7), 10)
    os.symlink("nowhere", os.path.join(arch, "h-missing.arc"))


def mixed_line(name, arch, alone=False):
    """What the program says about a file of mixed(): in one run over all of
    them, or in a run of its own."""
    path = os.path.join(arch, name)
    if name == "g-short.arc":
        # The open-ended range before it left the range error behind.
        return "get_size: Success" if alone else "get_size: Numerical result out of range"
    return {
        "a-ok.arc": "filename: %s ,blocksize: 512 ,nbblock: 8 ,size: 4096 , OK!" % path,
        "b-bad.arc": "filename: %s ,blocksize: 512 ,nbblock: 8 ,size: 4096 , BAD" % path,
        "c-magic.arc": "error p_arc->magic = 6D6C6B6A",
        "d-short.arc": "get_size: Success",
        "e-thread.arc": "vellumhold/filename: %s ,blocksize: 512 ,nbblock: 8 ,size: 4096 ,dbname: PROD "
                        ",thread_num: 0001 ,seq_num: 0000000042 ,scn_start: 0x000000001000 "
                        ",scn_stop: 0x000000002000 ,#request: 4096 ,OK!" % path,
        "f-open-ended.arc": "vellumhold/filename: %s ,blocksize: 512 ,nbblock: 16 ,size: 8192 ,dbname: PROD "
                            ",thread_num: 0001 ,seq_num: 0000000042 ,scn_start: 0x000000001000 "
                            ",scn_stop: 0xffffffffffff ,#request: -1 ,OK!" % path,
        "h-missing.arc": "%s: No such file or directory" % path,
    }[name]


MIXED = ("a-ok.arc", "b-bad.arc", "c-magic.arc", "d-short.arc", "e-thread.arc", "f-open-ended.arc",
         "g-short.arc", "h-missing.arc")


def not_ok(arch):
    return sorted(mixed_line(n, arch) for n in ("b-bad.arc", "c-magic.arc", "d-short.arc", "g-short.arc",
                                                 "h-missing.arc"))


def lines(text):
    return sorted(text.splitlines())


def tree(arch):
    """Plain files at two depths, names and folders with a line end in them,
    and a FIFO that would make the run wait."""
    write(os.path.join(arch, "plain.arc"), header(512, 7), 4096)
    os.mkdir(os.path.join(arch, "sub"))
    write(os.path.join(arch, "sub", "deep.arc"), header(512, 7), 4097)
    write(os.path.join(arch, "line\nbreak.arc"), header(512, 7), 4096)
    os.mkdir(os.path.join(arch, "new\nfolder"))
    write(os.path.join(arch, "new\nfolder", "inside.arc"), header(512, 7), 4096)
    os.mkfifo(os.path.join(arch, "sub", "fifo.arc"))


def tree_line(arch, name, verdict):
    return "filename: %s/%s ,blocksize: 512 ,nbblock: 8 ,size: 4096 , %s" % (arch, name, verdict)


def hostile(arch):
    """A header whose database name holds an escape sequence."""
    write(os.path.join(arch, "x.arc"), header(512, 7, description=("\x1b[2J", "0001", "0000000042",
                                                                   "0x000000001000", "0x000000002000")), 4096)


def one(arch):
    write(os.path.join(arch, "a.arc"), header(512, 99), 51200)


def here(arch):
    """Files in the folder the command runs in."""
    work = os.path.dirname(arch)
    write(os.path.join(work, "b.dat"), header(512, 7, description=PROD), 4096)
    write(os.path.join(work, "2gib.arc"), header(512, 4194303), 1 << 31)
    write(os.path.join(work, "4gib.arc"), header(512, 8390655), (4 << 30) + (1 << 20))


def get_size_as_any(text):
    """A run's lines, sorted, with every get_size text made one: it depends on
    which names a run was given."""
    return sorted(re.sub(r"^get_size: .*$", "get_size: TEXT", line) for line in text.splitlines())


# Each command the documents give without its output: the files it runs on,
# and what it must print (as a function of the folder /arch stands for), or
# a function of its output to compare with the expectation.
EXPECTATIONS = {
    "arcinspect /arch/*.arc 2>&1 | grep -v 'OK!$'":
        (mixed, lines, not_ok),
    "arcinspect /arch/*.arc 2>&1 | tr -d '\\r' | grep -v 'OK!$'":
        (mixed, lines, not_ok),
    "find /arch -type f -name '*.arc' ! -path \"$(printf '*\\n*')\" -exec arcinspect {} +":
        (tree, lines, lambda arch: sorted([tree_line(arch, "plain.arc", "OK!"),
                                           tree_line(arch, "sub/deep.arc", "BAD")])),
    "arcinspect /arch/*.arc 2>&1 | cat -v":
        (hostile, str, lambda arch: "vellumhold/filename: %s/x.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 "
                                    ",dbname: ^[[2J ,thread_num: 0001 ,seq_num: 0000000042 ,scn_start: "
                                    "0x000000001000 ,scn_stop: 0x000000002000 ,#request: 4096 ,OK!\n" % arch),
    "printf '%s\\n' /arch/*.arc > names\nstdbuf -oL arcinspect /arch/*.arc 2>&1 | paste names -":
        (mixed, str, lambda arch: "".join("%s/%s\t%s\n" % (arch, n, mixed_line(n, arch)) for n in MIXED)),
    "for f in /arch/*.arc; do printf '%s\\t' \"$f\"; arcinspect \"$f\" 2>&1; done":
        (mixed, str, lambda arch: "".join("%s/%s\t%s\n" % (arch, n, mixed_line(n, arch, alone=True))
                                          for n in MIXED)),
    "find /arch -type f -name '*.arc' -print0 | xargs -0 -P8 -n200 arcinspect 2>&1 | sort":
        (lambda arch: (mixed(arch), os.mkfifo(os.path.join(arch, "fifo.arc"))), get_size_as_any,
         lambda arch: get_size_as_any("\n".join(mixed_line(n, arch) for n in MIXED if n != "h-missing.arc"))),
    "find /arch -type f -name '*.arc' -exec arcinspect {} + | grep 'BAD$'":
        (tree, str, lambda arch: tree_line(arch, "sub/deep.arc", "BAD") + "\n"),
}

# The files each command shown with its output runs on.
SHOWN = {
    "arcinspect /arch/*.arc": one,
    "arcinspect b.dat": here,
    "arcinspect 2gib.arc 4gib.arc": here,
}


def shell(tool, command, cwd):
    """Runs the command in sh, with the program under test as `arcinspect`;
    a command that waits (for a FIFO's writer, say) fails after 60 s."""
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(tool)) + os.pathsep + env.get("PATH", "")
    # stdbuf preloads a library, which a sanitizer build must let come first.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    try:
        return subprocess.run(["sh", "-c", command], cwd=cwd, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60, check=False).stdout.decode()
    except subprocess.TimeoutExpired:
        return "(still running after 60 s)"


def run_examples(tool, where, examples, used):
    for command, shown in examples:
        with tempfile.TemporaryDirectory() as work:
            arch = os.path.join(work, "arch")
            os.mkdir(arch)
            if shown is not None:
                if command not in SHOWN:
                    failures.append("%s: no files are laid out for its example:\n  %s" % (where, command))
                    continue
                used.add(command)
                SHOWN[command](arch)
                expect("%s: %s" % (where, command), shell(tool, command.replace("/arch", arch), work),
                       shown.replace("/arch", arch))
                continue
            if command not in EXPECTATIONS:
                failures.append("%s: no expectation for the example:\n  %s" % (where, command))
                continue
            used.add(command)
            lay_out, view, wanted = EXPECTATIONS[command]
            lay_out(arch)
            expect("%s: %s" % (where, command), view(shell(tool, command.replace("/arch", arch), work)),
                   wanted(arch))


# ---- arcinspect-check's recipes ---------------------------------------------------

def aged(arch, seconds=7200):
    """Every file in the tree modified `seconds` ago, as finished archives are."""
    past = time.time() - seconds
    for folder, _, files in os.walk(arch):
        for name in files:
            os.utime(os.path.join(folder, name), (past, past))


def all_ok(arch):
    write(os.path.join(arch, "a.arc"), header(512, 7), 4096)
    os.makedirs(os.path.join(arch, "sub"), exist_ok=True)
    write(os.path.join(arch, "sub", "b.arc"), header(512, 7), 4096)
    write(os.path.join(arch, "notes.txt"), b"not an archive", 14)
    aged(arch)


def one_finding(arch):
    all_ok(arch)
    write(os.path.join(arch, "sub", "c.arc"), header(512, 7), 100)
    aged(arch)


def check_recipes(readme, page):
    """The unattended section's cron line, systemd units and example, and
    the commands of arcinspect-check(1)'s EXAMPLES: (where, command)."""
    text = section(readme, "## Unattended checks: arcinspect-check")
    recipes = []
    for block in fenced_blocks(text, "cron"):
        for line in block.splitlines():
            # A schedule's five fields, then the command.
            found = re.match(r"^(?:\S+\s+){5}(.*)$", line)
            if found and "=" not in line.split()[0]:
                recipes.append(("README cron", found.group(1)))
    examples = page[page.index(".SH EXAMPLES"):]
    examples = examples[:examples.index("\n.SH ", 1)]
    for block in re.findall(r"^\.EX\n(.*?)^\.EE$", examples, re.M | re.S):
        line = roff_text(block.replace("\\e\n", "")).strip()
        found = re.match(r"^(?:\S+\s+){5}(arcinspect-check .*)$", line)
        recipes.append(("arcinspect-check(1)", found.group(1) if found else re.sub(r"\s+", " ", line)))
    return text, recipes


def run_check_recipes(tool, readme, page):
    text, recipes = check_recipes(readme, page)
    for where, command in recipes:
        with tempfile.TemporaryDirectory() as work:
            arch = os.path.join(work, "arch")
            os.mkdir(arch)
            metrics = os.path.join(work, "metrics")
            os.mkdir(metrics)
            run = command.replace("/var/lib/prometheus/node-exporter", metrics).replace("/arch", arch)
            if "--format=nagios" in command:
                all_ok(arch)
                got = shell(tool, run, work)
                expect("%s: %s" % (where, command), got.split(" | ")[0], "ARCINSPECT OK - 0 of 2 files with findings")
            elif "--format=prometheus" in command:
                one_finding(arch)
                expect("%s: %s" % (where, command), shell(tool, run, work), "")
                prom = open(os.path.join(metrics, "arcinspect.prom")).read()
                if 'arcinspect_check_finding{file="%s/sub/c.arc",result="short"} 1\n' % arch not in prom:
                    failures.append("%s: %s: the metrics name no finding:\n%s" % (where, command, prom))
            elif "xargs" in command:
                one_finding(arch)
                got = shell(tool, run, work)
                if not got.rstrip("\n").endswith(" %s/sub/c.arc" % arch) or got.count("\n") != 1:
                    failures.append("%s: %s: %r" % (where, command, got))
            else:
                # cron mails what a job prints: nothing while every file is OK.
                all_ok(arch)
                expect("%s, every file OK: %s" % (where, command), shell(tool, run, work), "")
                one_finding(arch)
                expect("%s, one finding: %s" % (where, command), shell(tool, run, work),
                       "%s/sub/c.arc: short: 100 of 1024 bytes\n" % arch)
    # The example shown with its output.
    for block in fenced_blocks(text, "console"):
        for command, shown in console_examples(block.splitlines()):
            with tempfile.TemporaryDirectory() as work:
                arch = os.path.join(work, "arch")
                os.mkdir(arch)
                write(os.path.join(arch, "a.arc"), header(512, 7), 4096)
                write(os.path.join(arch, "b.arc"), header(512, 7), 5000)
                write(os.path.join(arch, "c.arc"), header(512, 7), 100)
                expect("README: " + command, shell(tool, command.replace("/arch", arch), work),
                       shown.replace("/arch", arch))
    run_units(tool, text)


def run_units(tool, text):
    """The systemd units, as systemd-analyze verify reads them, and the
    service's ExecStart run as systemd would run it."""
    units = {}
    for block in fenced_blocks(text, "ini"):
        name = re.match(r"^# /etc/systemd/system/(\S+)\n", block).group(1)
        units[name] = block
    expect("the systemd units", sorted(units), ["arcinspect-check.service", "arcinspect-check.timer"])
    with tempfile.TemporaryDirectory() as work:
        arch = os.path.join(work, "arch")
        os.mkdir(arch)
        metrics = os.path.join(work, "metrics")
        os.mkdir(metrics)
        one_finding(arch)
        program = os.path.join(os.path.dirname(os.path.abspath(tool)), "arcinspect-check")
        for name, unit in units.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(unit.replace("/usr/bin/arcinspect-check", program)
                        .replace("/var/lib/prometheus/node-exporter", metrics).replace("/arch", arch))
        if shutil.which("systemd-analyze"):
            verify = subprocess.run(["systemd-analyze", "verify"] + [os.path.join(work, n) for n in sorted(units)],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
            if verify.returncode != 0 or verify.stdout.strip():
                failures.append("systemd-analyze verify:\n" + verify.stdout)
        exec_start = re.search(r"^ExecStart=(.*)$", open(os.path.join(work, "arcinspect-check.service")).read(),
                               re.M).group(1)
        started = subprocess.run(shlex.split(exec_start), cwd=work, check=False)
        expect("the service's ExecStart, exit status", started.returncode, 0)
        if not os.path.exists(os.path.join(metrics, "arcinspect.prom")):
            failures.append("the service's ExecStart wrote no arcinspect.prom")


# ---- commands checked for their text ----------------------------------------------

def check_install_commands(readme, build):
    text = section(readme, "## Building and installing")
    # The packages it names are those the build makes, of each kind the
    # build makes (where the package tests made them).
    made = os.path.join(build, "package-tests", "077")
    if os.path.isdir(made):
        kinds = {name.rsplit(".", 1)[-1] for name in os.listdir(made)}
        for name in sorted(set(re.findall(r"build/release/(arcinspect[\w.-]*\.(?:deb|rpm|tar\.gz))", text))):
            if name.rsplit(".", 1)[-1] in kinds and not os.path.exists(os.path.join(made, name)):
                failures.append("README names the package %s, which the build does not make (%s)"
                                % (name, ", ".join(sorted(os.listdir(made)))))
    # The comment of `cmake --install` names every file it installs.
    comment = re.search(r"^sudo cmake --install .*# (.*)$", text, re.M).group(1)
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.DEVNULL, check=True)
        for folder, _, files in os.walk(prefix):
            for name in files:
                if name not in comment:
                    failures.append("the comment of cmake --install does not name %s"
                                    % os.path.relpath(os.path.join(folder, name), prefix))


# ---- the cmd.exe loop under Wine ---------------------------------------------------

def run_windows_loop(source):
    if os.environ.get("ARCINSPECT_PLATFORM") != "windows":
        print("only for a Windows build, under Wine")
        sys.exit(77)
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    loop = fenced_blocks(section(readme, "## Windows"), "bat")[0].strip()
    wine = os.environ["ARCINSPECT_WRAPPER"].split()
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(os.environ["ARCINSPECT"], os.path.join(work, "arcinspect.exe"))
        write(os.path.join(work, "with blanks.arc"), header(512, 7), 4096)
        write(os.path.join(work, "plain.arc"), header(512, 7), 4097)
        # As the README says for a batch file: %%f for %f. (A command line of
        # its own would be quoted again on its way through Wine.)
        with open(os.path.join(work, "loop.bat"), "w", newline="") as batch:
            batch.write("@echo off\r\n" + loop.replace("%f", "%%f") + "\r\n")
        out = subprocess.run(wine + ["cmd", "/c", "loop.bat"], cwd=work, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=120, check=False).stdout.decode()
    got = sorted(line for line in out.replace("\r", "").splitlines() if line.strip())
    expect("cmd.exe: " + loop, got,
           ["filename: plain.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 , BAD",
            "filename: with blanks.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 , OK!"])


def main():
    if sys.argv[1] == "--windows":
        run_windows_loop(sys.argv[2])
    else:
        tool, source, man_page, build = sys.argv[1:5]
        readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
        page = open(man_page, encoding="utf-8").read()
        used = set()
        run_examples(tool, "README", readme_examples(readme), used)
        run_examples(tool, "arcinspect(1)", man_examples(page), used)
        check_page = open(os.path.join(os.path.dirname(man_page), "arcinspect-check.1"), encoding="utf-8").read()
        run_check_recipes(tool, readme, check_page)
        for command in sorted(set(EXPECTATIONS) | set(SHOWN)):
            if command not in used:
                failures.append("an expectation for an example the documents no longer give:\n  %s" % command)
        check_install_commands(readme, build)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
