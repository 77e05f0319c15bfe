# Command lines of fxhost and what each must give: the exit code, standard
# output (bytes exactly, or a pattern) and a pattern for standard error.
#
# Each case runs in a fresh folder holding the fixtures below; {name} in an
# argument is replaced by the fixture's path:
#   {input}    caf\xe9 "x"  (Windows-1252 text)
#   {escaped}  caf\u00E9 \"x\"
#   {zeros}    8 MiB of zero bytes (each escapes to six bytes)
#   {huge}     358,000,000 zero bytes, whose escape passes 2 GiB
#   {big}      100 MiB of zero bytes;  {over4g}: 4 GiB and one byte (sparse)
#   {dir}      a folder
#   {dir}/ and {dir}\ name it with a trailing separator
#   {text}     a text file;   {elf64}, {elf32}, {pe32dll}, {pe64}: file headers
#   {cut}, {cut300}: the library's first 20,000 and 300 bytes
#   {fifo}     a FIFO
#   Привет.txt and 😀.txt: copies of {input}, names outside any ANSI code page
#   {lib}      the library fxhost loads by default;  fxjson.so / fxjson.fll
#              in the folder is a copy of it, to be named bare: {libname}
#   {version}  the first line of VERSION;  {libshown}: {lib} as fxhost shows
#              it (Z:\... under Wine)
#   {no_table}, {empty_table}: stub libraries, answering no function table
#              and a table without functions
# stdin: bytes, or CLOSED, or DIRECTORY (the folder given as standard input),
# or ENDLESS (/dev/zero).
# stdout: None (inherited), FULL (/dev/full), CLOSED, or GONE (a pipe whose
# reader has left).
# only: "linux" or "windows" for a case that holds on one build only.
# memory: an address-space limit in MiB (Linux only; not in the sanitizer
# builds, whose shadow memory needs the address space).
# copy: run a copy of fxhost that lies in the folder of that name, beside
# (COPIES) a copy of the library, a folder in its place, the library's first
# 20,000 bytes, or a file that exists and cannot be read even by root (a link
# to /proc/self/mem, whose first page is never mapped); the case's own folder
# holds a copy of the library too.
import re

CLOSED, DIRECTORY, ENDLESS, FULL, GONE = "closed", "directory", "endless", "full", "gone"
UNICODE_FOLDER = "Привет😀"
COPIES = {"bin": "library", UNICODE_FOLDER: "library", "beside-folder": "folder", "beside-cut": "cut",
          "beside-unreadable": "unreadable"}

HELP = re.compile(
    r"fxhost \[--lib PATH\] escape\|encode\|unescape \[FILE\|-\]\n.*"
    r"-h,--help .*--lib PATH .*a bare name is the file in the current directory\n"
    r".*\(default: fxjson\.(so|fll) next to fxhost, else in the directory above it\)\n.*--version .*"
    r"escape .*JSONESCAPESTR.*encode .*JSONENCODESTR.*unescape .*JSONUNESCAPESTR.*"
    r"without FILE, or with -, fxhost reads standard input.*"
    r"as --lib PATH or --lib=PATH; -- after the verb ends them.*"
    r"Exit codes:\n  0  done\n  1  the library, the input, the output or memory failed.*\n  2  usage error\n$",
    re.S)
USAGE = r" \(fxhost --help shows the usage\)$"
VERBS = r"; the verbs are escape, encode and unescape"

ESCAPED = b'caf\xe9 \\"x\\"'
ENCODED = b'caf\\u00E9 \\"x\\"'
INPUT = b'caf\xe9 "x"'

# (command line, exit code, standard output, standard error, extra)
CASES = [
    # Help, version, usage errors.
    (["--help"], 0, HELP, r"^$", {}),
    (["-h"], 0, HELP, r"^$", {}),
    (["escape", "--help"], 0, re.compile(r"^JSONESCAPESTR: .*\nUsage: fxhost escape \[OPTIONS\] \[FILE\]\n.*"
                                         r"  FILE  +the input \(default: standard input\)\n.*Exit codes:", re.S),
     r"^$", {}),
    (["--help"], 1, b"", r"^fxhost: standard output: No space left on device$", {"stdout": FULL}),
    # The default library: next to fxhost, else in the build folder above
    # tools/, shown as a full path with no "..".
    (["--version"], 0, re.compile(r"^fxhost {version}\nlibrary: {libshown}\n$"), r"^$", {}),
    (["--version"], 0, re.compile(r"^fxhost {version}\nlibrary: .*[\\/]bin[\\/]fxjson\.(so|fll)\n$"), r"^$",
     {"copy": "bin"}),
    (["escape", "{input}"], 0, ESCAPED, r"^$", {"copy": "bin"}),
    # Installed in a folder whose name no ANSI code page holds.
    (["--version"], 0, re.compile(r"^fxhost {version}\nlibrary: .*[\\/]" + UNICODE_FOLDER + r"[\\/]fxjson\.(so|fll)\n$"),
     r"^$", {"copy": UNICODE_FOLDER}),
    (["escape", "{input}"], 0, ESCAPED, r"^$", {"copy": UNICODE_FOLDER}),
    # A library beside fxhost that is there but cannot be read or loaded is
    # reported by its name; fxhost does not pass it over for the one above.
    (["escape", "{input}"], 1, b"", r"^fxhost: .*[\\/]beside-folder[\\/]fxjson\.(so|fll): Is a directory$",
     {"copy": "beside-folder"}),
    (["escape", "{input}"], 1, b"",
     r"^fxhost: .*[\\/]beside-cut[\\/]fxjson\.(so|fll): cut off: its headers describe \d+ bytes, the file holds 20000$",
     {"copy": "beside-cut"}),
    (["escape", "{input}"], 1, b"", r"^fxhost: .*[\\/]beside-unreadable[\\/]fxjson\.so: Input/output error$",
     {"copy": "beside-unreadable", "only": "linux"}),
    (["--version", "--lib", "other.so"], 0, re.compile(r"^fxhost {version}\nlibrary: other\.so\n$"), r"^$", {}),
    ([], 2, b"", r"^fxhost: command line: no verb" + VERBS + USAGE, {}),
    (["bogus"], 2, b"", r"^fxhost: command line: unknown verb bogus" + VERBS + USAGE, {}),
    (["--", "escape"], 2, b"", r"^fxhost: command line: no verb" + VERBS + USAGE, {}),
    (["-"], 2, b"", r"^fxhost: command line: unknown verb -" + VERBS + USAGE, {}),
    (["--bogus", "escape"], 2, b"", r"^fxhost: command line: unknown option --bogus" + USAGE, {}),
    (["-l", "x", "escape"], 2, b"", r"^fxhost: command line: unknown option -l" + USAGE, {}),
    (["escape", "{input}", "{escaped}"], 2, b"",
     r"^fxhost: command line: one FILE at most, and escaped\.txt is a second" + USAGE, {}),
    (["escape", "--lib"], 2, b"", r"^fxhost: command line: --lib needs a PATH" + USAGE, {}),
    (["--lib"], 2, b"", r"^fxhost: command line: --lib needs a PATH" + USAGE, {}),
    (["--help", "--lib"], 0, HELP, r"^$", {}),

    # The three functions; FILE, -, or no FILE; options anywhere.
    (["escape", "{input}"], 0, ESCAPED, r"^$", {}),
    (["escape"], 0, ESCAPED, r"^$", {"stdin": INPUT}),
    (["encode", "-"], 0, ENCODED, r"^$", {"stdin": INPUT}),
    (["unescape", "{escaped}"], 0, INPUT, r"^$", {}),
    (["escape", "-"], 0, b"", r"^$", {"stdin": b""}),
    (["--lib", "{lib}", "encode", "{input}"], 0, ENCODED, r"^$", {}),
    (["--lib={lib}", "encode", "{input}"], 0, ENCODED, r"^$", {}),
    (["encode", "{input}", "--lib", "{lib}"], 0, ENCODED, r"^$", {}),
    (["--lib", "{libname}", "encode", "{input}"], 0, ENCODED, r"^$", {}),
    # A file that holds more than its size says: read to its end.
    (["escape", "/proc/self/cmdline"], 0, re.compile(r"fxhost\\u0000escape\\u0000/proc/self/cmdline\\u0000$"), r"^$",
     {"only": "linux"}),
    (["escape", "--", "--lib"], 1, b"", r"^fxhost: --lib: No such file or directory$", {}),
    # Names outside the ANSI code page: opened, and named right in messages.
    (["escape", "Привет.txt"], 0, ESCAPED, r"^$", {}),
    (["escape", "😀.txt"], 0, ESCAPED, r"^$", {}),
    (["--lib", UNICODE_FOLDER + "/{libname}", "escape", "😀.txt"], 0, ESCAPED, r"^$", {}),
    (["escape", "нет-😀.txt"], 1, b"", r"^fxhost: нет-😀\.txt: No such file or directory$", {}),
    # Names that would not show: empty, or holding a newline, in quotes.
    (["escape", ""], 1, b"", r'^fxhost: "": No such file or directory$', {}),
    (["--lib=", "escape", "{input}"], 1, b"", r'^fxhost: "": No such file or directory$', {}),
    (["escape", "new\nline.txt"], 1, b"", r'^fxhost: "new\\nline\.txt": No such file or directory$', {}),
    (["escape", "a\tb\x01\"c\r"], 1, b"", r'^fxhost: "a\\tb\\x01\\"c\\r": No such file or directory$', {}),
    (["escape", "a\\b\n"], 1, b"", r'^fxhost: "a\\\\b\\n": No such file or directory$', {"only": "linux"}),

    # Input that cannot be read.
    (["escape", "{dir}"], 1, b"", r"^fxhost: .*folder: Is a directory$", {}),
    (["escape", "{dir}/"], 1, b"", r"^fxhost: folder/: Is a directory$", {}),
    (["escape", "{dir}\\"], 1, b"", r"^fxhost: folder\\: Is a directory$", {"only": "windows"}),
    (["escape", "missing.txt"], 1, b"", r"^fxhost: missing\.txt: No such file or directory$", {}),
    (["escape"], 1, b"", r"^fxhost: standard input: Is a directory$", {"stdin": DIRECTORY, "only": "linux"}),
    (["escape"], 1, b"", r"^fxhost: standard input: Bad file descriptor$", {"stdin": CLOSED, "only": "linux"}),
    (["escape"], 1, b"", r"^fxhost: standard input: Invalid argument$", {"stdin": DIRECTORY, "only": "windows"}),
    (["escape"], 1, b"", r"^fxhost: standard input: Invalid argument$", {"stdin": CLOSED, "only": "windows"}),

    # Output that cannot be written.
    (["escape", "{input}"], 1, b"", r"^fxhost: standard output: No space left on device$", {"stdout": FULL}),
    (["escape", "{input}"], 1, b"", r"^fxhost: standard output: Bad file descriptor$", {"stdout": CLOSED}),
    (["escape", "{input}"], 1, b"", r"^$", {"stdout": GONE, "only": "linux"}),
    (["escape", "{input}"], 1, b"", r"^fxhost: standard output: Invalid argument$", {"stdout": GONE, "only": "windows"}),

    # Libraries that cannot be loaded, named before any input is read.
    (["--lib", "nosuch.lib", "escape"], 1, b"", r"^fxhost: \.[\\/]nosuch\.lib: No such file or directory$",
     {"stdin": DIRECTORY}),
    (["--lib", "{dir}", "escape", "{input}"], 1, b"", r"^fxhost: .*folder: Is a directory$", {}),
    (["--lib", "{dir}/", "escape", "{input}"], 1, b"", r"^fxhost: folder/: Is a directory$", {}),
    (["--lib", "{dir}\\", "escape", "{input}"], 1, b"", r"^fxhost: folder\\: Is a directory$", {"only": "windows"}),
    (["--lib", "{fifo}", "escape", "{input}"], 1, b"", r"^fxhost: \.[\\/]pipe: not a regular file$", {}),
    (["--lib", "/proc/self/mem", "escape", "{input}"], 1, b"", r"^fxhost: /proc/self/mem: Input/output error$",
     {"only": "linux"}),
    # Shorter than its headers say: refused before the loader maps it.
    (["--lib", "{cut}", "escape", "{input}"], 1, b"",
     r"^fxhost: \.[\\/]cut\.(so|fll): cut off: its headers describe \d+ bytes, the file holds 20000$", {}),
    (["--lib", "{cut300}", "escape", "{input}"], 1, b"",
     r"^fxhost: \.[\\/]cut300\.(so|fll): cut off: its headers describe \d+ bytes, the file holds 300$", {}),
    (["--lib", "{text}", "escape", "{input}"], 1, b"", r"^fxhost: .*notes\.txt: not a library \(neither ELF nor PE\)$", {}),
    (["--lib", "{elf64}", "escape", "{input}"], 1, b"",
     r"^fxhost: .*: is a 64-bit ELF file, not a 32-bit (Linux|Windows) library$", {}),
    (["--lib", "{pe64}", "escape", "{input}"], 1, b"",
     r"^fxhost: .*: is a 64-bit Windows file, not a 32-bit (Linux|Windows) library$", {}),
    (["--lib", "{pe32dll}", "escape", "{input}"], 1, b"",
     r"^fxhost: .*: is a 32-bit Windows library, not a 32-bit Linux library; run it with fxhost\.exe under Wine$",
     {"only": "linux"}),
    (["--lib", "{elf32}", "escape", "{input}"], 1, b"",
     r"^fxhost: .*: is a 32-bit Linux library, not a 32-bit Windows library; load it with the Linux build of fxhost$",
     {"only": "windows"}),
    # A file with a DLL's header and nothing behind it: the loader's own
    # words, with no place holder (%1) left in them.
    (["--lib", "{pe32dll}", "escape", "{input}"], 1, b"", r"^fxhost: .*pe32\.dll: [A-Z][^()%]+ \(error \d+\)$",
     {"only": "windows"}),
    (["--lib", "/usr/lib32/libm.so.6", "escape", "{input}"], 1, b"", r"^fxhost: /usr/lib32/libm\.so\.6: has no DispatchAPI$",
     {"only": "linux"}),

    (["--lib", "{no_table}", "escape", "{input}"], 1, b"",
     r"^fxhost: .*stub_no_table\.(so|dll): the library answered no function table$", {}),
    (["--lib", "{empty_table}", "unescape", "{input}"], 1, b"",
     r"^fxhost: .*stub_empty_table\.(so|dll): the library has no JSONUNESCAPESTR$", {}),

    # Memory and size.
    (["escape", "{over4g}"], 1, b"", r"^fxhost: over4g\.bin: 4294967297 bytes, more than a 32-bit length can hold$", {}),
    (["escape", "{big}"], 1, b"", r"^fxhost: big\.bin: the library has no memory for its 104857600 bytes$",
     {"only": "linux", "memory": 64}),
    (["escape"], 1, b"", r"^fxhost: memory: Cannot allocate memory$", {"stdin": ENDLESS, "only": "linux", "memory": 64}),

    # No result, and why.
    (["escape", "{zeros}"], 1, b"", r"^fxhost: JSONESCAPESTR: no result: the library ran out of memory for it$",
     {"only": "linux", "memory": 64}),
    (["escape", "{huge}"], 1, b"",
     r"^fxhost: JSONESCAPESTR: no result: an escaped text can be up to six times its input \(358000000 bytes here\), "
     r"and the library's results end at 2 GiB; the result passed that or memory ran out$", {}),
]
