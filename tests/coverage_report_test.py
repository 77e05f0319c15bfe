#!/usr/bin/env python3
"""make coverage's check of tests/coverage_exceptions.txt, on made-up counts:
what it asks to add, what it calls stale, and the exception edges it drops."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import coverage_report  # noqa: E402


def branch(count, throw=False):
    return {"count": count, "fallthrough": False, "throw": throw}


def report(*lines):
    """Lines of a.cpp as (line, count, [branch...])."""
    return {"files": [{"file": "a.cpp", "lines": [{"line_number": n, "count": c, "branches": b}
                                                   for n, c, b in lines]}]}


def entries(text):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as listing:
        listing.write(text)
    try:
        found, errors = coverage_report.read_exceptions(listing.name)
    finally:
        os.unlink(listing.name)
    assert not errors, errors
    return found


def findings(counts, listing):
    to_add, stale = coverage_report.check(coverage_report.without_throw_edges(counts), entries(listing))
    return to_add, [(entry.line, why) for entry, why in stale]


class CheckTest(unittest.TestCase):
    def test_every_miss_not_listed_is_asked_for(self):
        counts = report((1, 5, [branch(5), branch(0), branch(0)]), (2, 0, [branch(0), branch(0)]), (3, 4, []))
        self.assertEqual(findings(counts, ""), ([(("a.cpp", 1), "branch 1,2"), (("a.cpp", 2), "line")], []))
        self.assertEqual(findings(counts, "a.cpp:1 branch 1: why\na.cpp:2 line: why\n"),
                         ([(("a.cpp", 1), "branch 2")], []))

    def test_entries_that_no_longer_hold(self):
        counts = report((1, 5, [branch(5), branch(3)]), (2, 7, []), (3, 0, [branch(0)]), (4, 2, [branch(2), branch(0)]))
        listing = ("a.cpp:1 branch 1: taken now\na.cpp:2 line: runs now\na.cpp:3 branch 0: the line never runs\n"
                   "a.cpp:4 branch 1,2: no branch 2\n")
        to_add, stale = findings(counts, listing)
        self.assertEqual(to_add, [(("a.cpp", 3), "line")])
        self.assertEqual([line for line, _ in stale], [1, 2, 3, 4])
        self.assertIn("a test takes it", stale[0][1])
        self.assertIn("runs", stale[1][1])
        self.assertIn("no such branch", stale[3][1])

    def test_a_branch_left_to_timing_may_go_either_way(self):
        listing = "a.cpp:1 branch 1 sometimes: thread timing\n"
        for taken in (0, 9):
            self.assertEqual(findings(report((1, 9, [branch(9), branch(taken)])), listing), ([], []))

    def test_exception_edges_are_dropped_and_the_rest_renumbered(self):
        # Summed over copies: an edge marked throw in the copy that ran.
        counts = report((1, 6, [branch(6), branch(0, throw=True), branch(0)]))
        self.assertEqual(findings(counts, ""), ([(("a.cpp", 1), "branch 1")], []))

    def test_continued_reasons(self):
        (entry,) = entries("# a comment\n\na.cpp:7 branch 0,3: the first part\n  and the rest\n")
        self.assertEqual((entry.line, sorted(entry.branches), entry.reason), (7, [0, 3], "the first part and the rest"))


if __name__ == "__main__":
    unittest.main()
