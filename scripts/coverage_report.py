#!/usr/bin/env python3
"""make coverage's reports, and the check of the coverage exceptions.

    coverage_report.py EXCEPTIONS OUT LINUX_BUILD WIN32_BUILD

Reads gcov's counts through gcovr: text/, host/ and platform/ from the
linux32 build LINUX_BUILD, platform/platform_win32.cpp from the win32 build
WIN32_BUILD (its programs ran under Wine). Writes OUT/coverage.json (gcovr's
format), OUT/coverage.txt (lines, then branches, per file) and
OUT/html/index.html.

Exception edges are left out: a call's edge to its landing pad, which gcov
marks "throw". They are dropped here, after gcovr has added up each line's
copies (the objects of the linked and the shipped library, the instances of
a template), because gcovr's own --exclude-throw-branches drops them copy by
copy, and gcov marks none in a copy that never ran: that copy's edge would
stay, as an untaken branch, on a line the other copies ran.

Then every line that never ran and every untaken branch is held against
EXCEPTIONS. Prints each one the file does not list, as the entry to add,
and each entry whose line now runs or whose branches are now taken or no
longer there; exits 1 if there is any.
"""

import json
import os
import re
import subprocess
import sys
from dataclasses import dataclass

# The sources reported, and the build whose counts each comes from.
LINUX_FILTERS = ["text/", "host/", "platform/"]
WIN32_FILTERS = [r"platform/platform_win32\.cpp"]
WIN32_GCOV = "i686-w64-mingw32-gcov"

ENTRY = re.compile(r"^(?P<file>\S+):(?P<line>\d+) (?:line|branch (?P<branches>\d+(?:,\d+)*)(?P<sometimes> sometimes)?): "
                   r"(?P<reason>.+)$")


@dataclass
class Exception_:
    file: str
    line: int
    branches: frozenset  # empty: the whole line
    reason: str
    sometimes: bool = False  # taken in some runs, by their thread timing

    def key(self):
        return (self.file, self.line)


def read_exceptions(path):
    entries = []
    errors = []
    with open(path, encoding="utf-8") as listing:
        for number, raw in enumerate(listing, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line[0].isspace() and entries:
                entries[-1].reason += " " + line.strip()
                continue
            match = ENTRY.match(line)
            if not match:
                errors.append(f"{path}:{number}: not an entry: {line}")
                continue
            branches = frozenset(int(b) for b in match["branches"].split(",")) if match["branches"] else frozenset()
            entries.append(Exception_(match["file"], int(match["line"]), branches, match["reason"],
                                      bool(match["sometimes"])))
    return entries, errors


def gcovr_json(build, filters, gcov, out):
    # Not the Wine prefix, whose drive z: links to / and would lead the search
    # through the whole file system and any other build's counts.
    command = ["gcovr", "--root", ".", build, "--gcov-executable", gcov, "--json", out,
               "--exclude-directories", r".*/wineprefix(/.*)?$"]
    for pattern in filters:
        command += ["--filter", pattern]
    subprocess.run(command, check=True)
    with open(out, encoding="utf-8") as data:
        return json.load(data)


def without_throw_edges(report):
    for source in report["files"]:
        for line in source["lines"]:
            line["branches"] = [branch for branch in line["branches"] if not branch["throw"]]
    return report


def untaken(report):
    """(file, line) -> None for a line that never ran, else the set of untaken branches."""
    found = {}
    for source in report["files"]:
        for line in source["lines"]:
            if line.get("gcovr/noncode"):
                continue
            where = (source["file"], line["line_number"])
            if line["count"] == 0:
                found[where] = None
                continue
            missed = {i for i, branch in enumerate(line["branches"]) if branch["count"] == 0}
            if missed:
                found[where] = missed
    return found


def branch_counts(report):
    return {(s["file"], l["line_number"]): len(l["branches"]) for s in report["files"] for l in s["lines"]}


def source_line(file, line):
    try:
        with open(file, encoding="utf-8", errors="replace") as source:
            return source.read().split("\n")[line - 1].strip()
    except (OSError, IndexError):
        return ""


def check(report, entries):
    """The findings: entries to add, and entries that no longer hold."""
    missed = untaken(report)
    counts = branch_counts(report)
    listed = {}
    for entry in entries:
        listed.setdefault(entry.key(), []).append(entry)
    to_add, stale = [], []
    for where, branches in sorted(missed.items()):
        entries_here = listed.get(where, [])
        if branches is None:
            if not any(not e.branches for e in entries_here):
                to_add.append((where, "line"))
            continue
        covered = set().union(*[e.branches for e in entries_here]) if entries_here else set()
        if any(not e.branches for e in entries_here):
            continue  # a whole-line entry for a line that now runs is reported below
        left = sorted(branches - covered)
        if left:
            to_add.append((where, "branch " + ",".join(str(b) for b in left)))
    for entry in entries:
        now = missed.get(entry.key(), set())
        if not entry.branches:
            if now is not None:
                stale.append((entry, "the line runs" if entry.key() in counts else "no code on that line"))
        elif now is None:
            stale.append((entry, "the line never runs: list it as a line"))
        elif not entry.branches <= now and not entry.sometimes:
            absent = [b for b in sorted(entry.branches - now) if b >= counts.get(entry.key(), 0)]
            why = "no such branch" if absent else "a test takes it"
            stale.append((entry, f"branch {','.join(str(b) for b in sorted(entry.branches - now))}: {why}"))
    return to_add, stale


def write_reports(report, out):
    combined = os.path.join(out, "coverage.json")
    with open(combined, "w", encoding="utf-8") as data:
        json.dump(report, data)
    html = os.path.join(out, "html")
    os.makedirs(html, exist_ok=True)
    base = ["gcovr", "--root", ".", "--add-tracefile", combined]
    lines = subprocess.run(base + ["--txt"], check=True, capture_output=True, text=True).stdout
    branches = subprocess.run(base + ["--txt", "--branches"], check=True, capture_output=True, text=True).stdout
    with open(os.path.join(out, "coverage.txt"), "w", encoding="utf-8") as text:
        text.write(lines + "\n" + branches)
    summary = subprocess.run(base + ["--html-details", os.path.join(html, "index.html"), "--print-summary"],
                             check=True, capture_output=True, text=True).stdout
    return summary


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    exceptions, out, linux_build, win32_build = argv[1:]
    os.makedirs(out, exist_ok=True)
    report = without_throw_edges(gcovr_json(linux_build, LINUX_FILTERS, "gcov", os.path.join(out, "linux32.json")))
    win32 = without_throw_edges(gcovr_json(win32_build, WIN32_FILTERS, WIN32_GCOV, os.path.join(out, "win32.json")))
    report["files"] += win32["files"]
    summary = write_reports(report, out)

    entries, errors = read_exceptions(exceptions)
    to_add, stale = check(report, entries)
    print(summary.strip())
    print(f"reports: {out}/coverage.txt, {out}/html/index.html")
    for error in errors:
        print(error)
    if to_add:
        print(f"\nuntaken, and not in {exceptions}; take it in a test, or add the entry with its reason:")
        for (file, line), what in to_add:
            print(f"{file}:{line} {what}: TODO why no test can take it    ({source_line(file, line)})")
    if stale:
        print(f"\nentries of {exceptions} that no longer hold:")
        for entry, why in stale:
            print(f"{entry.file}:{entry.line} ({why}): {entry.reason}")
    if not (to_add or stale or errors):
        print(f"every line that never runs and every untaken branch is in {exceptions}")
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
