#!/usr/bin/env python3
"""Runs the examples of README.md through a command and checks their bytes.

    readme_examples.py README.md -- COMMAND [ARG...]

COMMAND is called as `COMMAND VERB -` with the argument on standard input
and must write the function's result to standard output, VERB being the
middle of the function's name in lower case, as fxhost names its verbs:
JSONESCAPESTR is `escape`. A name the command does not know fails the
example.

Two kinds of example are checked:

* Tables whose first two header cells are "Call" and "Result". Both cells of a
  row hold one FoxPro string expression in backticks; the call is run, the
  result is evaluated, and the bytes must be equal.
* ```foxpro blocks. Each line is blank, a `*` comment, SET LIBRARY TO /
  RELEASE LIBRARY, or `? expression && printed text`; the expression's result
  must be the text after `&&`. A block whose first line starts with
  "* Example" is code our host cannot run, and is skipped.

FoxPro source is taken as Windows-1252, as a FoxPro developer who pastes it
gets it: "é" in the README is the byte E9. Expressions know string literals in
"", '' and [], CHR(n), REPLICATE(s, n), +, parentheses and the library's functions.
"""

import os
import re
import subprocess
import sys
import tempfile

# JSON<VERB>STR, the library's functions as FoxPro calls them.
FUNCTION = re.compile(r"JSON([A-Z]+)STR")
QUOTES = {'"': '"', "'": "'", "[": "]"}


class ExampleError(Exception):
    pass


class Evaluator:
    def __init__(self, command):
        self.command = command
        self.calls = {}

    def run(self, verb, argument):
        key = (verb, argument)
        if key not in self.calls:
            # Files, not pipes: a helper that the command leaves behind (the
            # Wine server) would hold a pipe open and make every call wait for it.
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                done = subprocess.run(self.command + [verb, "-"], input=argument, stdout=out, stderr=err)
                out.seek(0)
                err.seek(0)
                if done.returncode != 0:
                    raise ExampleError(f"{' '.join(self.command)} {verb} failed ({done.returncode}): "
                                       + err.read().decode(errors="replace").strip())
                self.calls[key] = out.read()
        return self.calls[key]

    def evaluate(self, source):
        """The bytes of one whole expression."""
        value, rest = self.parse(source)
        if rest.strip():
            raise ExampleError(f"unexpected text {rest.strip()!r} in {source!r}")
        return value

    def parse(self, text):
        """(bytes, rest of text) for the expression at the start of text."""
        value, text = self.term(text)
        while text.lstrip().startswith("+"):
            more, text = self.term(text.lstrip()[1:])
            value += more
        return value, text

    def term(self, text):
        text = text.lstrip()
        if not text:
            raise ExampleError("expression ends too early")
        if text[0] in QUOTES:
            end = text.find(QUOTES[text[0]], 1)
            if end < 0:
                raise ExampleError(f"unterminated string in {text!r}")
            return to_bytes(text[1:end]), text[end + 1:]
        if text[0] == "(":
            value, text = self.parse(text[1:])
            return value, expect(text, ")")
        match = re.match(r"([A-Za-z_]+)\s*\(", text)
        if not match:
            raise ExampleError(f"cannot read {text!r}")
        name, text = match.group(1).upper(), text[match.end():]
        if name == "CHR":
            number, text = self.number(text)
            if number > 255:
                raise ExampleError(f"CHR({number})")
            return bytes([number]), expect(text, ")")
        if name == "REPLICATE":
            value, text = self.parse(text)
            count, text = self.number(expect(text, ","))
            return value * count, expect(text, ")")
        function = FUNCTION.fullmatch(name)
        if function:
            value, text = self.parse(text)
            return self.run(function.group(1).lower(), value), expect(text, ")")
        raise ExampleError(f"unknown function {name}")

    @staticmethod
    def number(text):
        match = re.match(r"\s*(\d+)", text)
        if not match:
            raise ExampleError(f"number expected at {text!r}")
        return int(match.group(1)), text[match.end():]


def expect(text, token):
    text = text.lstrip()
    if not text.startswith(token):
        raise ExampleError(f"{token!r} expected at {text!r}")
    return text[len(token):]


def to_bytes(source):
    try:
        return source.encode("cp1252")
    except UnicodeEncodeError as error:
        raise ExampleError(f"{source!r} is not Windows-1252 text") from error


def code_span(cell):
    match = re.fullmatch(r"\s*`([^`]*)`\s*", cell)
    if not match:
        raise ExampleError(f"cell {cell.strip()!r} is not one `code` span")
    return match.group(1)


def table_examples(lines):
    """(line number, call, result) for each row of each Call | Result table."""
    in_table = False
    for number, line in enumerate(lines, 1):
        cells = line.strip().strip("|").split("|") if line.lstrip().startswith("|") else None
        if cells is None:
            in_table = False
        elif not in_table:
            in_table = [c.strip() for c in cells[:2]] == ["Call", "Result"]
        elif not re.fullmatch(r"[\s:-]*", cells[0]):
            yield number, cells[0], cells[1] if len(cells) > 1 else ""


def code_blocks(lines):
    """(line number of the first line, lines) for each ```foxpro block."""
    block = None
    for number, line in enumerate(lines, 1):
        if block is None and line.strip() == "```foxpro":
            block, start = [], number + 1
        elif block is not None and line.strip() == "```":
            yield start, block
            block = None
        elif block is not None:
            block.append(line)


def check(readme, evaluator):
    lines = open(readme, encoding="utf-8").read().splitlines()
    name = os.path.basename(readme)
    failures, checked_rows, checked_lines = [], 0, 0

    def compare(number, what, expected, actual):
        if expected != actual:
            failures.append(f"{name}:{number}: {what}\n  expected {expected.hex(' ')}\n"
                            f"  got      {actual.hex(' ')}")

    for number, call, result in table_examples(lines):
        try:
            compare(number, call, evaluator.evaluate(code_span(result)), evaluator.evaluate(code_span(call)))
            checked_rows += 1
        except ExampleError as error:
            failures.append(f"{name}:{number}: {error}")

    for start, block in code_blocks(lines):
        if block and block[0].lstrip().startswith("* Example"):
            continue
        for number, line in enumerate(block, start):
            stripped = line.strip()
            if not stripped or stripped.startswith("*") or re.match(r"(SET LIBRARY TO|RELEASE LIBRARY)\b",
                                                                    stripped, re.IGNORECASE):
                continue
            try:
                if not stripped.startswith("? "):
                    raise ExampleError(f"{stripped!r} cannot be checked: start the block with '* Example'")
                value, rest = evaluator.parse(stripped[2:])
                comment = re.fullmatch(r"\s*&&\s?(.*)", rest)
                if not comment:
                    raise ExampleError(f"{stripped!r} needs '&& printed result'")
                compare(number, stripped, to_bytes(comment.group(1).rstrip()), value)
                checked_lines += 1
            except ExampleError as error:
                failures.append(f"{name}:{number}: {error}")

    if checked_rows == 0 or checked_lines == 0:
        failures.append(f"{name}: no Call | Result table rows or no runnable ```foxpro lines found")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"README examples match: {checked_rows} table rows, {checked_lines} code lines")
    return 0


def main(argv):
    if len(argv) < 4 or argv[2] != "--":
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    return check(argv[1], Evaluator(argv[3:]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
