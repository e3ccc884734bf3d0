#!/usr/bin/env python3
"""Runs every recipe for administrators, as the documents give it, and
checks its stated result: the README's sections for administrators and for
unattended checks, and the EXAMPLES of arcinspect(1) and arcinspect-check(1),
each taken from the text itself and run as the shell command it is. Each
runs with the programs of every package the build made (the build's own and
the .deb's, dynamic; the tarball's and the RPM's, static), on one folder
that holds what trips recipes up: names with blanks and newlines, a header
text field with a newline and an escape byte, a symbolic link, an empty
file, a folder named like an archive, a FIFO (whose name no recipe picks),
and an archive still being written. It also checks the commands that
install into the system for their text: the packages they name are the ones
the build makes, and the comment of `cmake --install` names every file it
installs.

    admin_examples_test.py ARCINSPECT SOURCE_DIR MAN_PAGE BUILD_DIR
    admin_examples_test.py --windows SOURCE_DIR

Every command shown with its output must print exactly that output; every
other one has its expectation below, and a command without one (or an
expectation without its command) fails the test, so that the documents and
the test cannot drift apart. With --windows, the cmd.exe loop of the README
runs under Wine's cmd, against the program that $ARCINSPECT names, unpacked
in a folder with a blank in its name and the archives in another.

Commands run under sh with LC_ALL=C, so that a glob's order is the bytes'.
"""
import glob as globbing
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


# ---- the recipes, as the documents give them ----------------------------------------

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


def markdown_examples(text):
    examples = [(block.rstrip("\n"), None) for block in fenced_blocks(text, "sh")]
    for block in fenced_blocks(text, "console"):
        examples += console_examples(block.splitlines())
    return examples


def roff_text(line):
    for escape, plain in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\(mu", "\u00d7"), ("\\&", ""),
                          ("\\e", "\\")):
        line = line.replace(escape, plain)
    return line


def man_examples(page):
    """A page's EXAMPLES: console blocks with "$ " prompts, or blocks that
    are one command (a cron line's schedule left out)."""
    text = page[page.index(".SH EXAMPLES"):]
    text = text[:text.index("\n.SH ", 1)]
    examples = []
    for block in re.findall(r"^\.EX\n(.*?)^\.EE$", text, re.M | re.S):
        if block.startswith("$ "):
            # A shown line that ends in \e goes on in the next one.
            examples += console_examples([roff_text(line) for line in block.replace("\\e\n", "").splitlines()])
            continue
        command = re.sub(r"\s+", " ", roff_text(block.replace("\\e\n", " ")).strip())
        examples.append((cron_command(command) or command, None))
    return examples


def cron_command(line):
    """The command of a crontab line: what follows its five schedule fields."""
    found = re.match(r"^(?:[0-9*/,-]+\s+){5}(.*)$", line)
    return found.group(1) if found else None


def readme_recipes(readme):
    admin = section(readme, "## For administrators and scripts")
    unattended = section(readme, "## Unattended checks: arcinspect-check")
    examples = markdown_examples(admin) + markdown_examples(unattended)
    for block in fenced_blocks(unattended, "cron"):
        for line in block.splitlines():
            command = cron_command(line)
            if command:
                examples.append((command, None))
    return examples, unattended


# ---- the folder the recipes run on -------------------------------------------------

sys.path.insert(0, os.path.join(HERE, "..", "samples"))
from make_samples import header, write  # noqa: E402  (the one layout of a header block)

PROD = ("PROD", "0001", "0000000042", "0x000000001000", "0x000000002000")
# A database name that holds an escape sequence and a line end.
HOSTILE_DBNAME = "\x1b[1m\nX"
TWO_HOURS = 7200


def hostile(arch):
    """The folder every recipe for a folder of archives runs on. Every file is
    two hours old, but m-new.arc, which is still being written."""
    os.mkdir(os.path.join(arch, "j-dir.arc"))
    os.mkdir(os.path.join(arch, "sub"))
    for name, block, size in (
            ("a-ok.arc", header(512, 7), 4096),
            ("b-bad.arc", header(512, 7), 4097),
            ("c-magic.arc", header(512, 7, magic=0x6D6C6B6A), 4096),
            ("d-short.arc", header(512, 7), 100),
            ("e blanks.arc", header(512, 7), 4096),
            ("f\nnewline.arc", header(512, 7), 4096),
            ("g-text.arc", header(512, 7, description=(HOSTILE_DBNAME,) + PROD[1:]), 4096),
            ("i-empty.arc", b"", 0),
            ("j-dir.arc/inner.arc", header(512, 7), 4096),
            ("sub/l-deep.arc", header(512, 7), 4096),
            ("m-new.arc", header(512, 7), 2048)):
        write(os.path.join(arch, name), block, size)
    os.symlink("a-ok.arc", os.path.join(arch, "h-link.arc"))
    os.mkfifo(os.path.join(arch, "k.fifo"))
    past = time.time() - TWO_HOURS
    for folder, folders, files in os.walk(arch):
        for name in files + folders:
            path = os.path.join(folder, name)
            if name != "m-new.arc" and not os.path.islink(path):
                os.utime(path, (past, past))


# What arcinspect says of each, as its own run would: a line on standard
# output, or an error report, whose get_size text is the run's last error.
def file_kind(path):
    if os.path.isdir(path):
        return "directory"
    size = os.path.getsize(path)
    return "short" if size < 1024 else "magic" if path.endswith("c-magic.arc") else "line"


def line_of(path):
    size = os.path.getsize(path)
    verdict = "OK!" if size == 4096 else "BAD"
    if os.path.basename(path) == "g-text.arc":
        return ("vellumhold/filename: %s ,blocksize: 512 ,nbblock: 8 ,size: 4096 ,dbname: %s ,thread_num: 0001 "
                ",seq_num: 0000000042 ,scn_start: 0x000000001000 ,scn_stop: 0x000000002000 ,#request: 4096 ,%s\n"
                % (path, HOSTILE_DBNAME, verdict))
    return "filename: %s ,blocksize: 512 ,nbblock: 8 ,size: 4096 , %s\n" % (path, verdict)


def arcinspect_outputs(paths):
    """Each path's output, in a run over them all, in order."""
    carried = "Success"
    outputs = []
    for path in paths:
        kind = file_kind(path)
        if kind == "directory":
            carried = "Is a directory"
            outputs.append("get_size: Is a directory\n")
        elif kind == "short":
            outputs.append("get_size: %s\n" % carried)
        elif kind == "magic":
            outputs.append("error p_arc->magic = 6D6C6B6A\n")
        else:
            outputs.append(line_of(path))
    return outputs


def glob(arch):
    return sorted(globbing.glob(os.path.join(arch, "*.arc")), key=os.fsencode)


def found(arch, newer=True, with_newline=True):
    """What `find ARCH -xtype f -name '*.arc'` finds: regular files and links
    to them, in folders and below."""
    paths = []
    for folder, _, files in os.walk(arch):
        for name in files:
            path = os.path.join(folder, name)
            if not name.endswith(".arc") or not os.path.isfile(path):
                continue
            # -mmin judges a link by its own time, not its file's.
            if not newer and os.lstat(path).st_mtime > time.time() - 3600:
                continue
            if not with_newline and "\n" in path:
                continue
            paths.append(path)
    return paths


def lines(text):
    return sorted(text.splitlines())


def joined(outputs):
    return "".join(outputs)


def cat_v(text):
    """What `cat -v` makes of the text."""
    shown = ""
    for byte in text.encode():
        if byte in (9, 10):
            shown += chr(byte)
        elif byte < 32:
            shown += "^" + chr(byte + 64)
        elif byte == 127:
            shown += "^?"
        elif byte > 127:
            shown += "M-" + ("^" + chr(byte - 128 + 64) if byte - 128 < 32 else chr(byte - 128))
        else:
            shown += chr(byte)
    return shown


def paste(first, second):
    """What `paste A B` makes of two texts: line by line, joined by a tab."""
    a, b = first.split("\n")[:-1], second.split("\n")[:-1]
    return "".join("%s\t%s\n" % (a[i] if i < len(a) else "", b[i] if i < len(b) else "")
                   for i in range(max(len(a), len(b))))


def check_line(path, result, detail):
    escaped = path.replace("\\", "\\\\").replace("\n", "\\n")
    return "%s: %s: %s\n" % (escaped, result, detail)


def check_findings(arch, paths):
    """arcinspect-check's text lines for the files that are not OK."""
    out = ""
    for path in paths:
        if os.path.isdir(path):
            out += check_line(path, "not-regular", "directory")
        elif os.path.getsize(path) < 1024:
            out += check_line(path, "short", "%d of 1024 bytes" % os.path.getsize(path))
        elif path.endswith("c-magic.arc"):
            out += check_line(path, "bad-magic", "0x6D6C6B6A")
        elif os.path.getsize(path) != 4096:
            out += check_line(path, "bad-size", "real %d, header 4096 (512 \u00d7 8)" % os.path.getsize(path))
    return out


def walked(arch, min_age=True):
    """What `arcinspect-check -r --include='*.arc' ARCH` checks: regular files
    in byte order, folders entered, links and FIFOs left out; with
    --min-age=3600, not the file still being written."""
    paths = []
    for entry in sorted(os.listdir(arch), key=os.fsencode):
        path = os.path.join(arch, entry)
        if os.path.islink(path):
            continue
        if os.path.isdir(path):
            paths += walked(path, min_age)
        elif os.path.isfile(path) and entry.endswith(".arc") and not (min_age and entry == "m-new.arc"):
            paths.append(path)
    return paths


def nagios_summary(arch):
    """The first line's text of the Nagios recipe: -w 0 -c 10, no --min-age."""
    paths = walked(arch, min_age=False)
    findings = check_findings(arch, paths).splitlines()
    kinds = [kind for kind in ("bad-size", "bad-magic", "short")
             if any(": %s: " % kind in line for line in findings)]
    counts = ", ".join("%s %d" % (kind, sum(": %s: " % kind in line for line in findings)) for kind in kinds)
    state = "CRITICAL" if len(findings) > 10 else "WARNING" if findings else "OK"
    return "ARCINSPECT %s - %d of %d files with findings (%s)" % (state, len(findings), len(paths), counts)


def one(arch):
    write(os.path.join(arch, "a.arc"), header(512, 99), 51200)


def here(arch):
    """Files in the folder the command runs in."""
    work = os.path.dirname(arch)
    write(os.path.join(work, "a.arc"), header(512, 7), 4096)
    write(os.path.join(work, "b.dat"), header(512, 7, description=PROD), 4096)
    write(os.path.join(work, "2gib.arc"), header(512, 4194303), 1 << 31)
    write(os.path.join(work, "4gib.arc"), header(512, 8390655), (4 << 30) + (1 << 20))
    write(os.path.join(work, "claims-1mib.arc"), header(512, 2047), (4 << 30) + (1 << 20))


def some_findings(arch):
    write(os.path.join(arch, "a.arc"), header(512, 7), 4096)
    write(os.path.join(arch, "b.arc"), header(512, 7), 5000)
    write(os.path.join(arch, "c.arc"), header(512, 7), 100)


def get_size_as_any(text):
    """A run's lines, sorted, with every get_size text made one: it depends on
    which names a run was given."""
    return sorted(re.sub(r"^get_size: .*$", "get_size: TEXT", line) for line in text.splitlines())


# Each command the documents give without its output: the files it runs on,
# a view of its output, and what that must be (a function of the folder
# /arch stands for), or None where it may run with the dynamic programs only.
EVERY_PROGRAM = ("dynamic", "static")
EXPECTATIONS = {
    "arcinspect-check /arch/*.arc":
        (hostile, str, lambda arch: check_findings(arch, glob(arch)), EVERY_PROGRAM),
    "arcinspect /arch/*.arc 2>&1 | grep -v 'OK!$'":
        (hostile, lines, lambda arch: lines("".join(line + "\n" for line in
                                                    joined(arcinspect_outputs(glob(arch))).splitlines()
                                                    if not line.endswith("OK!"))), EVERY_PROGRAM),
    "arcinspect /arch/*.arc 2>&1 | tr -d '\\r' | grep -v 'OK!$'":
        (hostile, lines, lambda arch: lines("".join(line + "\n" for line in
                                                    joined(arcinspect_outputs(glob(arch))).splitlines()
                                                    if not line.endswith("OK!"))), EVERY_PROGRAM),
    "find /arch -xtype f -name '*.arc' -exec arcinspect {} + 2>&1":
        (hostile, lines, lambda arch: lines(joined(arcinspect_outputs(found(arch)))), EVERY_PROGRAM),
    "find /arch -xtype f -name '*.arc' ! -path \"$(printf '*\\n*')\" -exec arcinspect {} +":
        (hostile, lines, lambda arch: lines(joined(arcinspect_outputs(found(arch, with_newline=False)))),
         EVERY_PROGRAM),
    "arcinspect /arch/*.arc 2>&1 | cat -v":
        (hostile, lines, lambda arch: lines(cat_v(joined(arcinspect_outputs(glob(arch))))), EVERY_PROGRAM),
    "for f in /arch/*.arc; do printf '%s\\t' \"$f\"; arcinspect \"$f\" 2>&1; done":
        (hostile, str, lambda arch: "".join("%s\t%s" % (path, arcinspect_outputs([path])[0]) for path in glob(arch)),
         EVERY_PROGRAM),
    "printf '%s\\n' /arch/*.arc > names\nstdbuf -oL arcinspect /arch/*.arc 2>&1 | paste names -":
        (hostile, str, lambda arch: paste("".join(path + "\n" for path in glob(arch)),
                                          joined(arcinspect_outputs(glob(arch)))), ("dynamic",)),
    "find /arch -xtype f -name '*.arc' -mmin +60 -exec arcinspect {} + 2>&1":
        (hostile, lines, lambda arch: lines(joined(arcinspect_outputs(found(arch, newer=False)))), EVERY_PROGRAM),
    "ssh dbhost 'arcinspect /arch/*.arc 2>&1'":
        (hostile, lines, lambda arch: lines(joined(arcinspect_outputs(glob(arch)))), EVERY_PROGRAM),
    "find /arch -xtype f -name '*.arc' -print0 | xargs -0 -P8 -n200 arcinspect 2>&1 | sort":
        (hostile, get_size_as_any, lambda arch: get_size_as_any(joined(arcinspect_outputs(found(arch)))),
         EVERY_PROGRAM),
    # The error reports go to standard error, past grep.
    "find /arch -xtype f -name '*.arc' -exec arcinspect {} + | grep 'BAD$'":
        (hostile, lines, lambda arch: lines(joined(o for o in arcinspect_outputs(found(arch))
                                                   if o.endswith("BAD\n") or o.startswith("get_size"))),
         EVERY_PROGRAM),
    # arcinspect-check's recipes: cron mails what a job prints.
    "arcinspect-check -r --include='*.arc' --min-age=3600 /arch":
        (hostile, str, lambda arch: check_findings(arch, walked(arch)), EVERY_PROGRAM),
    "arcinspect-check --format=nagios -w 0 -c 10 -t 50 -r --include='*.arc' /arch":
        (hostile, lambda out: out.split(" | ")[0], nagios_summary, EVERY_PROGRAM),
    "arcinspect-check --format=prometheus -r --include='*.arc' --output=/var/lib/prometheus/node-exporter/arcinspect.prom /arch":
        (hostile, lambda out: out, lambda arch: "", EVERY_PROGRAM),
    "arcinspect-check -lz -r --include='*.arc' /arch | xargs -0 ls -l":
        (hostile, lambda out: sorted(line.split()[-1] for line in out.splitlines()),
         lambda arch: sorted(os.path.join(arch, name) for name in
                             ("b-bad.arc", "d-short.arc", "i-empty.arc", "m-new.arc", "c-magic.arc")),
         EVERY_PROGRAM),
}

# The files each command shown with its output runs on.
SHOWN = {
    "arcinspect /arch/*.arc": one,
    "arcinspect b.dat": here,
    "arcinspect 2gib.arc 4gib.arc": here,
    "arcinspect-check 4gib.arc claims-1mib.arc": here,
    "cat a.arc | arcinspect /dev/stdin": here,
    "arcinspect-check -r --include='*.arc' /arch; echo \"exit status $?\"": some_findings,
}


def work_folders(work):
    """The folders, in `work`, that a recipe's /arch and the textfile
    collector's folder stand for."""
    arch = os.path.join(work, "arch")
    os.mkdir(arch)
    metrics = os.path.join(work, "metrics")
    os.mkdir(metrics)
    return arch, metrics


def placed(text, arch, metrics):
    """A recipe or a unit with its folders made those of this run."""
    return text.replace("/var/lib/prometheus/node-exporter", metrics).replace("/arch", arch)


def shell(folder, command, cwd):
    """Runs the command in sh, with the programs of `folder` first on PATH and
    an `ssh` that runs its command here, as the host would; a command that
    waits (for a FIFO's writer, say) fails after 60 s."""
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([folder, os.path.join(cwd, ".ssh-here"), env.get("PATH", "")])
    env["LC_ALL"] = "C"
    # stdbuf preloads a library, which a sanitizer build must let come first.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    try:
        return subprocess.run(["sh", "-c", command], cwd=cwd, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60, check=False).stdout.decode("utf-8",
                                                                                               "surrogateescape")
    except subprocess.TimeoutExpired:
        return "(still running after 60 s)"


def ssh_here(work):
    """An ssh whose "remote" shell is a shell here: `ssh HOST COMMAND`."""
    folder = os.path.join(work, ".ssh-here")
    os.mkdir(folder)
    with open(os.path.join(folder, "ssh"), "w") as f:
        f.write('#!/bin/sh\nshift\nexec sh -c "$*"\n')
    os.chmod(os.path.join(folder, "ssh"), 0o755)


def run_recipes(programs, where, examples, used):
    for command, shown in examples:
        expectation = EXPECTATIONS.get(command) if shown is None else None
        if shown is not None and command not in SHOWN:
            failures.append("%s: no files are laid out for its example:\n  %s" % (where, command))
            continue
        if shown is None and expectation is None:
            failures.append("%s: no expectation for the recipe:\n  %s" % (where, command))
            continue
        used.add(command)
        for label, kind, folder in programs:
            if expectation and kind not in expectation[3]:
                continue
            with tempfile.TemporaryDirectory() as work:
                arch, metrics = work_folders(work)
                ssh_here(work)
                run = placed(command, arch, metrics)
                what = "%s, with the %s programs: %s" % (where, label, command)
                if shown is not None:
                    SHOWN[command](arch)
                    expect(what, shell(folder, run, work), shown.replace("/arch", arch))
                    continue
                lay_out, view, wanted, _ = expectation
                lay_out(arch)
                expect(what, view(shell(folder, run, work)), wanted(arch))
                if "--output=" in command:
                    prom = open(os.path.join(metrics, "arcinspect.prom")).read()
                    finding = 'arcinspect_check_finding{file="%s/b-bad.arc",result="bad-size"} 1\n' % arch
                    if finding not in prom:
                        failures.append("%s: the metrics lack %r:\n%s" % (what, finding, prom))


# ---- systemd units -------------------------------------------------------------------

def run_units(folder, unattended):
    """The systemd units, as systemd-analyze verify reads them, and the
    service's ExecStart run as systemd would run it."""
    units = {}
    for block in fenced_blocks(unattended, "ini"):
        units[re.match(r"^# /etc/systemd/system/(\S+)\n", block).group(1)] = block
    expect("the systemd units", sorted(units), ["arcinspect-check.service", "arcinspect-check.timer"])
    with tempfile.TemporaryDirectory() as work:
        arch, metrics = work_folders(work)
        hostile(arch)
        for name, unit in units.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(placed(unit.replace("/usr/bin/arcinspect-check", os.path.join(folder, "arcinspect-check")),
                               arch, metrics))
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


# ---- each package's programs ---------------------------------------------------------

def package_programs(tool, build, scratch):
    """(label, dynamic or static, folder) for the build's own programs and
    each package's, unpacked."""
    programs = [("build's", "dynamic", os.path.dirname(os.path.abspath(tool)))]
    made = os.path.join(build, "package-tests", "077")
    for package in sorted(globbing.glob(os.path.join(made, "*"))):
        into = os.path.join(scratch, os.path.basename(package))
        os.mkdir(into)
        if package.endswith(".deb"):
            subprocess.run(["dpkg-deb", "-x", package, into], check=True)
            programs.append((".deb's", "dynamic", os.path.join(into, "usr", "bin")))
        elif package.endswith(".tar.gz"):
            subprocess.run(["tar", "-xzf", package, "-C", into], check=True)
            programs.append(("tarball's", "static", globbing.glob(os.path.join(into, "*", "bin"))[0]))
        elif package.endswith(".rpm"):
            subprocess.run("rpm2cpio '%s' | cpio -idm --quiet" % package, shell=True, cwd=into, check=True)
            programs.append(("RPM's", "static", os.path.join(into, "usr", "bin")))
    return programs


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

def wine_path(path):
    """A path of this machine as Wine's Z: drive shows it."""
    return "Z:" + path.replace("/", "\\")


def run_windows_loop(source):
    if os.environ.get("ARCINSPECT_PLATFORM") != "windows":
        print("only for a Windows build, under Wine")
        sys.exit(77)
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    windows = section(readme, "## Windows")
    loop = fenced_blocks(windows, "bat")[0].strip()
    wine = os.environ["ARCINSPECT_WRAPPER"].split()
    with tempfile.TemporaryDirectory() as work:
        # Unpacked where the README says, in a folder with a blank, as
        # "C:\Program Files" has; the archives in a folder of their own.
        unpacked = os.path.join(work, "Program Files", "arcinspect-1.0.0-win64", "bin")
        os.makedirs(unpacked)
        shutil.copy(os.environ["ARCINSPECT"], os.path.join(unpacked, "arcinspect.exe"))
        arch = os.path.join(work, "arch")
        os.mkdir(arch)
        write(os.path.join(arch, "with blanks.arc"), header(512, 7), 4096)
        write(os.path.join(arch, "plain.arc"), header(512, 7), 4097)
        command = (loop.replace("C:\\Program Files\\arcinspect-1.0.0-win64", wine_path(os.path.dirname(unpacked)))
                   .replace("D:\\arch", wine_path(arch)))
        # As the README says for a batch file: %%f for %f. (A command line of
        # its own would be quoted again on its way through Wine.) It runs in
        # a third folder, where neither the program nor the archives are.
        elsewhere = os.path.join(work, "elsewhere")
        os.mkdir(elsewhere)
        with open(os.path.join(elsewhere, "loop.bat"), "w", newline="") as batch:
            batch.write("@echo off\r\n" + command.replace("%f", "%%f") + "\r\n")
        out = subprocess.run(wine + ["cmd", "/c", "loop.bat"], cwd=elsewhere, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=120, check=False).stdout.decode()
    got = sorted(line for line in out.replace("\r", "").splitlines() if line.strip())
    expect("cmd.exe: " + loop, got,
           sorted(["filename: %s\\plain.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 , BAD" % wine_path(arch),
                   "filename: %s\\with blanks.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 , OK!" % wine_path(arch)]))
    # The PowerShell loop, checked by reading: an absolute program, the
    # archives' full names.
    powershell = fenced_blocks(windows, "powershell")[0]
    for needed in ("& 'C:\\Program Files\\arcinspect-1.0.0-win64\\bin\\arcinspect.exe'", "$_.FullName",
                   "D:\\arch\\*.arc"):
        if needed not in powershell:
            failures.append("the PowerShell loop lacks %s:\n%s" % (needed, powershell))


def main():
    if sys.argv[1] == "--windows":
        run_windows_loop(sys.argv[2])
    else:
        tool, source, man_page, build = sys.argv[1:5]
        readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
        page = open(man_page, encoding="utf-8").read()
        check_page = open(os.path.join(os.path.dirname(man_page), "arcinspect-check.1"), encoding="utf-8").read()
        used = set()
        with tempfile.TemporaryDirectory() as scratch:
            programs = package_programs(tool, build, scratch)
            recipes, unattended = readme_recipes(readme)
            run_recipes(programs, "README", recipes, used)
            run_recipes(programs, "arcinspect(1)", man_examples(page), used)
            run_recipes(programs, "arcinspect-check(1)", man_examples(check_page), used)
            for _, _, folder in programs:
                run_units(folder, unattended)
        for command in sorted(set(EXPECTATIONS) | set(SHOWN)):
            if command not in used:
                failures.append("an expectation for a recipe the documents no longer give:\n  %s" % command)
        check_install_commands(readme, build)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
