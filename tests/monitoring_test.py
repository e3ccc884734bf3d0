#!/usr/bin/env python3
"""Runs arcinspect-check under the real clients it is made for, each started
here from a folder of its own, and checks what they took against a run of
the program itself:

    monitoring_test.py nagios        ARCINSPECT_CHECK   Nagios Core, its status file
    monitoring_test.py nrpe          ARCINSPECT_CHECK   NRPE on loopback, through check_nrpe
    monitoring_test.py node-exporter ARCINSPECT_CHECK   node_exporter's textfile collector
    monitoring_test.py jsonl         ARCINSPECT_CHECK   every jsonl line through jq and json

Each exits 77 (skipped) where its client is not installed or the program
is not this machine's own (Wine, qemu-user). As root, Nagios and NRPE run
as the user nagios, as their packages have them: the folder and a copy of
the program are that user's.
"""
import contextlib
import json
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "samples"))
from make_samples import header, write  # noqa: E402  (the one layout of a header block)

failures = []


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s:\n  got    %r\n  wanted %r" % (what, got, wanted))


def skip(why):
    print(why)
    sys.exit(77)


def need(program):
    path = shutil.which(program) or next((p for p in ("/usr/sbin/" + program, "/usr/lib/nagios/plugins/" + program)
                                          if os.path.exists(p)), None)
    if path is None:
        skip("%s is not installed" % program)
    return path


def archives(folder):
    """Every kind of result, and names that need escaping."""
    arch = os.path.join(folder, "arch")
    os.mkdir(arch)
    write(os.path.join(arch, "ok.arc"), header(512, 7), 4096)
    write(os.path.join(arch, "bad.arc"), header(512, 7), 5000)
    write(os.path.join(arch, "magic.arc"), header(512, 7, magic=0x6D6C6B6A), 4096)
    write(os.path.join(arch, "short.arc"), header(512, 7), 100)
    write(os.path.join(arch, "pipe|and\nline.arc"), header(512, 7), 1)
    write(os.path.join(arch, b"not-utf8-\xff\"q\".arc".decode("utf-8", "surrogateescape")),
          header(512, 7, description=("PROD", "0001", "0000000042", "0x000000001000", "0x000000002000")), 4096)
    return arch


class Folder:
    """A temporary folder for a client, its user's where it runs as another,
    with a copy of the program in it."""

    def __init__(self, program):
        self.path = tempfile.mkdtemp(prefix="arcinspect-monitoring-")
        os.chmod(self.path, 0o755)
        self.user = pwd.getpwuid(os.geteuid()).pw_name
        if os.geteuid() == 0:
            try:
                pwd.getpwnam("nagios")
            except KeyError:
                skip("running as root, and there is no user nagios to run the clients as")
            self.user = "nagios"
        self.program = os.path.join(self.path, "arcinspect-check")
        shutil.copy(program, self.program)
        self.arch = archives(self.path)

    def hand_over(self):
        if os.geteuid() == 0:
            subprocess.run(["chown", "-R", "%s:%s" % (self.user, self.user), self.path], check=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        shutil.rmtree(self.path, ignore_errors=True)


def direct(program, args):
    run = subprocess.run([program] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return run.returncode, run.stdout.decode("utf-8", "surrogateescape")


def nagios_parts(output):
    """The plugin output, long output and performance data of a Nagios
    plugin's text."""
    first, _, rest = output.partition("\n")
    text, _, perfdata = first.partition(" | ")
    return text, rest.rstrip("\n"), perfdata


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def running(command, output=subprocess.DEVNULL):
    """A client's daemon, started for the test and stopped when the block
    ends, however it ends."""
    daemon = subprocess.Popen(command, stdout=output, stderr=output)
    try:
        yield daemon
    finally:
        daemon.terminate()
        daemon.wait(timeout=30)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    failures.append("%s within %d s" % (what, seconds))
    return None


# ---- Nagios Core --------------------------------------------------------------------

NAGIOS_OBJECTS = """\
define command {{
    command_name check_arcinspect
    command_line {program} --format=nagios -w $ARG1$ -c $ARG2$ -r '--include=*.arc' $ARG3$
}}
define command {{
    command_name always_up
    command_line /bin/true
}}
define timeperiod {{
    timeperiod_name always
    alias always
    sunday 00:00-24:00
    monday 00:00-24:00
    tuesday 00:00-24:00
    wednesday 00:00-24:00
    thursday 00:00-24:00
    friday 00:00-24:00
    saturday 00:00-24:00
}}
define contact {{
    contact_name nobody
    host_notifications_enabled 0
    service_notifications_enabled 0
    host_notification_period always
    service_notification_period always
    host_notification_options n
    service_notification_options n
    host_notification_commands always_up
    service_notification_commands always_up
}}
define host {{
    host_name dbhost
    address 127.0.0.1
    check_command always_up
    max_check_attempts 1
    check_period always
    contacts nobody
    notification_period always
    notifications_enabled 0
}}
define service {{
    host_name dbhost
    service_description Archive headers
    check_command check_arcinspect!0!10!{arch}
    max_check_attempts 1
    check_interval 3600
    retry_interval 3600
    check_period always
    contacts nobody
    notification_period always
    notifications_enabled 0
}}
"""


def service_status(status_file):
    """The servicestatus block of the status file, once it has been checked."""
    try:
        with open(status_file, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except OSError:
        return None
    block = re.search(r"servicestatus \{\n(.*?)\n\s*\}", text, re.S)
    if not block:
        return None
    values = dict(line.strip().split("=", 1) for line in block.group(1).splitlines() if "=" in line)
    return values if values.get("has_been_checked") == "1" else None


def nagios(program):
    nagios4 = need("nagios4")
    with Folder(program) as folder:
        p = lambda name: os.path.join(folder.path, name)  # noqa: E731
        os.mkdir(p("spool"))
        with open(p("objects.cfg"), "w") as f:
            f.write(NAGIOS_OBJECTS.format(program=folder.program, arch=folder.arch))
        settings = {
            "cfg_file": p("objects.cfg"), "log_file": p("nagios.log"), "status_file": p("status.dat"),
            "object_cache_file": p("objects.cache"), "precached_object_file": p("objects.precache"),
            "temp_file": p("nagios.tmp"), "temp_path": folder.path, "lock_file": p("nagios.lock"),
            "check_result_path": p("spool"), "command_file": p("nagios.cmd"),
            "state_retention_file": p("retention.dat"), "query_socket": p("query.socket"),
            "nagios_user": folder.user, "nagios_group": folder.user,
            "status_update_interval": "1", "check_result_reaper_frequency": "1",
            "service_inter_check_delay_method": "n", "host_inter_check_delay_method": "n",
            "interval_length": "1", "max_service_check_spread": "1", "max_host_check_spread": "1",
        }
        with open(p("nagios.cfg"), "w") as f:
            f.writelines("%s=%s\n" % item for item in settings.items())
        folder.hand_over()
        verify = subprocess.run([nagios4, "-v", p("nagios.cfg")], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, check=False)
        if verify.returncode != 0:
            failures.append("nagios4 -v refuses the configuration:\n" + verify.stdout)
            return
        with running([nagios4, p("nagios.cfg")]):
            status = wait_for(lambda: service_status(p("status.dat")), 60, "Nagios checked the service")
        if not status:
            return
        code, output = direct(program, ["--format=nagios", "-w", "0", "-c", "10", "-r", "--include=*.arc",
                                        folder.arch])
        text, long_text, perfdata = nagios_parts(output)
        expect("current_state", status["current_state"], str(code))
        expect("plugin_output", status["plugin_output"], text)
        # The status file writes the long output's backslashes as "\\" and
        # its line ends as "\n".
        expect("long_plugin_output", status["long_plugin_output"],
               long_text.replace("\\", "\\\\").replace("\n", "\\n"))
        expect("performance_data", status["performance_data"], perfdata)
        expect("the state", status["current_state"], "1")


# ---- NRPE -------------------------------------------------------------------------

def nrpe(program):
    daemon_program = need("nrpe")
    check_nrpe = need("check_nrpe")
    with Folder(program) as folder:
        port = free_port()
        config = os.path.join(folder.path, "nrpe.cfg")
        args = ["--format=nagios", "-w", "0", "-c", "2", "-r", "--include=*.arc", folder.arch]
        # NRPE hands the command line to a shell: the pattern is quoted.
        command = " ".join("'%s'" % arg if "*" in arg else arg for arg in args)
        with open(config, "w") as f:
            f.write("pid_file=%s\nserver_port=%d\nserver_address=127.0.0.1\nallowed_hosts=127.0.0.1\n"
                    "nrpe_user=%s\nnrpe_group=%s\ndont_blame_nrpe=0\ncommand_timeout=60\n"
                    "command[check_arcinspect]=%s %s\n"
                    % (os.path.join(folder.path, "nrpe.pid"), port, folder.user, folder.user, folder.program,
                       command))
        folder.hand_over()
        with running([daemon_program, "-c", config, "-f"]):
            def answered():
                with socket.socket() as s:
                    return s.connect_ex(("127.0.0.1", port)) == 0
            if not wait_for(answered, 30, "NRPE listened on port %d" % port):
                return
            got = subprocess.run([check_nrpe, "-H", "127.0.0.1", "-p", str(port), "-c", "check_arcinspect"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        code, output = direct(program, args)
        expect("check_nrpe's exit status", got.returncode, code)
        expect("check_nrpe's output", got.stdout.decode("utf-8", "surrogateescape"), output)
        expect("the state", code, 2)


# ---- node_exporter ------------------------------------------------------------------

def node_exporter(program):
    exporter = need("prometheus-node-exporter")
    with Folder(program) as folder:
        metrics = os.path.join(folder.path, "textfiles")
        os.mkdir(metrics)
        prom = os.path.join(metrics, "arcinspect.prom")
        run = subprocess.run([program, "--format=prometheus", "-r", "--include=*.arc", "--output=" + prom,
                              folder.arch], check=False)
        expect("arcinspect-check's exit status", run.returncode, 0)
        log = open(os.path.join(folder.path, "exporter.log"), "w+")
        with running([exporter, "--web.listen-address=127.0.0.1:0", "--collector.disable-defaults",
                      "--collector.textfile", "--collector.textfile.directory=" + metrics], log):
            def port():
                log.seek(0)
                found = re.search(r'msg="Listening on" address=127\.0\.0\.1:(\d+)', log.read())
                return found and found.group(1)
            listening = wait_for(port, 30, "node_exporter said which port it listens on")
            if not listening:
                return
            text = urllib.request.urlopen("http://127.0.0.1:%s/metrics" % listening, timeout=30).read().decode()
        series = dict(line.rsplit(" ", 1) for line in text.splitlines() if line and not line.startswith("#"))
        expect("node_textfile_scrape_error", series.get("node_textfile_scrape_error"), "0")
        wanted = {'arcinspect_check_files{result="%s"}' % result: count for result, count in
                  (("ok", "2"), ("bad-size", "1"), ("bad-magic", "1"), ("short", "2"), ("unreadable", "0"),
                   ("not-regular", "0"), ("too-new", "0"))}
        for name in ('arcinspect_check_finding{file="%s/bad.arc",result="bad-size"}' % folder.arch,
                     'arcinspect_check_finding{file="%s/magic.arc",result="bad-magic"}' % folder.arch,
                     'arcinspect_check_finding{file="%s/pipe|and\\nline.arc",result="short"}' % folder.arch,
                     'arcinspect_check_finding{file="%s/short.arc",result="short"}' % folder.arch):
            wanted[name] = "1"
        for name, value in sorted(wanted.items()):
            expect(name, series.get(name), value)
        for name in ("arcinspect_check_last_run_timestamp_seconds", "arcinspect_check_run_duration_seconds"):
            if name not in series:
                failures.append("node_exporter serves no %s" % name)


# ---- jsonl ------------------------------------------------------------------------

def jsonl(program):
    jq = need("jq")
    with Folder(program) as folder:
        _, output = direct(program, ["--format=jsonl", "-r", folder.arch, os.path.join(folder.arch, "missing")])
        lines = output.splitlines()
        expect("lines", len(lines), 7)
        for line in lines:
            try:
                if "name" not in json.loads(line):
                    failures.append("a jsonl line without its name: %r" % line)
            except ValueError as error:
                failures.append("Python's json refuses %r: %s" % (line, error))
        parsed = subprocess.run([jq, "-c", "."], input=output.encode("utf-8", "surrogateescape"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        expect("jq's exit status", parsed.returncode, 0)
        expect("lines jq read", len(parsed.stdout.splitlines()), 7)
        # The name that is no UTF-8: U+FFFD for its bad byte, and its bytes.
        odd = next((json.loads(line) for line in lines if "name_base64" in line), None)
        if odd is None:
            failures.append("no name_base64 for the name that is not UTF-8")
        else:
            import base64
            expect("name_base64", base64.b64decode(odd["name_base64"]),
                   (folder.arch + "/not-utf8-").encode() + b'\xff"q".arc')
            expect("the thread-described header's dbname", odd.get("dbname"), "PROD")


def main():
    if os.environ.get("ARCINSPECT_PLATFORM"):
        skip("the clients run this machine's programs, not an emulated one")
    client, program = sys.argv[1], os.path.abspath(sys.argv[2])
    {"nagios": nagios, "nrpe": nrpe, "node-exporter": node_exporter, "jsonl": jsonl}[client](program)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
