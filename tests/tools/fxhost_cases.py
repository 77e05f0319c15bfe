# Command lines of fxhost and what each must give: the exit code, standard
# output (bytes exactly, or a pattern) and a pattern for standard error.
#
# Each case runs in a fresh folder holding the fixtures below; {name} in an
# argument is replaced by the fixture's path:
#   {input}    caf\xe9 "x"  (Windows-1252 text)
#   {escaped}  caf\u00E9 \"x\"
#   {zeros}    8 MiB of zero bytes (each escapes to six bytes)
#   {huge}     358,000,000 zero bytes, whose escape passes 2 GiB
#   {plain}    358,000,000 bytes of "a": six times as many would pass 2 GiB,
#              their escape does not
#   {big}      100 MiB of zero bytes;  {big700}: 700 MiB of them, more than
#              a 32-bit Windows program that is not large-address-aware can
#              hold under Wine;  {over4g}: 4 GiB and one byte (sparse)
#   {allbytes} the 256 bytes in order;  {escapes}: each escape the
#              unescaper decodes, one of each kind
#   {aux}      aux.txt, a file with a Windows device name;  {locked}: a file
#              that the case's "held" makes another program hold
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
#   {heldlib}  another copy of the library, for "held"
#   {no_table}, {empty_table}: stub libraries, answering no function table
#              and a table without functions
# stdin: bytes, or CLOSED, or DIRECTORY (the folder given as standard input),
# or ENDLESS (/dev/zero), or STREAM (a pipe that gives "stream" zero bytes).
# stdout: None (inherited), FULL (/dev/full), CLOSED, or GONE (a pipe whose
# reader has left).
# only: "linux" or "windows" for a case that holds on one build only.
# memory: a limit in MiB, on the address space on Linux and on the memory
# written to under Wine (not in the sanitizer builds, whose shadow memory
# needs the address space).
# copy: run a copy of fxhost that lies in the folder of that name, beside
# (COPIES) a copy of the library, nothing (and nothing in the folder above),
# a folder in its place, the library's first 20,000 bytes, or a file that
# exists and cannot be read even by root (a link to /proc/self/mem, whose
# first page is never mapped); the case's own folder holds a copy of the
# library too.
# env: variables to set for the case, None to remove one.
# held: a fixture that another program holds open, shared with no one, while
# the case runs (Windows only).
# cmd: a command line for cmd /c instead of fxhost's arguments, {fxhost}
# naming fxhost.exe (Windows only).
# timeout: seconds after which the case fails as hung, for those that could
# hang (120 by default).
import re

CLOSED, DIRECTORY, ENDLESS, FULL, GONE, STREAM = "closed", "directory", "endless", "full", "gone", "stream"
UNICODE_FOLDER = "Привет😀"
COPIES = {"bin": "library", UNICODE_FOLDER: "library", "solo/bin": "nothing", "beside-folder": "folder",
          "beside-cut": "cut", "beside-unreadable": "unreadable"}
HANG = 30

# The usage once, before the description; a line for each option and verb.
OPTIONS = (r"  -h,--help .*\n  --lib PATH .*a bare name is the file in the current directory\n"
           r".*\(default: fxjson\.(so|fll) next to fxhost, else in the directory above it\)\n"
           r"  --version .*the library it would load and the kernel set that would run, and exit\n")
FOOTER = (r"\nFILE is read as bytes; without FILE, or with -, fxhost reads standard input\.\n.*"
          r"as --lib PATH or --lib=PATH; -- after the verb ends them\.\n\n"
          r"Exit codes:\n  0  done\n  1  the library, the input, the output or memory failed.*\n  2  usage error\n$")
HELP = re.compile(
    r"^Usage: fxhost \[--lib PATH\] escape\|encode\|unescape \[FILE\|-\]\n       fxhost --help \| --version\n"
    r"Loads the fxjson library as FoxPro does and runs one of its functions on the bytes of FILE\.\n\n"
    r"Options:\n" + OPTIONS + r"\nVerbs:\n  escape +JSONESCAPESTR: .*\n  encode +JSONENCODESTR: .*\n"
    r"  unescape +JSONUNESCAPESTR: .*\n" + FOOTER, re.S)
VERB_HELP = re.compile(
    r"^Usage: fxhost \[--lib PATH\] escape \[FILE\|-\]\nJSONESCAPESTR: .*\n\n"
    r"Positionals:\n  FILE  +the input \(default: standard input\)\n\nOptions:\n" + OPTIONS + FOOTER, re.S)
USAGE = r" \(fxhost --help shows the usage\)$"
VERBS = r"; the verbs are escape, encode and unescape"

ESCAPED = b'caf\xe9 \\"x\\"'
ENCODED = b'caf\\u00E9 \\"x\\"'
INPUT = b'caf\xe9 "x"'


def escaped_as_the_help_says(byte, encode):
    """Each byte of {allbytes} as the help describes escape and encode."""
    short = {0x22: b'\\"', 0x5C: b"\\\\", 0x08: b"\\b", 0x09: b"\\t", 0x0A: b"\\n", 0x0C: b"\\f", 0x0D: b"\\r"}
    if byte in short:
        return short[byte]
    if byte < 0x20 or (byte >= 0x80 if encode else byte in (0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xAD)):
        return b"\\u00%02X" % byte
    return bytes([byte])


ALL_ESCAPED = b"".join(escaped_as_the_help_says(b, False) for b in range(256))
ALL_ENCODED = b"".join(escaped_as_the_help_says(b, True) for b in range(256))
# {escapes} decoded: below U+0100 one byte, above it UTF-8.
UNESCAPED = b'" \\ / \b \f \n \r \t \xe9 \xe2\x82\xac'

# What --version says of the kernels: the set that runs, the value of
# FXJSON_KERNELS, and the sets this machine runs, the fastest last.
FASTEST = None


def kernels_line(chosen, shown):
    """chosen: a set's name, or FASTEST for the last set listed."""
    sets = r"scalar(, sse2)?(, avx2)?" if chosen else r"(?:scalar, (?:sse2, )?)?(?P=set)"
    return re.compile(r"\nkernels: %s \(FXJSON_KERNELS%s; this machine runs %s\)\n$"
                      % (chosen or r"(?P<set>\w+)", shown, sets))


# Windows device names, in the forms that open the device: refused by name
# at once, before anything opens them (a read from one can wait for ever).
DEVICES = [("CON", "CON"), ("aux.txt", "AUX"), ("COM1", "COM1"), ("lpt9 . .txt", "LPT9"), ("nul.", "NUL"),
           ("{dir}\\Prn.log", "PRN"), ("C:com9", "COM9")]

# (command line, exit code, standard output, standard error, extra)
CASES = [
    # Help, version, usage errors.
    (["--help"], 0, HELP, r"^$", {}),
    (["-h"], 0, HELP, r"^$", {}),
    (["escape", "--help"], 0, VERB_HELP, r"^$", {}),
    (["escape", "--lib", "x", "--help"], 0, VERB_HELP, r"^$", {}),
    (["--help"], 1, b"", r"^fxhost: standard output: No space left on device$", {"stdout": FULL}),
    # The default library: next to fxhost, else in the build folder above
    # tools/, shown as a full path with no "..".
    (["--version"], 0, re.compile(r"^fxhost {version}\nlibrary: {libshown}\nkernels: "), r"^$", {}),
    (["--version"], 0, re.compile(r"^fxhost {version}\nlibrary: .*[\\/]bin[\\/]fxjson\.(so|fll)\nkernels: "), r"^$",
     {"copy": "bin"}),
    (["escape", "{input}"], 0, ESCAPED, r"^$", {"copy": "bin"}),
    # Alone in a folder, with no library there or above: the message names
    # the place next to fxhost, where the library belongs, and the other.
    (["--version"], 0, re.compile(r"^fxhost {version}\nlibrary: .*[\\/]solo[\\/]bin[\\/]fxjson\.(so|fll)\nkernels: "),
     r"^$", {"copy": "solo/bin"}),
    (["escape", "{input}"], 1, b"",
     r"^fxhost: .*[\\/]solo[\\/]bin[\\/]fxjson\.(so|fll): No such file or directory "
     r"\(nor .*[\\/]solo[\\/]fxjson\.(so|fll), in the folder above\)$", {"copy": "solo/bin"}),
    # Installed in a folder whose name no ANSI code page holds.
    (["--version"], 0,
     re.compile(r"^fxhost {version}\nlibrary: .*[\\/]" + UNICODE_FOLDER + r"[\\/]fxjson\.(so|fll)\nkernels: "),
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
    (["--version", "--lib", "other.so"], 0, re.compile(r"^fxhost {version}\nlibrary: other\.so\nkernels: "), r"^$", {}),
    # The kernel set that runs, chosen by the library's own code: spaces and
    # tabs around the name do not count, nothing but them is as not set.
    (["--version"], 0, kernels_line(FASTEST, " not set"), r"^$", {"env": {"FXJSON_KERNELS": None}}),
    (["--version"], 0, kernels_line(FASTEST, '=" \\\\t "'), r"^$", {"env": {"FXJSON_KERNELS": " \t "}}),
    (["--version"], 0, kernels_line("sse2", '=" sse2\\\\t"'), r"^$", {"env": {"FXJSON_KERNELS": " sse2\t"}}),
    (["--version"], 0, kernels_line("scalar", '="SCALAR"'), r"^$", {"env": {"FXJSON_KERNELS": "SCALAR"}}),
    (["--version"], 0, kernels_line("scalar", '="sse 2"'), r"^$", {"env": {"FXJSON_KERNELS": "sse 2"}}),
    # In cmd, "set NAME=value & next" keeps the space before the &.
    ([], 0, kernels_line("sse2", '="sse2 "'), r"^$",
     {"cmd": "set FXJSON_KERNELS=sse2 & {fxhost} --version", "only": "windows"}),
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
    # Exactly the bytes the help says each function escapes, and the escapes
    # it says the unescaper decodes.
    (["escape", "{allbytes}"], 0, ALL_ESCAPED, r"^$", {}),
    (["encode", "{allbytes}"], 0, ALL_ENCODED, r"^$", {}),
    (["unescape", "{escapes}"], 0, UNESCAPED, r"^$", {}),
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

    # Input that cannot be read. A Windows device name is refused by name,
    # in any folder and with any extension; on Linux aux.txt is a file.
    *[(["escape", name], 1, b"", r"^fxhost: %s: names the device %s, not a file$" % (re.escape(name).replace(
        r"\{dir\}", "folder"), device), {"only": "windows", "timeout": HANG}) for name, device in DEVICES],
    (["escape", "{aux}"], 0, ESCAPED, r"^$", {"only": "linux"}),
    (["escape", "{locked}"], 1, b"", r"^fxhost: locked\.txt: another program is using it$",
     {"held": "{locked}", "only": "windows", "timeout": HANG}),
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
    (["--lib", "{fifo}", "escape", "{input}"], 1, b"", r"^fxhost: \.[\\/]pipe: not a regular file$", {"timeout": HANG}),
    (["--lib", "CON", "escape", "{input}"], 1, b"", r"^fxhost: \.\\CON: names the device CON, not a file$",
     {"only": "windows", "timeout": HANG}),
    (["--lib", "{dir}\\com1.fll", "escape", "{input}"], 1, b"", r"^fxhost: folder\\com1\.fll: names the device COM1, not a file$",
     {"only": "windows", "timeout": HANG}),
    (["--lib", "{heldlib}", "escape", "{input}"], 1, b"", r"^fxhost: \.\\held\.fll: another program is using it$",
     {"held": "{heldlib}", "only": "windows", "timeout": HANG}),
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

    # Memory and size. A stream is read to its end, or until it passes a
    # 32-bit length; when fxhost has no memory to hold it, it reads on to say
    # how long it is.
    (["escape", "{over4g}"], 1, b"", r"^fxhost: over4g\.bin: 4294967297 bytes, more than a 32-bit length can hold$", {}),
    (["escape", "{big}"], 1, b"", r"^fxhost: big\.bin: the library has no memory for its 104857600 bytes$",
     {"memory": 64}),
    (["escape"], 1, b"", r"^fxhost: standard input: at least 4294967296 bytes, more than a 32-bit length can hold$",
     {"stdin": ENDLESS, "memory": 64, "timeout": HANG}),
    (["escape", "/dev/zero"], 1, b"", r"^fxhost: /dev/zero: at least 4294967296 bytes, more than a 32-bit length can hold$",
     {"memory": 64, "timeout": HANG}),
    (["escape"], 1, b"", r"^fxhost: standard input: fxhost has no memory to hold its 104857600 bytes$",
     {"stdin": STREAM, "stream": 100 << 20, "memory": 64, "timeout": HANG}),

    # No result, and why: the library's 2 GiB limit only where the result,
    # of a length fxhost works out, would pass it; else memory ran out.
    (["escape", "{zeros}"], 1, b"", r"^fxhost: JSONESCAPESTR: no result: memory ran out for its 50331648 bytes$",
     {"memory": 64}),
    (["escape", "{plain}"], 1, b"", r"^fxhost: JSONESCAPESTR: no result: memory ran out for its 358000000 bytes$",
     {"memory": 600}),
    (["escape", "{huge}"], 1, b"",
     r"^fxhost: JSONESCAPESTR: no result: it would be 2148000000 bytes, and the library's results end at 2 GiB "
     r"\(2147483647 bytes\)$", {}),
    # A 700 MiB argument, which fxhost.exe holds only large-address-aware;
    # its result then finds no memory.
    (["unescape", "{big700}"], 1, b"",
     r"^fxhost: JSONUNESCAPESTR: no result: memory ran out for it \(at most 734003200 bytes\)$", {"memory": 768}),
]
