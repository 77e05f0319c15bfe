#!/usr/bin/env python3
"""Runs every case of fxhost_cases.py against one build of fxhost.

fxhost_table_test.py FXHOST LIBRARY VERSION_FILE NO_TABLE EMPTY_TABLE [WINEPREFIX HOLD_FILE]
NO_TABLE and EMPTY_TABLE are the stub libraries: one answers no function
table, the other a table without functions.
With WINEPREFIX, FXHOST is fxhost.exe and runs under Wine, and HOLD_FILE is
hold_file.exe, which holds a file open unshared. FX_SANITIZED set: the
cases that limit memory are left out. Output goes to files, not pipes: Wine
answers a pipe only after a long wait.
"""
import os
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fxhost_cases import CASES, CLOSED, COPIES, DIRECTORY, ENDLESS, FULL, GONE, STREAM  # noqa: E402

# A case that runs longer than this has hung: it fails, and the others run on.
CASE_SECONDS = 120


def elf_header(width, machine):
    header = bytearray(64)
    header[0:4] = b"\x7fELF"
    header[4] = 1 if width == 32 else 2
    header[5] = 1
    struct.pack_into("<HH", header, 16, 3, machine)  # a shared object
    return bytes(header)


def pe_header(optional_magic, machine):
    header = bytearray(512)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x80)
    header[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", header, 0x84, machine)
    struct.pack_into("<H", header, 0x80 + 22, 0x2102)  # a DLL
    struct.pack_into("<H", header, 0x80 + 24, optional_magic)
    return bytes(header)


def make_fixtures(folder, fxhost, library, windows):
    with open(library, "rb") as f:
        cut = f.read(20000)
    files = {
        "input": ("input.txt", b'caf\xe9 "x"'),
        "escaped": ("escaped.txt", b'caf\\u00E9 \\"x\\"'),
        "text": ("notes.txt", b"just some notes\n"),
        "elf64": ("lib64.so", elf_header(64, 62)),
        "elf32": ("lib32.so", elf_header(32, 3)),
        "pe32dll": ("pe32.dll", pe_header(0x10B, 0x14C)),
        "pe64": ("pe64.dll", pe_header(0x20B, 0x8664)),
        "cut": ("cut" + os.path.splitext(library)[1], cut),
        "cut300": ("cut300" + os.path.splitext(library)[1], cut[:300]),
        "cyrillic": ("Привет.txt", b'caf\xe9 "x"'),
        "emoji": ("😀.txt", b'caf\xe9 "x"'),
        "aux": ("aux.txt", b'caf\xe9 "x"'),
        "locked": ("locked.txt", b'caf\xe9 "x"'),
        "allbytes": ("allbytes.bin", bytes(range(256))),
        "keeper": ("keeper.txt", b"held while a case with limited memory runs\n"),
        "escapes": ("escapes.txt", b'\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\u20AC'),
    }
    paths = {}
    for key, (name, data) in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
        paths[key] = name
    with open(os.path.join(folder, "zeros.bin"), "wb") as out:
        out.truncate(8 << 20)
    with open(os.path.join(folder, "huge.bin"), "wb") as out:
        out.truncate(358000000)
    with open(os.path.join(folder, "over4g.bin"), "wb") as out:
        out.truncate((4 << 30) + 1)
    with open(os.path.join(folder, "big.bin"), "wb") as out:
        out.truncate(100 << 20)
    with open(os.path.join(folder, "big700.bin"), "wb") as out:
        out.truncate(700 << 20)
    with open(os.path.join(folder, "plain.txt"), "wb") as out:
        line = b"a" * (1 << 20)
        for _ in range(358000000 >> 20):
            out.write(line)
        out.write(line[:358000000 % (1 << 20)])
    paths.update(zeros="zeros.bin", huge="huge.bin", over4g="over4g.bin", big="big.bin", big700="big700.bin",
                 plain="plain.txt")
    os.mkdir(os.path.join(folder, "folder"))
    paths["dir"] = "folder"
    os.mkfifo(os.path.join(folder, "pipe"))
    paths["fifo"] = "pipe"
    paths["libname"] = os.path.basename(library)
    shutil.copy(library, os.path.join(folder, paths["libname"]))
    paths["heldlib"] = "held" + os.path.splitext(library)[1]
    shutil.copy(library, os.path.join(folder, paths["heldlib"]))
    paths["lib"] = library
    paths["libshown"] = "Z:" + library.replace("/", "\\") if windows else library
    # Copies of fxhost in folders of their own, each with the library, a
    # folder, a cut-off library or an unreadable file beside it.
    for name, beside in COPIES.items():
        os.makedirs(os.path.join(folder, name))
        shutil.copy(fxhost, os.path.join(folder, name))
        target = os.path.join(folder, name, paths["libname"])
        if beside == "library":
            shutil.copy(library, target)
        elif beside == "nothing":
            pass
        elif beside == "folder":
            os.mkdir(target)
        elif beside == "unreadable":
            os.symlink("/proc/self/mem", target)
        else:
            with open(target, "wb") as out:
                out.write(cut)
    return paths


class HeldFile:
    """A file that another program (hold_file.exe under Wine) holds open,
    shared with no one, while the case runs. Held in a scratch file, it
    also keeps Wine's server running, so that a case whose memory is
    limited does not start the server, and its services, under the limit."""

    def __init__(self, command, hold_file, folder, name):
        self.ready = os.path.join(folder, name + ".held")
        self.process = subprocess.Popen(command[:-1] + [hold_file, name, name + ".held"], cwd=folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("hold_file.exe did not take hold of %s" % name)
            time.sleep(0.05)

    def release(self):
        os.remove(self.ready)
        self.process.wait(timeout=60)


def feed(writer, size):
    """Writes size zero bytes into a pipe, then closes it."""
    piece = bytes(1 << 20)
    with os.fdopen(writer, "wb") as out:
        try:
            while size > 0:
                out.write(piece[:min(size, len(piece))])
                size -= len(piece)
        except BrokenPipeError:
            pass


def case_command(command, extra, folder):
    if extra.get("copy"):
        command = command[:-1] + [os.path.join(folder, extra["copy"], os.path.basename(command[-1]))]
    if extra.get("cmd"):
        # A command line of cmd, with the fxhost it runs named as Windows names it.
        command = command[:-1] + ["cmd", "/c", extra["cmd"].format(fxhost="Z:" + command[-1].replace("/", "\\"))]
    return command


def run_case(command, case, folder, fixtures, windows, hold_file):
    args, code, stdout, stderr, extra = case
    command = case_command(command, extra, folder)
    args = [a.format(**fixtures) for a in args]
    stdin = extra.get("stdin", b"")
    out_mode = extra.get("stdout")
    out_path, err_path = os.path.join(folder, "out"), os.path.join(folder, "err")
    in_path = os.path.join(folder, "in")
    if isinstance(stdin, bytes):
        with open(in_path, "wb") as f:
            f.write(stdin)
    closes = []
    if stdin == CLOSED:
        closes.append(0)
    if out_mode == CLOSED:
        closes.append(1)
    limit = extra.get("memory")
    # Wine needs far more address space than it uses, so under Wine the
    # limit is on the memory written to.
    limit_kind = resource.RLIMIT_DATA if windows else resource.RLIMIT_AS

    def prepare():
        for fd in closes:
            os.close(fd)
        if limit:
            resource.setrlimit(limit_kind, (limit << 20, limit << 20))

    env = dict(os.environ)
    for name, value in extra.get("env", {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    feeder = None
    if stdin == DIRECTORY:
        in_file = os.open(os.path.join(folder, "folder"), os.O_RDONLY)
    elif stdin == ENDLESS:
        in_file = open("/dev/zero", "rb")
    elif stdin == STREAM:
        in_file, writer = os.pipe()
        feeder = threading.Thread(target=feed, args=(writer, extra["stream"]))
        feeder.start()
    elif stdin == CLOSED:
        in_file = subprocess.DEVNULL
    else:
        in_file = open(in_path, "rb")
    if out_mode == FULL:
        out_file = open("/dev/full", "wb")
    elif out_mode == GONE:
        reader, writer = os.pipe()
        os.close(reader)
        out_file = writer
    else:
        out_file = open(out_path, "wb")
    held = None
    problems = []
    if windows and (extra.get("held") or limit):
        try:
            held = HeldFile(command, hold_file, folder, extra.get("held", "{keeper}").format(**fixtures))
        except RuntimeError as error:
            problems.append(str(error))
    seconds = extra.get("timeout", CASE_SECONDS)
    with open(err_path, "wb") as err_file:
        try:
            process = subprocess.run(command + args, cwd=folder, stdin=in_file, stdout=out_file, stderr=err_file,
                                     preexec_fn=prepare, env=env, timeout=seconds)
            returncode = process.returncode
        except subprocess.TimeoutExpired:
            returncode = None
            problems.append("no end after %d seconds" % seconds)
    if held:
        held.release()
    for f in (in_file, out_file):
        if isinstance(f, int) and f > 2:
            os.close(f)
        elif hasattr(f, "close"):
            f.close()
    if feeder:
        feeder.join()
    got_out = b""
    if out_mode is None:
        with open(out_path, "rb") as f:
            got_out = f.read()
    with open(err_path, "rb") as f:
        got_err = f.read().decode("utf-8", "replace")
    if windows:
        got_out = got_out.replace(b"\r\n", b"\n") if not isinstance(stdout, bytes) else got_out
        got_err = got_err.replace("\r\n", "\n")
    if returncode is not None and returncode < 0:
        problems.append("ended by signal %d" % -returncode)
    elif returncode is not None and returncode != code:
        problems.append("exit %d, wanted %d" % (returncode, code))
    if isinstance(stdout, bytes):
        if got_out != stdout:
            problems.append("stdout %r, wanted %r" % (got_out, stdout))
    elif not stdout.search(got_out.decode("utf-8", "replace")):
        problems.append("stdout %r does not match %r" % (got_out, stdout.pattern))
    if not re.search(stderr, got_err.rstrip("\n") if got_err.count("\n") <= 1 else got_err):
        problems.append("stderr %r does not match %r" % (got_err, stderr))
    if got_err.count("\n") > 1:
        problems.append("stderr has more than one line")
    return problems


def large_address_aware(program):
    """Whether a PE file's header marks it large-address-aware."""
    with open(program, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    return head[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", head, pe + 22)[0] & 0x20 != 0


# What Wine prints when its server connection drops under a program.
WINE_SERVER_LOST = "wine client error"


def main():
    fxhost, library, version_file, no_table, empty_table = (os.path.abspath(a) for a in sys.argv[1:6])
    prefix = sys.argv[6] if len(sys.argv) > 6 else None
    hold_file = os.path.abspath(sys.argv[7]) if len(sys.argv) > 7 else None
    windows = prefix is not None
    with open(version_file) as f:
        version = f.readline().strip()
    command = [fxhost]
    if windows:
        # Wine reads the command line in the locale's character set.
        command = ["/usr/bin/env", "LC_ALL=C.UTF-8", "WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
                   "wine", fxhost]
    platform = "windows" if windows else "linux"
    failures = 0
    if windows:
        # 4 GiB of address space on 64-bit Windows, as a large-address-aware FoxPro has.
        if large_address_aware(fxhost):
            print("ok   fxhost.exe is large-address-aware")
        else:
            failures += 1
            print("FAIL fxhost.exe is not large-address-aware")
    with tempfile.TemporaryDirectory() as folder:
        fixtures = make_fixtures(folder, fxhost, library, windows)
        fixtures.update(no_table=no_table, empty_table=empty_table)
        for case in CASES:
            extra = case[4]
            if extra.get("only", platform) != platform:
                continue
            if extra.get("memory") and os.environ.get("FX_SANITIZED"):
                print("skip fxhost %s: a sanitizer's shadow memory needs more address space" % " ".join(case[0]))
                continue
            stdout = case[2]
            if not isinstance(stdout, bytes):
                pattern = stdout.pattern.replace("{version}", re.escape(version))
                stdout = re.compile(pattern.replace("{libshown}", re.escape(fixtures["libshown"])), stdout.flags)
            problems = run_case(command, (case[0], case[1], stdout, case[3], extra), folder, fixtures, windows,
                                hold_file)
            if windows and any(WINE_SERVER_LOST in p for p in problems):
                # Wine's own server went away under the case (seen once in many runs while other Wine
                # processes started and ended): that says nothing of fxhost, so the case runs again.
                print("again fxhost %s: %s" % (" ".join(case[0]), WINE_SERVER_LOST))
                problems = run_case(command, (case[0], case[1], stdout, case[3], extra), folder, fixtures, windows,
                                    hold_file)
            label = "cmd /c " + extra["cmd"] if extra.get("cmd") else "fxhost " + " ".join(case[0])
            if problems:
                failures += 1
                print("FAIL %s %s: %s" % (label, {k: v for k, v in extra.items() if k != "stdin"}, "; ".join(problems)))
            else:
                print("ok   %s" % label)
    if failures:
        print("%d case(s) failed" % failures)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
