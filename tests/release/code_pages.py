#!/usr/bin/env python3
"""Checks the README's code-page table against the library itself.

    code_pages.py README.md [--write] TABLES [ARG...] -- COMMAND [ARG...]

COMMAND is called as in readme_examples.py. TABLES is code_page_table.exe
(under Wine), which reads Windows' own tables: `TABLES list PAGE OUT` gives
every character the page defines, `TABLES unassigned PAGE OUT` the single
bytes it leaves unassigned and what they are read as all the same,
`TABLES convert PAGE IN OUT` converts each line of IN to UTF-8 as
STRCONV(..., 9) does. It runs in a folder of its own, with file names
relative to it.

For each Windows code page that FoxPro runs with, and for UTF-8 text, every
character the page defines goes through JSONESCAPESTR and JSONENCODESTR. Each
result is put between quotation marks as a JSON document; the JSONESCAPESTR
one is converted to UTF-8 by Windows' table for the page, and Python's json
module reads both. A character is right when the reader gives back that
character. The unassigned bytes go the same two ways, and a note below the
table says what the reader gets for them. The table and the note that this
yields must be the ones between the README's markers; --write puts them there
instead.

The same run checks the README's recipe (JsonStringUtf8) over every
character of Unicode and over values that mix backslashes with text that
looks like the escapes it replaces.
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unicodedata
from random import Random

from readme_examples import Evaluator

BEGIN, END = "<!-- code-page table: made by tests/release/code_pages.py -->", "<!-- end of code-page table -->"
PAGES = [(874, "Thai"), (932, "Japanese"), (936, "Simplified Chinese"), (949, "Korean"),
         (950, "Traditional Chinese"), (1250, "Central European"), (1251, "Cyrillic"), (1252, "Western"),
         (1253, "Greek"), (1254, "Turkish"), (1255, "Hebrew"), (1256, "Arabic"), (1257, "Baltic"),
         (1258, "Vietnamese")]
SEPARATOR = b"\n"  # escaped by both functions as the token \n


class WindowsTables:
    """Windows' code-page tables, through code_page_table.exe."""

    def __init__(self, command, folder):
        self.command, self.folder = command, folder

    def run(self, *args):
        # Files, not pipes, as in readme_examples.py: the Wine server would
        # hold a pipe open.
        with tempfile.TemporaryFile() as err:
            done = subprocess.run(self.command + [str(a) for a in args], cwd=self.folder,
                                  stdin=subprocess.DEVNULL, stdout=err, stderr=err)
            if done.returncode != 0:
                err.seek(0)
                raise SystemExit(f"code_page_table {' '.join(map(str, args))} failed: {err.read().decode(errors='replace')}")

    def characters(self, page):
        """(character, its bytes) for every character the code page defines."""
        self.run("list", page, "list.txt")
        units = []
        with open(os.path.join(self.folder, "list.txt")) as listed:
            for line in listed:
                raw, point = line.split()
                units.append((chr(int(point, 16)), bytes.fromhex(raw)))
        return units

    def unassigned(self, page):
        """(byte, the character it is read as, or None) for every single byte the page leaves unassigned."""
        self.run("unassigned", page, "unassigned.txt")
        with open(os.path.join(self.folder, "unassigned.txt")) as listed:
            return [(int(raw, 16), None if point == "-" else chr(int(point, 16)))
                    for raw, point in (line.split() for line in listed)]

    def to_utf8(self, page, documents):
        """Each document as STRCONV(document, 9) gives it, decoded."""
        with open(os.path.join(self.folder, "in.txt"), "wb") as out:
            out.write(b"\n".join(documents))
        self.run("convert", page, "in.txt", "out.txt")
        with open(os.path.join(self.folder, "out.txt"), "rb") as converted:
            texts = converted.read().split(b"\n")
        if len(texts) != len(documents):
            raise SystemExit(f"code_page_table convert {page}: {len(texts)} lines for {len(documents)}")
        return [text.decode("utf-8", errors="replace") for text in texts]


def unicode_characters():
    return [(chr(c), chr(c).encode("utf-8")) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]


def tokens(escaped):
    """The output cut into its bytes and its escapes (a backslash and one byte, or \\uXXXX)."""
    at = 0
    while at < len(escaped):
        size = 1 if escaped[at] != 0x5C else 6 if escaped[at + 1:at + 2] == b"u" else 2
        yield escaped[at:at + size]
        at += size


def run_each(evaluator, verb, inputs):
    """The function's result for each input: one call over all of them, and
    one more for each input that holds the separator."""
    alone = {i: evaluator.run(verb, raw) for i, raw in enumerate(inputs) if SEPARATOR in raw}
    batch = [raw for i, raw in enumerate(inputs) if i not in alone]
    results = iter(split_results(evaluator.run(verb, SEPARATOR.join(batch)), verb, len(batch)))
    return [alone[i] if i in alone else next(results) for i in range(len(inputs))]


def split_results(output, verb, count):
    results, current = [], []
    for token in tokens(output):
        if token == b"\\n":
            results.append(b"".join(current))
            current = []
        else:
            current.append(token)
    results.append(b"".join(current))
    if len(results) != count:
        raise SystemExit(f"{verb}: {len(results)} results for {count} inputs")
    return results


def read_text(text, codec="utf-8"):
    """What Python's json module reads in a document, or None where it reads nothing."""
    try:
        return json.loads(text.decode(codec, errors="replace") if isinstance(text, bytes) else text)
    except json.JSONDecodeError:
        return None


def json_string_utf8(escaped):
    """The README's JsonStringUtf8, step by step, on JSONESCAPESTR's output."""
    text = escaped.replace(b"\\\\", b"\x01")
    for byte in (0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xAD):
        text = text.replace(b"\\u00%02X" % byte, bytes([byte]))
    return text.replace(b"\x01", b"\\\\")


def recipe_mixtures():
    """Values that mix the pieces JsonStringUtf8 must tell apart: backslashes,
    text that looks like the escapes it replaces, and the characters that hold
    the escaped bytes."""
    pieces = ["\\", "\\\\", "u0081", "\\u0081", "\\u00AD", "\\\\u008D", "Á", "í", "Ý", "А", "Н",
              "\"", "\t", "\x7f", "\x01", "a", "€", "😀"]
    random = Random(7)
    return ["\\u0081", "\\\\u008D"] + ["".join(random.choice(pieces) for _ in range(random.randrange(1, 12)))
                                      for _ in range(3000)]


def shown(character, raw):
    name = unicodedata.name(character, "")
    if unicodedata.category(character)[0] in "CZ":
        return f"U+{ord(character):04X} {name.lower()} ({raw.hex().upper()})"
    return f"{character} ({raw.hex().upper()})"


def byte_ranges(values, form="{:02X}"):
    values, parts, start = sorted(values), [], None
    for i, value in enumerate(values):
        if start is None:
            start = value
        if i + 1 == len(values) or values[i + 1] != value + 1:
            parts.append(form.format(start) if start == value else f"{form.format(start)}–{form.format(value)}")
            start = None
    return ", ".join(parts)


def unassigned_note(private_use, unassigned):
    """The note below the table: the private-use characters its counts take in,
    and what a JSON reader gets for the bytes they leave out. `unassigned` holds
    (page, byte, the character it is read as, what each document gives back)."""
    counted = "; ".join(f"{page}: {count:,}" for page, count in private_use if count)
    note = (f"The counts take in the characters that the tables read as private-use code points ({counted})."
            if counted else "")
    if unassigned:
        astray = [u for u in unassigned if u[2] is None or u[3] != u[2] or u[4] != chr(u[1])]
        if astray:
            raise SystemExit(f"the unassigned bytes no longer give the reader what the note says: {astray}")
        listed = []
        for page in dict.fromkeys(u[0] for u in unassigned):
            mine = [u for u in unassigned if u[0] == page]
            listed.append(f"{page}: {byte_ranges(u[1] for u in mine)} "
                          f"as {byte_ranges((ord(u[2]) for u in mine), 'U+{:04X}')}")
        page, byte, read_as = unassigned[-1][:3]
        note += (f" They leave out {len(unassigned)} single bytes that the pages leave unassigned: "
                 f"`MultiByteToWideChar` refuses them with `MB_ERR_INVALID_CHARS`, and without the flag, as "
                 f"`STRCONV(…, 9)` calls it, reads each as a private-use character, which `WideCharToMultiByte` "
                 f"writes back as the same byte: {'; '.join(listed)}. For each of them, a JSON reader gets that "
                 f"private-use character from a `JSONESCAPESTR` document converted with `STRCONV(…, 9)`, and from "
                 f"`JSONENCODESTR` the character of the byte's own value in Latin 1, U+00XX: for {page}'s "
                 f"{byte:02X}, U+{ord(read_as):04X} and {chr(byte)} (U+00{byte:02X}).")
    return textwrap.fill(note.strip(), width=84, break_long_words=False, break_on_hyphens=False)


def describe(units, wrong, touched, utf8):
    """The cell's text: which characters the document does not give back."""
    if not wrong:
        return "yes, every character"
    single = [u for u in wrong if len(u[1]) == 1]
    multi = [u for u in wrong if len(u[1]) > 1]
    parts = []
    if single and len(single) <= 6:
        parts.append(", ".join(shown(*u) for u in single))
    elif single:
        parts.append(f"the {len(single)} characters of the bytes {byte_ranges(u[1][0] for u in single)}")
    if multi:
        all_multi = [u for u in units if len(u[1]) > 1]
        with_touched = [u for u in all_multi if any(b in touched for b in u[1])]
        kind = "character from U+0080 up" if utf8 else "double-byte character"
        if multi == all_multi:
            parts.append(f"every {kind} ({len(multi):,})")
        elif multi == with_touched:
            bytes_seen = sorted({b for u in multi for b in u[1] if b in touched})
            form = "UTF-8 form holds one of the bytes" if utf8 else "lead or trail byte is one of"
            examples = "" if not utf8 else ", such as " + " ".join(u[0] for u in multi if u[0] in "ÁíÝАН")
            parts.append(f"the {len(multi):,} characters whose {form} "
                         f"{', '.join(f'{b:02X}' for b in bytes_seen)}{examples}")
        else:
            raise SystemExit("no rule describes the broken multi-byte characters exactly")
    return "no: " + "; ".join(parts)


def is_private_use(character):
    return unicodedata.category(character) == "Co"


def table(evaluator, tables):
    """The table, and below it the note on the private-use characters and the unassigned bytes."""
    touched = {verb: {b for b, out in zip(range(256), run_each(evaluator, verb, [bytes([b]) for b in range(256)]))
                      if out != bytes([b])} for verb in ("escape", "encode")}
    rows = ["| Data | `JSONESCAPESTR` + `STRCONV(…, 9)`: right? | `JSONENCODESTR`: right? |", "|---|---|---|"]
    private_use, unassigned = [], []
    for page, label in PAGES + [(None, "UTF-8 text")]:
        units = tables.characters(page) if page else unicode_characters()
        # The unassigned bytes ride along with the characters, through the same calls.
        strays = tables.unassigned(page) if page else []
        raws = [raw for _, raw in units] + [bytes([byte]) for byte, _ in strays]
        escaped = run_each(evaluator, "escape", raws)
        encoded = run_each(evaluator, "encode", raws)
        documents = [b'"' + out + b'"' for out in escaped]
        texts = tables.to_utf8(page, documents) if page else [d.decode("utf-8", errors="replace") for d in documents]
        for (byte, read_as), text, out in zip(strays, texts[len(units):], encoded[len(units):]):
            unassigned.append((page, byte, read_as, read_text(text), read_text(b'"' + out + b'"', "ascii")))
        escaped, encoded, texts = escaped[:len(units)], encoded[:len(units)], texts[:len(units)]
        wrong_escaped = [u for u, text in zip(units, texts) if read_text(text) != u[0]]
        wrong_encoded = [u for u, out in zip(units, encoded) if read_text(b'"' + out + b'"', "ascii") != u[0]]
        if not page:
            broken = [u for u, out in zip(units, escaped)
                      if read_text(b'"' + json_string_utf8(out) + b'"') != u[0]]
            if broken:
                raise SystemExit(f"JsonStringUtf8 breaks {len(broken)} characters, the first {shown(*broken[0])}")
            values = recipe_mixtures()
            for value, out in zip(values, run_each(evaluator, "escape", [v.encode("utf-8") for v in values])):
                if read_text(b'"' + json_string_utf8(out) + b'"') != value:
                    raise SystemExit(f"JsonStringUtf8 breaks the value {value!r}")
        else:
            private_use.append((page, sum(1 for character, _ in units if is_private_use(character))))
        name = f"{page} {label}" if page else "UTF-8 text, `JSONESCAPESTR` alone"
        rows.append(f"| {name} ({len(units):,} characters) | {describe(units, wrong_escaped, touched['escape'], not page)}"
                    f" | {describe(units, wrong_encoded, touched['encode'], not page)} |")
    return "\n".join(rows) + "\n\n" + unassigned_note(private_use, unassigned)


def main(argv):
    write = argv[2:3] == ["--write"]
    first = 3 if write else 2
    if "--" not in argv or argv.index("--") <= first:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    split = argv.index("--")
    readme = argv[1]
    text = open(readme, encoding="utf-8").read()
    if BEGIN not in text or END not in text:
        print(f"{readme}: no code-page table markers")
        return 1
    with tempfile.TemporaryDirectory() as folder:
        made = table(Evaluator(argv[split + 1:]), WindowsTables(argv[first:split], folder))
    before, rest = text.split(BEGIN, 1)
    current, after = rest.split(END, 1)
    if write:
        with open(readme, "w", encoding="utf-8", newline="") as file:
            file.write(before + BEGIN + "\n" + made + "\n" + END + after)
        return 0
    if current.strip() != made:
        print(f"{readme}: the code-page table differs from what the library does; this is it:\n{made}")
        return 1
    print("the code-page table matches the library, and JsonStringUtf8 keeps every character")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
