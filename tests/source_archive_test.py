#!/usr/bin/env python3
"""Builds the packages from `git archive HEAD`, as from a source tarball
with no git history beside it, and checks that no date in them is later
than the commit's, which git archive gives every member: neither a file's
time in the .deb, the RPM or the tarball, nor the changelogs', nor the
manual pages'. Unpacking the tarball must not make tar warn of times in the
future either.

    source_archive_test.py SOURCE_DIR

Only what is committed is built (the other package tests build the working
tree). Exits 77 outside a git checkout.
"""
import calendar
import datetime
import email.utils
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

failures = []


def later(what, when, commit):
    if when > commit:
        failures.append("%s: %s, later than the commit's %s" % (what, stamp(when), stamp(commit)))


def stamp(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).isoformat()


def run(command, cwd, log):
    result = subprocess.run(command, cwd=cwd, stdout=log, stderr=subprocess.STDOUT, check=False)
    if result.returncode != 0:
        log.seek(0)
        print(log.read().decode(errors="replace"))
        sys.exit("%s failed" % " ".join(command))


def main():
    source = sys.argv[1]
    if subprocess.run(["git", "-C", source, "rev-parse", "--git-dir"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL, check=False).returncode != 0:
        print("not a git checkout")
        sys.exit(77)
    commit = int(subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], stdout=subprocess.PIPE,
                                check=True, text=True).stdout)
    work = tempfile.mkdtemp(prefix="arcinspect-archive-")
    try:
        tree = os.path.join(work, "arcinspect")
        os.mkdir(tree)
        archive = subprocess.run(["git", "-C", source, "archive", "HEAD"], stdout=subprocess.PIPE, check=True).stdout
        subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)
        env_free = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        os.environ.clear()
        os.environ.update(env_free)
        with tempfile.TemporaryFile() as log:
            run(["cmake", "--preset", "release"], tree, log)
            run(["cmake", "--build", "--preset", "release"], tree, log)
            run(["cpack"], os.path.join(tree, "build", "release"), log)
        built = os.path.join(tree, "build", "release")
        checked = check_packages(built, commit, work)
        for page in ("arcinspect.1", "arcinspect-check.1"):
            title = open(os.path.join(built, page), encoding="utf-8").readline()
            date = re.match(r'^\.TH \S+ 1 (\d{4}-\d\d-\d\d) ', title).group(1)
            later("%s's date" % page, calendar.timegm(datetime.date.fromisoformat(date).timetuple()), commit)
        print("checked: " + ", ".join(checked))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


def changelog_date(text, what, commit):
    """The dates of a Debian changelog's trailer lines."""
    for line in text.splitlines():
        if line.startswith(" -- "):
            date = email.utils.parsedate_to_datetime(line.split("  ", 1)[1])
            later(what, int(date.timestamp()), commit)


def check_packages(built, commit, work):
    checked = []
    for tarball in glob.glob(os.path.join(built, "*.tar.gz")):
        name = os.path.basename(tarball)
        with tarfile.open(tarball) as archive:
            for member in archive.getmembers():
                later("%s: %s" % (name, member.name), member.mtime, commit)
                if member.name.endswith("changelog.gz"):
                    changelog_date(gzip.decompress(archive.extractfile(member).read()).decode(), name, commit)
        unpacked = os.path.join(work, "unpacked")
        os.mkdir(unpacked)
        told = subprocess.run(["tar", "-xzf", tarball, "-C", unpacked], stderr=subprocess.PIPE, text=True,
                              check=False).stderr
        if told:
            failures.append("tar, unpacking %s: %s" % (name, told))
        checked.append(name)
    for deb in glob.glob(os.path.join(built, "*.deb")):
        name = os.path.basename(deb)
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE, check=True).stdout
        listing = subprocess.run(["tar", "-tv", "--numeric-owner", "--full-time", "--utc", "--quoting-style=escape"],
                                 input=data, stdout=subprocess.PIPE, check=True).stdout.decode()
        for line in listing.splitlines():
            fields = line.split()
            when = datetime.datetime.fromisoformat("%sT%s+00:00" % (fields[3], fields[4]))
            later("%s: %s" % (name, fields[5]), int(when.timestamp()), commit)
        changelog = subprocess.run(["sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -xO --wildcards "
                                    "'*/changelog.gz' | gzip -dc", deb], stdout=subprocess.PIPE, check=True,
                                   text=True).stdout
        changelog_date(changelog, name, commit)
        checked.append(name)
    for rpm in glob.glob(os.path.join(built, "*.rpm")):
        name = os.path.basename(rpm)
        query = subprocess.run(["rpm", "-qp", "--qf", "%{BUILDTIME}\n[%{CHANGELOGTIME}\n][%{FILEMTIMES}\n]", rpm],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, text=True).stdout
        for value in query.split():
            later("%s: a build, changelog or file time" % name, int(value), commit)
        checked.append(name)
    if not checked:
        failures.append("no package was made")
    return checked


if __name__ == "__main__":
    main()
