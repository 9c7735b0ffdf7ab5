#!/usr/bin/env python3
"""Types the README's commands at a terminal as a person would, in a Debian
made by scripts/debian/fresh.sh, and reports what happened.

Run as root on this machine, by fresh.sh. The terminal is a pty of the
Debian's own devpts (pexpect would make it on this machine's), with the
user's login shell on it as a terminal window starts it. Each step's
commands are typed and sudo's password prompts answered; after each step,
what the run left is looked at. docs/testing.md ("Checking the set-up on a
fresh Debian") tells the steps and the report.

  as-person.py --root DIR (--init-pid PID | --chroot) --user NAME --password PW
      [--home HOME] [--steps LIST] [--command CMD] [--interrupt-after S]
      [--interrupt-command CMD] [--env NAME=VALUE]... [--timeout S]
      [--report FILE] [--terminal-log FILE] [--title TEXT] [--note TEXT]...
      [--quiet]
  as-person.py --root DIR (--init-pid PID | --chroot) --leftovers-only
      --user root --home /root [--report FILE] [--title TEXT]

The exit status is 0 when every command ended as expected, no command asked
for the password more than once or later than its first PROMPT_GRACE
seconds, and nothing was left behind; 1 otherwise.
"""

import argparse
import fcntl
import os
import re
import select
import shlex
import signal
import struct
import subprocess
import sys
import termios
import time

NS_GET_PARENT = 0xB702  # _IO(0xb7, 0x2)
TIOCSPTLCK = 0x40045431
TIOCGPTPEER = 0x5441
PROMPT_GRACE = 10  # seconds: a prompt later than this is "in the middle"
LEFT_GRACE = 10  # seconds given to what a command leaves to end by itself
DONE = re.compile(rb"__TB_DONE (\d+) (\d+)\r?\n")  # exit status, prompt's number
SHELL = re.compile(rb"__TB_SHELL (\d+)\r?\n")
PASSWORD = re.compile(rb"\[sudo\] password for [^:\r\n]*: ?")
ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")

DEFAULT_STEPS = "userns,run,test,next-day,interrupt,clean"


def log(msg):
    print(f"as-person: {msg}", file=sys.stderr, flush=True)


def read_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            out[k] = v.strip()
    return out


class Machine:
    """The processes, mounts and files of the fresh Debian, seen from here."""

    def __init__(self, root, init_pid):
        self.root = root.rstrip("/")
        self.init = init_pid
        self.users = {}
        try:
            with open(f"{self.root}/etc/passwd") as f:
                for line in f:
                    p = line.split(":")
                    if len(p) > 2:
                        self.users[int(p[2])] = p[0]
        except OSError:
            pass
        if init_pid:
            st = os.stat(f"/proc/{init_pid}/ns/pid")
            self.pidns = (st.st_dev, st.st_ino)
            self.level = len(read_status(init_pid).get("NSpid", "x").split()) - 1
            self.mntns = os.readlink(f"/proc/{init_pid}/ns/mnt")

    def _inside(self, pid):
        """By chroot: whether its root lies in the folder. In the machine:
        whether its PID namespace is the machine's or one nested in it."""
        if not self.init:
            try:
                r = os.readlink(f"/proc/{pid}/root")
            except OSError:
                return False
            return r == self.root or r.startswith(self.root + "/")
        try:
            fd = os.open(f"/proc/{pid}/ns/pid", os.O_RDONLY)
        except OSError:
            return False
        try:
            for _ in range(33):
                st = os.fstat(fd)
                if (st.st_dev, st.st_ino) == self.pidns:
                    return True
                try:
                    parent = fcntl.ioctl(fd, NS_GET_PARENT)
                except OSError:
                    return False
                os.close(fd)
                fd = parent
            return False
        finally:
            os.close(fd)

    def _process(self, pid):
        """One process: pid (this machine's), its pid inside, ppid, pgrp,
        tpgid, state, start, user, comm, argv; None when it is gone."""
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
            comm = stat[stat.index(b"(") + 1 : stat.rindex(b")")].decode(errors="replace")
            fields = stat[stat.rindex(b")") + 2 :].split()
            status = read_status(pid)
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except (OSError, ValueError):
            return None
        nspid = status.get("NSpid", str(pid)).split()
        uid = int(status.get("Uid", "0").split()[0])
        return dict(
            pid=pid,
            inner=int(nspid[self.level]) if self.init and len(nspid) > self.level else pid,
            state=fields[0].decode(),
            ppid=int(fields[1]),
            pgrp=int(fields[2]),
            tpgid=int(fields[5]),
            start=int(fields[19]),
            user=self.users.get(uid, str(uid)),
            comm=comm,
            argv=argv,
        )

    def processes(self):
        """Every process of the Debian."""
        found = (self._process(int(n)) for n in os.listdir("/proc") if n.isdigit() and self._inside(int(n)))
        return [p for p in found if p]

    def own(self, procs, shell_pid=None):
        """The machine's own processes: its init, the init's sleep, and the
        terminal's shell with the su and nsenter above it."""
        keep = set()
        if self.init:
            keep.add(self.init)
            keep.update(p["pid"] for p in procs if p["ppid"] == self.init and p["argv"][:1] == ["tamberlo-machine-sleep"])
        by_pid = {p["pid"]: p for p in procs}
        pid = shell_pid
        while pid in by_pid:
            keep.add(pid)
            pid = by_pid[pid]["ppid"]
        return keep

    def leftovers(self, shell_pid=None):
        procs = self.processes()
        keep = self.own(procs, shell_pid)
        return [p for p in procs if p["pid"] not in keep]

    def _mount_tables(self):
        """The mountinfo of each mount namespace of the Debian, by a process
        in it, and the prefix of its mount points as seen from here."""
        if not self.init:
            return {os.getpid(): "/proc/self/mountinfo"}, self.root
        tables = {self.init: f"/proc/{self.init}/mountinfo"}
        for p in self.processes():
            try:
                if os.readlink(f"/proc/{p['pid']}/ns/mnt") != self.mntns:
                    tables.setdefault(p["pid"], f"/proc/{p['pid']}/mountinfo")
            except OSError:
                pass
        return tables, ""

    def mounts_below(self, paths):
        """Mounts whose mount point lies at or below one of paths (inside)."""
        tables, prefix = self._mount_tables()
        found = []
        for pid, table in tables.items():
            try:
                with open(table) as f:
                    lines = f.readlines()
            except OSError:
                continue
            where = "" if pid == self.init or not self.init else f" (mount namespace of process {pid})"
            for line in lines:
                point = line.split()[4].replace("\\040", " ")
                for path in paths:
                    full = prefix + path
                    if point == full or point.startswith(full + "/"):
                        item = point[len(prefix) :] + where
                        if item not in found:
                            found.append(item)
        return found

    def foreign_files(self, paths, uid):
        """Files below paths (inside) not owned by uid: count, first few."""
        count, first = 0, []
        for path in paths:
            full = self.root + path
            if not os.path.lexists(full):
                continue
            res = subprocess.run(
                ["find", full, "-xdev", "!", "-uid", str(uid), "-printf", "%u %p\\n"],
                capture_output=True, text=True, errors="replace",
            )
            lines = res.stdout.splitlines()
            count += len(lines)
            first += [l.replace(self.root, "", 1) for l in lines[: 5 - len(first)]] if len(first) < 5 else []
        return count, first


def look_at(a, machine, label, shell=None):
    """What the run left: processes (but the machine's own and the shell's),
    mounts below the tree or the user's cache, files there not the user's."""
    cache = f"{a.home}/.cache/tamberlo"
    tree = f"{a.home}/tamberlo"
    procs = machine.leftovers(shell)
    mounts = machine.mounts_below([tree, cache])
    uid = next((k for k, v in machine.users.items() if v == a.user), 0)
    if a.user == "root":
        files, rootmade = (0, []), (0, [])
    elif "TAMBERLO_SYSTEM_HOW=sudo" in a.env:
        # Made through sudo, the systems in the cache are root's by design
        # (the step clean removes them): only the tree is judged.
        files, rootmade = machine.foreign_files([tree], uid), machine.foreign_files([cache], uid)
    else:
        files, rootmade = machine.foreign_files([tree, cache], uid), (0, [])
    return dict(label=label, processes=procs, mounts=mounts, files=files, rootmade=rootmade)


def open_pty(ptmx):
    """A new pty of the devpts whose ptmx is given: (master, slave), the
    slave 40 rows by 132 columns."""
    master = os.open(ptmx, os.O_RDWR | os.O_NOCTTY)
    fcntl.ioctl(master, TIOCSPTLCK, struct.pack("i", 0))
    slave = fcntl.ioctl(master, TIOCGPTPEER, os.O_RDWR | os.O_NOCTTY)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 132, 0, 0))
    return master, slave


def start_on(argv, master, slave):
    """argv started on the slave in a session of its own, with every signal
    as the system gives it (this driver may have been started with SIGINT
    ignored, as a script's background job is; Python ignores SIGPIPE)."""
    pid = os.fork()
    if pid:
        os.close(slave)
        return pid
    for sig in range(1, signal.NSIG):
        try:
            signal.signal(sig, signal.SIG_DFL)
        except (OSError, ValueError):
            pass
    os.close(master)
    # The controlling terminal of the login shell inside (setsid --ctty),
    # not of this side's nsenter.
    os.setsid()
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    if slave > 2:
        os.close(slave)
    try:
        os.execvp(argv[0], argv)
    finally:
        os._exit(127)


class Terminal:
    """A pty of the Debian's own devpts (ptmx: its /dev/pts/ptmx seen from
    here), with argv started on it in a session of its own."""

    def __init__(self, argv, ptmx, log_path, echo):
        master, slave = open_pty(ptmx)
        self.pid = start_on(argv, master, slave)
        self.fd = master
        self.buf = bytearray()
        self.scan = 0  # where the next password prompt is looked for
        self.log = open(log_path, "ab") if log_path else None
        self.echo = echo
        self.on_prompt = None
        self.closed = False

    def write(self, data):
        os.write(self.fd, data)

    def type(self, line):
        self.write(line.encode() + b"\r")

    def pump(self, timeout):
        """Reads what the terminal shows for at most timeout seconds."""
        if self.closed:
            time.sleep(timeout)
            return
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return
        self.buf += data
        if self.log:
            self.log.write(data)
            self.log.flush()
        if self.echo:
            sys.stdout.buffer.write(data)
            sys.stdout.flush()
        self._answer_prompts()

    def _answer_prompts(self):
        while True:
            m = PASSWORD.search(self.buf, self.scan)
            if not m:
                # A prompt may still be arriving: look again from near the end.
                self.scan = max(self.scan, len(self.buf) - 200)
                return
            self.scan = m.end()
            if self.on_prompt:
                self.on_prompt(m)

    def wait_for(self, pattern, since, timeout):
        """The first match of pattern after offset since, or None."""
        end = time.monotonic() + timeout
        while True:
            m = pattern.search(self.buf, since)
            if m:
                return m
            left = end - time.monotonic()
            if left <= 0 or self.closed:
                return None
            self.pump(min(left, 0.5))


class Person:
    """The person at the terminal: logs in, types each step's commands and
    answers sudo's password prompts."""

    def __init__(self, args, machine, argv, ptmx):
        self.a, self.m, self.argv, self.ptmx = args, machine, argv, ptmx
        self.t = None
        self.stopped = None
        self.results = []
        self.shell = None
        self.current = None
        self.prompts = 0

    def login(self):
        """A new terminal with the user's login shell on it, in the tree."""
        self.t = Terminal(self.argv, self.ptmx, self.a.terminal_log, not self.a.quiet)
        self.t.on_prompt = self.answer
        self._mark_prompts()
        self.shell = self._find_shell()
        for e in self.a.env:
            name, _, value = e.partition("=")
            self.run(f"export {name}={shlex.quote(value)}")
        self.run("cd ~/tamberlo")

    def _mark_prompts(self):
        """A marker before each of the shell's prompts, with the exit status
        and the prompt's number (the typed line shows "__TB""_DONE", never
        the marker itself): a command has ended when the next number comes."""
        self.t.pump(3)
        self.prompts = 0
        self.t.type("PROMPT_COMMAND='__tb_rc=$?; printf \"\\n__TB\"\"_DONE %s %s\\n\" $__tb_rc $((++__tb_n))'")
        if not self.wait_done(0, 30):
            raise SystemExit("as-person: the login shell did not answer")

    def _find_shell(self):
        """The login shell's PID here (the machine numbers its own)."""
        since = len(self.t.buf)
        self.t.type('echo "__TB""_SHELL $$"')
        m = self.t.wait_for(SHELL, since, 30)
        inner = int(m.group(1)) if m else None
        self.wait_done(since, 30)
        found = None
        for p in self.m.processes():
            if p["inner"] == inner and p["comm"] == "bash":
                found = p["pid"]
        return found

    def done(self, since):
        """The marker of the next prompt, if it has come."""
        for m in DONE.finditer(self.t.buf, since):
            if int(m.group(2)) == self.prompts + 1:
                self.prompts += 1
                return m
        return None

    def wait_done(self, since, timeout):
        end = time.monotonic() + timeout
        while True:
            m = self.done(since)
            if m or time.monotonic() >= end or self.t.closed:
                return m
            self.t.pump(0.5)

    def logout(self):
        self.t.type("exit")
        end = time.monotonic() + 30
        while not self.t.closed and time.monotonic() < end:
            self.t.pump(0.5)
        self.hang_up()

    def hang_up(self):
        """Closes the terminal (as closing its window does) and waits for
        the login's first process."""
        t, self.t, self.shell = self.t, None, None
        if t is None:
            return
        if not t.closed:
            os.close(t.fd)
            t.closed = True
        end = time.monotonic() + 30
        while time.monotonic() < end:
            if os.waitpid(t.pid, os.WNOHANG)[0]:
                return
            time.sleep(0.2)
        os.kill(t.pid, signal.SIGKILL)
        os.waitpid(t.pid, 0)

    def answer(self, match):
        """A password prompt: counted with its second and whether the
        prompting sudo (the newest) is in the terminal's foreground."""
        c = self.current
        second = round(time.monotonic() - c["began"], 1) if c else None
        where = "no sudo process found"
        sudos = [p for p in self.m.processes() if p["comm"] == "sudo"]
        if sudos:
            p = max(sudos, key=lambda p: p["start"])
            fg = p["pgrp"] == p["tpgid"] and p["state"] != "T"
            where = ("foreground" if fg else f"background (state {p['state']})") + f", sudo {' '.join(p['argv'][1:])[:80]}"
        if c is not None:
            c["prompts"].append((second, where))
        log(f"password prompt at {second} s ({where}); answering")
        self.t.type(self.a.password)

    def run(self, line, interrupt_after=None, until=None, timeout=None, hangup_after=None):
        """Types line and waits for the shell's next prompt. interrupt_after:
        Ctrl-C after that many seconds; until: a test that, once true, also
        leads to Ctrl-C; hangup_after: the terminal closed after that many."""
        now = time.monotonic()
        c = self.current = dict(command=line, prompts=[], rc=None, wall=None, notes=[], began=now, next_look=now, ctrl_c=None)
        buf = self.t.buf
        since = len(buf)
        self.t.type(line)
        m = self._watch(c, since, interrupt_after, until, timeout or self.a.timeout, hangup_after)
        self.current = None
        self._sum_up(c, buf, since, m, hangup_after)
        log(f"{line!r}: exit status {c['rc']}, {c['wall']} s, {len(c['prompts'])} password prompt(s)")
        return c

    def _watch(self, c, since, interrupt_after, until, timeout, hangup_after):
        """Reads the terminal until the command's prompt comes (its marker),
        or None: the terminal closed, was closed, or Ctrl-C was given up on."""
        while True:
            m = self.done(since)
            if m:
                return m
            now = time.monotonic()
            if self.t.closed:
                c["notes"].append("the terminal closed")
                return None
            if hangup_after is not None and now - c["began"] >= hangup_after:
                c["notes"].append(f"the terminal closed at {now - c['began']:.0f} s")
                self.hang_up()
                return None
            if c["ctrl_c"] is None:
                why = self._ctrl_c_due(c, now, interrupt_after, until, timeout)
                if why:
                    c["notes"].append(why)
                    c["ctrl_c"] = time.monotonic()
                    self.t.write(b"\x03")
            elif self._after_ctrl_c(c, now):
                return None
            self.t.pump(0.5)

    def _ctrl_c_due(self, c, now, interrupt_after, until, timeout):
        """Why Ctrl-C is due now (a note for the report), or None."""
        began = c["began"]
        if interrupt_after is not None and now - began >= interrupt_after:
            return f"Ctrl-C at {now - began:.0f} s"
        if until and now >= c["next_look"]:
            c["next_look"] = now + 1
            seen = until()
            if not seen:
                return None
            c["notes"].append(f"{seen} at {now - began:.0f} s")
            self.t.pump(3)
            return f"Ctrl-C at {time.monotonic() - began:.0f} s"
        if now - began >= timeout:
            return f"no end within {timeout} s: Ctrl-C"
        return None

    def _after_ctrl_c(self, c, now):
        """A second Ctrl-C 60 s after the first; True (given up) at 120 s."""
        since = now - c["ctrl_c"]
        if since >= 60 and "second Ctrl-C" not in " ".join(c["notes"]):
            c["notes"].append("still running 60 s after Ctrl-C: second Ctrl-C")
            self.t.write(b"\x03")
        elif since >= 120:
            c["notes"].append("still running 120 s after Ctrl-C: given up")
            return True
        return False

    def _sum_up(self, c, buf, since, m, hangup_after):
        """The command's exit status, wall time and last words (for the
        report when it failed)."""
        end = time.monotonic()
        c["wall"] = round(end - c["began"], 1)
        if m:
            c["rc"] = int(m.group(1))
        ctrl_c = c.pop("ctrl_c")
        c["interrupted"] = ctrl_c is not None or hangup_after is not None
        shown = ESCAPES.sub("", bytes(buf[since : m.start() if m else len(buf)]).decode(errors="replace"))
        lines = [l.strip("\r") for l in shown.split("\n")]
        c["tail"] = [l for l in lines[1:] if l.strip()][-3:]
        if ctrl_c is not None and m:
            c["notes"].append(f"the shell's prompt back {end - ctrl_c:.1f} s after Ctrl-C")
        del c["began"], c["next_look"]

    def tamberlo_runs(self):
        for p in self.m.processes():
            argv0 = p["argv"][0] if p["argv"] else ""
            if p["comm"].lower() == "tamberlo.exe" or argv0.lower().endswith("tamberlo.exe"):
                return f"tamberlo.exe runs (process {p['inner']}, {p['user']})"
        return None

    # The steps: each returns the commands it ran.
    def step_userns(self):
        return [self.run("unshare -r true"), self.run("unshare -r --mount --pid --fork --mount-proc true")]

    def step_sudo(self):
        return [self.run("sudo true")]

    def step_run(self):
        # Its set-up and build take minutes; an hour is a bound, not a wait.
        c = self.run("scripts/run.sh", until=self.tamberlo_runs, timeout=min(self.a.timeout, 3600))
        if not any("tamberlo.exe runs" in n for n in c["notes"]):
            c["notes"].append("FAILED: tamberlo.exe was never seen running")
        return [c]

    def step_test(self):
        return [self.run("scripts/test.sh")]

    def step_next_day(self):
        return [self.run("sudo -K"), self.run("scripts/test.sh")]

    def step_interrupt(self):
        return [self.run(self.a.interrupt_command, interrupt_after=self.a.interrupt_after)]

    def step_hangup(self):
        return [self.run(self.a.interrupt_command, hangup_after=self.a.interrupt_after)]

    def step_command(self):
        return [self.run(self.a.command)]

    def step_clean(self):
        # What a failed test kept (build/failures/) outlives the clean, for
        # the report; then the documented removal, and a look that it did.
        return [
            self.run("if [ -d build/failures ]; then rm -rf ~/tamberlo-failures && mv build/failures ~/tamberlo-failures; fi; rm -rf build"),
            self.run("git clean -fdxq"),
            self.run('scripts/debian/remove-systems.sh && test ! -e "${XDG_CACHE_HOME:-$HOME/.cache}/tamberlo"'),
        ]

    STEPS = dict(userns=step_userns, sudo=step_sudo, run=step_run, test=step_test, interrupt=step_interrupt,
                 hangup=step_hangup, command=step_command, clean=step_clean, **{"next-day": step_next_day})

    def step(self, name):
        if name not in self.STEPS:
            raise SystemExit(f"as-person: unknown step {name}")
        cmds = self.STEPS[name](self)
        self.results.append(dict(step=name, commands=cmds, checks=self._look_after(name)))
        if self.t is None:
            log("a new terminal for the next steps")
            self.login()

    def _look_after(self, name):
        """What the step left, looked at again LEFT_GRACE seconds later (and
        judged then) where something was there, or after a step whose Wine
        server lingers a few seconds after its last program."""
        checks = [look_at(self.a, self.m, "at the prompt", self.shell)]
        first = checks[0]
        if first["processes"] or first["mounts"] or name in ("run", "interrupt", "hangup"):
            first["judged"] = False
            time.sleep(LEFT_GRACE)
            checks.append(look_at(self.a, self.m, f"{LEFT_GRACE} s later", self.shell))
        return checks


def expected(step, cmd):
    """Whether a command's exit status is the one asked for."""
    if step == "userns":
        return cmd["rc"] == 0
    if step in ("interrupt", "hangup") and not cmd["interrupted"]:
        # A run that ended before the stop tried nothing.
        return False
    if cmd["interrupted"]:
        return step == "hangup" or cmd["rc"] is not None and step in ("run", "interrupt")
    return cmd["rc"] == 0


def render_command(out, step, c):
    """A command's line of the report; whether it went as expected (its
    status, and at most one password prompt, in the foreground, early)."""
    good = expected(step, c)
    prompts = c["prompts"]
    late = [p for p in prompts if p[0] is None or p[0] > PROMPT_GRACE]
    bg = [p for p in prompts if not p[1].startswith("foreground")]
    if len(prompts) > 1 or late or bg or any(n.startswith("FAILED") for n in c["notes"]):
        good = False
    out.append(
        f"- `{c['command']}`: exit status {c['rc']}, {c['wall']} s, "
        f"{len(prompts)} password prompt(s)"
        + (": " + "; ".join(f"at {s} s, {w}" for s, w in prompts) if prompts else "")
        + ("" if good else "  <-- NOT AS EXPECTED")
    )
    for n in c["notes"]:
        out.append(f"  - {n}")
    if not good or c["rc"] not in (0, None) and not c["interrupted"]:
        for l in c["tail"]:
            out.append(f"  > {l[:200]}")
    return good


def render(title, results, final, args, stopped=None):
    out = [f"# {title}", ""] + [f"- {n}" for n in args.note] + ([""] if args.note else [])
    ok = True
    for r in results:
        out.append(f"## step {r['step']}")
        for c in r["commands"]:
            ok &= render_command(out, r["step"], c)
        for chk in r["checks"]:
            ok &= render_check(out, chk)
        out.append("")
    if final:
        out.append("## after the terminal closed" if results else "## after the command")
        ok &= render_check(out, final)
        out.append("")
    if stopped:
        out.append(f"STOPPED: {stopped}; the steps after it did not run")
        ok = False
    out.append("RESULT: " + ("as expected" if ok else "NOT as expected (see the marks above)"))
    return "\n".join(out) + "\n", ok


def render_check(out, chk):
    procs, mounts, (nfiles, files) = chk["processes"], chk["mounts"], chk["files"]
    clean = not procs and not mounts and not nfiles
    judged = chk.get("judged", True)
    mark = "" if clean else ("  <-- LEFT BEHIND" if judged else " (not judged: looked at again below)")
    out.append(
        f"- left {chk['label']}: {len(procs)} process(es), {len(mounts)} mount(s) below the tree or the cache, "
        f"{nfiles} file(s) there not the user's" + mark
    )
    for p in procs[:20]:
        out.append(f"  - process {p['inner']} ({p['user']}, {p['state']}): {' '.join(p['argv'])[:160] or p['comm']}")
    if len(procs) > 20:
        out.append(f"  - ... and {len(procs) - 20} more")
    for m in mounts[:20]:
        out.append(f"  - mount {m}")
    for f in files:
        out.append(f"  - file {f}")
    nroot, rootfiles = chk.get("rootmade", (0, []))
    if nroot:
        out.append(f"- in the cache, made through sudo (removed by the step clean): {nroot} file(s) not the user's")
        for f in rootfiles:
            out.append(f"  - file {f}")
    return clean or not judged


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", required=True)
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--init-pid", type=int)
    g.add_argument("--chroot", action="store_true")
    ap.add_argument("--user", default="person")
    ap.add_argument("--password", default="")
    ap.add_argument("--home")
    ap.add_argument("--steps", default=None)
    ap.add_argument("--command")
    ap.add_argument("--interrupt-after", type=int, default=120)
    ap.add_argument("--interrupt-command", default="scripts/test.sh")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--timeout", type=int, default=4 * 3600, help="a command's bound before Ctrl-C")
    ap.add_argument("--report")
    ap.add_argument("--terminal-log")
    ap.add_argument("--title", default="as-person")
    ap.add_argument("--note", action="append", default=[], help="a line for the report's head")
    ap.add_argument("--quiet", action="store_true", help="do not copy the terminal to the standard output")
    ap.add_argument("--leftovers-only", action="store_true")
    a = ap.parse_args()
    a.home = a.home or ("/root" if a.user == "root" else f"/home/{a.user}")
    return a


def login_argv(a):
    """The login as a terminal window starts it, and the ptmx of the
    Debian's devpts: the user's login shell the session leader of the
    terminal (closing it hangs up the shell, which hangs up its jobs), its
    environment a login's (setpriv --reset-env: HOME, USER, LOGNAME, SHELL,
    a normal user's PATH)."""
    login = ["/usr/bin/env", "-i", f"--chdir={a.home}", "TERM=xterm-256color", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
             "setsid", "--ctty", "setpriv", f"--reuid={a.user}", f"--regid={a.user}", "--init-groups",
             "--reset-env", "/bin/bash", "-l"]
    if a.init_pid:
        return (["nsenter", "--target", str(a.init_pid), "--mount", "--uts", "--pid", "--"] + login,
                f"/proc/{a.init_pid}/root/dev/pts/ptmx")
    return ["chroot", a.root] + login, f"{a.root}/dev/pts/ptmx"


def report(a, results, final, stopped=None):
    """The report to the standard output and the --report file; the exit
    status."""
    text, ok = render(a.title, results, final, a, stopped)
    sys.stdout.write("\n" + text)
    sys.stdout.flush()
    if a.report:
        with open(a.report, "w") as f:
            f.write(text)
        log(f"report: {a.report}" + (f", terminal: {a.terminal_log}" if a.terminal_log and results else ""))
    return 0 if ok else 1


def drive(a, machine):
    """The steps at a terminal, then the look after the shell's exit; a stop
    (SIGINT, SIGTERM, SIGHUP) ends the steps and the report says where."""
    steps = [s for s in (a.steps or ("command" if a.command else DEFAULT_STEPS)).split(",") if s]
    if "command" in steps and not a.command:
        raise SystemExit("as-person: the step 'command' needs --command")
    argv, ptmx = login_argv(a)
    if a.terminal_log:
        open(a.terminal_log, "wb").close()
    person = Person(a, machine, argv, ptmx)
    signal.signal(signal.SIGHUP, signal.default_int_handler)
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    final = None
    try:
        person.login()
        for s in steps:
            log(f"step {s}")
            person.step(s)
        person.logout()
        final = look_at(a, machine, "after the shell's exit")
    except KeyboardInterrupt:
        c = person.current
        person.stopped = "the driver was stopped" + (
            f" during `{c['command']}`, {time.monotonic() - c['began']:.0f} s in" if c else "")
        log(person.stopped)
    finally:
        person.hang_up()
    return report(a, person.results, final, person.stopped)


def main():
    a = parse_args()
    machine = Machine(a.root, a.init_pid)
    if a.leftovers_only:
        return report(a, [], look_at(a, machine, "after the command"))
    return drive(a, machine)


if __name__ == "__main__":
    sys.exit(main())
