// fxhost [--lib PATH] escape|encode|unescape [FILE|-]
// Loads the library as a host does, calls one of its functions on the bytes
// of FILE (or standard input) and writes the result bytes to standard output.
// The input goes straight into the argument handle and the result is written
// straight from the result handle: fxhost keeps no copy of either.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#include <csignal>
#endif

#include "tools/host_sim/host_sim.h"
#include "tools/library_kind.h"

namespace {

enum ExitCode { ExitDone = 0, ExitFailed = 1, ExitUsage = 2 };

// One failure: printed as "fxhost: what: why" unless quiet, then exit code.
struct Failure {
    std::string what;
    std::string why;
    int code = ExitFailed;
    bool quiet = false;
};

[[noreturn]] void Fail(const std::string& what, const std::string& why) { throw Failure{what, why}; }
[[noreturn]] void FailErrno(const std::string& what, int error) { Fail(what, std::strerror(error)); }

// A name as messages show it: as it is, or in quotes with escapes when it is
// empty or holds a control character (a newline would split the line).
std::string Shown(const std::string& name) {
    bool plain = !name.empty();
    for (const char c : name) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    if (plain) return name;
    std::string shown = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            const char digits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

#ifdef _WIN32
// Windows paths and the command line are UTF-16; fxhost holds them as UTF-8.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const wchar_t* text, size_t length) {
    if (length == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

const char libraryFile[] = "fxjson.fll";
const char separator[] = "\\";
const char separators[] = "\\/";
using FileStatus = struct _stat64;
int StatusOf(int fd, FileStatus* status) { return _fstat64(fd, status); }
long ReadSome(int fd, void* data, size_t n) { return _read(fd, data, static_cast<unsigned>(n)); }
long WriteSome(int fd, const void* data, size_t n) { return _write(fd, data, static_cast<unsigned>(n)); }
// 0 when the path names something; else an errno value. Windows opens a
// folder with "permission denied", and its stat refuses a trailing
// separator; the attributes tell a folder by any of its names.
int Lookup(const std::string& path) {
    if (path.empty()) return ENOENT;
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ? ENOENT : 0;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : 0;
}
int OpenForReading(const std::string& path) {
    const int found = Lookup(path);
    if (found != 0) {
        errno = found;
        return -1;
    }
    return _wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY);
}
int64_t Position(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }
bool IsOpen(int fd) { return _get_osfhandle(fd) != -1; }
int CloseFile(int fd) { return _close(fd); }
#else
const char libraryFile[] = "fxjson.so";
const char separator[] = "/";
const char separators[] = "/";
using FileStatus = struct stat;
int StatusOf(int fd, FileStatus* status) { return fstat(fd, status); }
long ReadSome(int fd, void* data, size_t n) { return read(fd, data, n); }
long WriteSome(int fd, const void* data, size_t n) { return write(fd, data, n); }
int Lookup(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? EISDIR : 0;
    return errno == ENOENT || errno == ENOTDIR ? errno : 0;
}
int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }
int64_t Position(int fd) { return lseek(fd, 0, SEEK_CUR); }
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
int CloseFile(int fd) { return close(fd); }
#endif

constexpr int StandardInput = 0;
constexpr int StandardOutput = 1;
// Reads and writes go in pieces of this size; a pipe's input is held in them.
constexpr size_t Piece = 1u << 20;
// The library's result is a TextBuffer: at most 2^31 - 1 bytes of text.
constexpr uint64_t ResultLimit = (uint64_t{1} << 31) - 1;
// An escaped byte is at most six bytes (a \u escape).
constexpr uint64_t EscapeGrowth = 6;

std::string ExecutableDirectory() {
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    const std::string full = Utf8(path.data(), got);
#else
    char path[4096] = {};
    const ssize_t got = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string full(path, got > 0 ? static_cast<size_t>(got) : 0);
#endif
    const size_t slash = full.find_last_of(separators);
    return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}

// Next to the executable, else in the build directory above it (tools/..).
// Only a file that is not there at all sends fxhost to the one above: one
// that is there but cannot be read or loaded is reported by its own name.
std::string DefaultLibrary() {
    const std::string here = ExecutableDirectory();
    std::string beside = here + separator + libraryFile;
    const int found = Lookup(beside);
    const size_t slash = here.find_last_of(separators);
    if ((found != ENOENT && found != ENOTDIR) || slash == std::string::npos) return beside;
    return here.substr(0, slash) + separator + libraryFile;
}

// A name without a directory is the file in the current directory, not one
// on the loader's search path.
std::string AsGiven(const std::string& path) {
    if (path.empty()) return path;
#ifdef _WIN32
    if (path.find_first_of("\\/:") == std::string::npos) return ".\\" + path;
#else
    if (path.find('/') == std::string::npos) return "./" + path;
#endif
    return path;
}

void WriteAll(const void* data, size_t length) {
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        const long wrote = WriteSome(StandardOutput, next, length < Piece ? length : Piece);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && errno == EPIPE) throw Failure{"", "", ExitFailed, true};  // the reader left
        if (wrote < 0) FailErrno("standard output", errno);
        if (wrote == 0) FailErrno("standard output", EIO);
        next += wrote;
        length -= static_cast<size_t>(wrote);
    }
}

#ifdef _WIN32
// A console shows UTF-16 right whatever its code page; a file or a pipe
// gets the UTF-8 bytes.
bool WriteToConsole(int fd, const std::string& text) {
    auto* const handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
    const std::wstring wide = Wide(text);
    DWORD wrote = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &wrote, nullptr) != 0;
}
#else
bool WriteToConsole(int /*fd*/, const std::string& /*text*/) { return false; }
#endif

// Help and version text: UTF-8, or UTF-16 to a Windows console.
void WriteText(const std::string& text) {
    if (!WriteToConsole(StandardOutput, text)) WriteAll(text.data(), text.size());
}

// Closing reports what a write left pending (a full disk, a lost file).
void CloseOutput() {
    if (CloseFile(StandardOutput) != 0) FailErrno("standard output", errno);
}

// Fills up to `length` bytes; returns how many arrived before the end.
size_t ReadFully(int fd, uint8_t* data, size_t length, const std::string& name) {
    size_t got = 0;
    while (got < length) {
        const size_t want = length - got < Piece ? length - got : Piece;
        const long read = ReadSome(fd, data + got, want);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) FailErrno(name, errno);
        if (read == 0) break;
        got += static_cast<size_t>(read);
    }
    return got;
}

struct Argument {
    uint32_t handle = 0;
    uint32_t length = 0;
};

uint32_t ArgumentLength(uint64_t length, const std::string& name) {
    if (length > UINT32_MAX) Fail(name, std::to_string(length) + " bytes, more than a 32-bit length can hold");
    return static_cast<uint32_t>(length);
}

uint32_t AllocArgument(fxhost::HostThread& host, uint32_t length, const std::string& name) {
    const uint32_t handle = host.AllocHandle(length);
    if (handle == 0) Fail(name, "the library has no memory for its " + std::to_string(length) + " bytes");
    return handle;
}

// Bytes of a stream of unknown size, held in pieces that are moved into the
// argument handle and freed one by one.
struct Pieces {
    std::vector<std::unique_ptr<uint8_t[]>> list;
    uint64_t total = 0;
};

void ReadPieces(int fd, const std::string& name, Pieces& pieces) {
    size_t last = pieces.list.empty() ? Piece : static_cast<size_t>(pieces.total % Piece);
    for (;;) {
        if (last == Piece) {
            pieces.list.emplace_back(new uint8_t[Piece]);
            last = 0;
        }
        const size_t got = ReadFully(fd, pieces.list.back().get() + last, Piece - last, name);
        if (got == 0) return;
        last += got;
        pieces.total += got;
    }
}

void MovePieces(Pieces& pieces, uint8_t* data) {
    uint64_t left = pieces.total;
    for (auto& piece : pieces.list) {
        const size_t n = left < Piece ? static_cast<size_t>(left) : Piece;
        std::memcpy(data, piece.get(), n);
        data += n;
        left -= n;
        piece.reset();
    }
}

// A file of known size is read into the handle itself; a stream, or what a
// file holds past its size (a file that grew, most files in /proc), is read
// in pieces first.
Argument ReadArgument(fxhost::HostThread& host, int fd, const std::string& name) {
    FileStatus status{};
    if (StatusOf(fd, &status) != 0) FailErrno(name, errno);
    if (S_ISDIR(status.st_mode)) FailErrno(name, EISDIR);
    Argument head;
    Pieces rest;
    const int64_t position = S_ISREG(status.st_mode) ? Position(fd) : -1;
    if (position >= 0) {
        const uint64_t size = position < status.st_size ? static_cast<uint64_t>(status.st_size - position) : 0;
        head.length = ArgumentLength(size, name);
        head.handle = AllocArgument(host, head.length, name);
        head.length = static_cast<uint32_t>(ReadFully(fd, host.HandleData(head.handle), head.length, name));
        // One more read finds bytes past the size, and a read error that a
        // size of 0 would hide (a closed or unreadable standard input).
        rest.list.emplace_back(new uint8_t[Piece]);
        rest.total = ReadFully(fd, rest.list.back().get(), 1, name);
        if (rest.total == 0) return head;
    }
    ReadPieces(fd, name, rest);
    Argument whole;
    whole.length = ArgumentLength(head.length + rest.total, name);
    whole.handle = AllocArgument(host, whole.length, name);
    if (head.handle != 0) {
        std::memcpy(host.HandleData(whole.handle), host.HandleData(head.handle), head.length);
        host.FreeHandle(head.handle);
    }
    MovePieces(rest, host.HandleData(whole.handle) + head.length);
    return whole;
}

std::string NoResultReason(const std::string& verb, uint32_t length) {
    if (verb != "unescape" && length * EscapeGrowth > ResultLimit)
        return "no result: an escaped text can be up to six times its input (" + std::to_string(length) +
               " bytes here), and the library's results end at 2 GiB; the result passed that or memory ran out";
    return "no result: the library ran out of memory for it";
}

const char* FunctionFor(const std::string& verb) {
    return verb == "escape" ? "JSONESCAPESTR" : verb == "encode" ? "JSONENCODESTR" : "JSONUNESCAPESTR";
}

// The library's file is read this far for its headers.
constexpr size_t HeadSize = size_t{64} << 10;

// Refuses, in words and before the loader tries, a file this build cannot
// load: one that is not a regular file (a FIFO would hold the loader
// forever), one of the wrong kind, and one shorter than its headers say
// (the loader would map bytes that are not there, and fault).
void CheckLibraryFile(const std::string& path) {
    const std::string name = Shown(path);
#ifdef _WIN32
    const int fd = OpenForReading(path);
#else
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
    if (fd < 0) FailErrno(name, errno);
    FileStatus status{};
    if (StatusOf(fd, &status) != 0) FailErrno(name, errno);
    if (S_ISDIR(status.st_mode)) FailErrno(name, EISDIR);
    if (!S_ISREG(status.st_mode)) Fail(name, "not a regular file");
    std::vector<uint8_t> head(HeadSize);
    const size_t got = ReadFully(fd, head.data(), head.size(), name);
    CloseFile(fd);
    const std::string reason = fxhost::WrongKindReason(fxhost::ClassifyLibrary(head.data(), got));
    if (!reason.empty()) Fail(name, reason);
    const uint64_t claimed = fxhost::ClaimedSize(head.data(), got);
    const auto size = static_cast<uint64_t>(status.st_size);
    if (claimed > size)
        Fail(name, "cut off: its headers describe " + std::to_string(claimed) + " bytes, the file holds " +
                       std::to_string(size));
}

#ifdef _WIN32
std::string WindowsErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length != 0 ? Utf8(text, length) : std::string("error");
    LocalFree(text);
    while (!message.empty() && (std::strchr(" .\r\n", message.back()) != nullptr)) message.pop_back();
    // Some texts hold a place for the file's name; the message names it first.
    const size_t place = message.find("%1");
    if (place != std::string::npos) message.replace(place, 2, "the file");
    return message + " (error " + std::to_string(code) + ")";
}

// By full path: the loader then looks in no folder of its own for the file,
// and finds the library's own imports beside it.
void LoadLibraryFile(const std::string& path, fxhost::Library& library) {
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(Wide(path).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) Fail(Shown(path), WindowsErrorText(GetLastError()));
    full.resize(length);
    HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) Fail(Shown(path), WindowsErrorText(GetLastError()));
    FARPROC entry = GetProcAddress(module, "@DispatchAPI@4");
    if (entry == nullptr) {
        FreeLibrary(module);
        Fail(Shown(path), "has no @DispatchAPI@4");
    }
    library.module = module;
    library.dispatch = reinterpret_cast<fxhost::DispatchFunction>(reinterpret_cast<void*>(entry));
}
#else
void LoadLibraryFile(const std::string& path, fxhost::Library& library) {
    std::string error;
    if (fxhost::OpenLibrary(path, library, error)) return;
    // The loader's text begins with the path; the message names it first.
    const std::string prefix = path + ": ";
    if (error.compare(0, prefix.size(), prefix) == 0) error.erase(0, prefix.size());
    Fail(Shown(path), error);
}
#endif

struct CommandLine {
    std::string library;
    std::string verb;
    std::string file = "-";
    bool libraryGiven = false;
    bool help = false;
    bool version = false;
};

const char helpFooter[] =
    "FILE is read as bytes; without FILE, or with -, fxhost reads standard input.\n"
    "The result bytes go to standard output, unchanged.\n"
    "Options may come anywhere on the line, as --lib PATH or --lib=PATH; -- after the verb ends them.\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  the library, the input, the output or memory failed (one line on standard error)\n"
    "  2  usage error\n";

const char verbList[] = "; the verbs are escape, encode and unescape";

const struct {
    const char* verb;
    const char* what;
} verbs[] = {
    {"escape", "JSONESCAPESTR: escape for a JSON string, Windows-1252 text kept as it is"},
    {"encode", "JSONENCODESTR: escape for a JSON string, every byte from 0x80 as \\u00XX (plain ASCII out)"},
    {"unescape", "JSONUNESCAPESTR: undo JSON string escapes"},
};

// The help, of fxhost or of one verb.
std::string HelpText(const std::string& verb) {
    CLI::App app{
        "fxhost [--lib PATH] escape|encode|unescape [FILE|-]\n"
        "Loads the fxjson library as FoxPro does and runs one of its functions on the bytes of FILE.",
        "fxhost"};
    // Set before the verbs are added, which inherit them.
    app.get_formatter()->label("SUBCOMMAND", "VERB");
    app.set_help_flag("-h,--help", "print this help and exit");
    std::string unused;
    app.add_option("--lib", unused,
                   std::string("the library to load; a bare name is the file in the current directory\n(default: ") +
                       libraryFile + " next to fxhost, else in the directory above it)")
        ->type_name("PATH");
    app.add_flag("--version", "print fxhost's version and the library it would load, and exit");
    app.footer(helpFooter);
    for (const auto& entry : verbs) {
        CLI::App* sub = app.add_subcommand(entry.verb, entry.what)->group("Verbs");
        sub->add_option("FILE", unused, "the input (default: standard input)")->type_name("");
        if (verb == entry.verb) return sub->help("fxhost");
    }
    return app.help();
}

bool IsVerb(const std::string& word) {
    return std::any_of(std::begin(verbs), std::end(verbs), [&word](const auto& entry) { return word == entry.verb; });
}

// The option at args[i], moving i past its PATH. Returns a usage error, or
// an empty string.
std::string ReadOption(const std::vector<std::string>& args, size_t& i, CommandLine& line) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
        line.help = true;
    } else if (arg == "--version") {
        line.version = true;
    } else if (arg.compare(0, 6, "--lib=") == 0) {
        line.library = arg.substr(6);
        line.libraryGiven = true;
    } else if (arg != "--lib") {
        return "unknown option " + Shown(arg);
    } else if (i + 1 == args.size()) {
        return "--lib needs a PATH";
    } else {
        line.library = args[++i];
        line.libraryGiven = true;
    }
    return "";
}

// A word that is no option: the verb, then FILE.
std::string ReadWord(const std::string& arg, bool optionsEnded, bool& fileGiven, CommandLine& line) {
    if (line.verb.empty()) {
        // After a -- before any verb, nothing is read as a verb.
        if (optionsEnded) return std::string("no verb") + verbList;
        if (!IsVerb(arg)) return "unknown verb " + Shown(arg) + verbList;
        line.verb = arg;
    } else if (fileGiven) {
        return "one FILE at most, and " + Shown(arg) + " is a second";
    } else {
        line.file = arg;
        fileGiven = true;
    }
    return "";
}

// Reads the line in the help's own terms. Returns the first usage error in
// the order of the line, or an empty string.
std::string ReadCommandLine(const std::vector<std::string>& args, CommandLine& line) {
    std::string fault;
    bool optionsEnded = false;
    bool fileGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string why;
        if (!optionsEnded && arg == "--")
            optionsEnded = true;
        else if (!optionsEnded && arg.size() > 1 && arg[0] == '-')
            why = ReadOption(args, i, line);
        else
            why = ReadWord(arg, optionsEnded, fileGiven, line);
        if (fault.empty()) fault = why;
    }
    return fault;
}

// Help and version are answered here. Returns an exit code to end with, or
// -1 to go on.
int ParseCommandLine(const std::vector<std::string>& args, CommandLine& line) {
    std::string fault = ReadCommandLine(args, line);
    if (line.help) {
        WriteText(HelpText(line.verb));
        return ExitDone;
    }
    if (fault.empty() && line.verb.empty() && !line.version) fault = std::string("no verb") + verbList;
    if (!fault.empty()) throw Failure{"command line", fault + " (fxhost --help shows the usage)", ExitUsage};
    if (!line.libraryGiven) line.library = DefaultLibrary();
    if (line.version) {
        WriteText(std::string("fxhost ") + FX_VERSION + "\nlibrary: " + Shown(line.library) + "\n");
        return ExitDone;
    }
    if (line.libraryGiven) line.library = AsGiven(line.library);
    return -1;
}

int Run(const std::vector<std::string>& args) {
#ifdef _WIN32
    _setmode(StandardInput, _O_BINARY);
    _setmode(StandardOutput, _O_BINARY);
#else
    // A reader that leaves shows as EPIPE, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (!IsOpen(StandardOutput)) FailErrno("standard output", EBADF);
    CommandLine line;
    const int parsed = ParseCommandLine(args, line);
    if (parsed >= 0) {
        CloseOutput();
        return parsed;
    }

    CheckLibraryFile(line.library);
    fxhost::Library loaded;
    LoadLibraryFile(line.library, loaded);
    struct Unload {
        explicit Unload(fxhost::Library& opened) : library(opened) {}
        ~Unload() { fxhost::CloseLibrary(library); }
        Unload(const Unload&) = delete;
        Unload& operator=(const Unload&) = delete;
        fxhost::Library& library;
    } unload{loaded};

    fxhost::HostThread host(loaded.dispatch, 16, 16);
    host.copyResultText = false;
    const char* function = FunctionFor(line.verb);
    if (host.Init() == nullptr) Fail(Shown(line.library), "the library answered no function table");
    fxjson::FunctionHandler handler = host.HandlerFor(function);
    if (handler == nullptr) Fail(Shown(line.library), std::string("the library has no ") + function);

    const bool fromStandardInput = line.file == "-";
    const std::string name = fromStandardInput ? "standard input" : Shown(line.file);
    const int fd = fromStandardInput ? StandardInput : OpenForReading(line.file);
    if (fd < 0 || (fromStandardInput && !IsOpen(fd))) FailErrno(name, fd < 0 ? errno : EBADF);
    const Argument argument = ReadArgument(host, fd, name);
    if (!fromStandardInput) CloseFile(fd);

    host.results.clear();
    host.CallHandler(handler, argument.handle, argument.length);
    host.FreeHandle(argument.handle);
    if (host.results.size() != 1) Fail(function, NoResultReason(line.verb, argument.length));
    const fxhost::ResultRecord& result = host.results[0];
    struct FreeResult {
        FreeResult(fxhost::HostThread& owner, uint32_t resultHandle) : host(owner), handle(resultHandle) {}
        ~FreeResult() { host.FreeHandle(handle); }
        FreeResult(const FreeResult&) = delete;
        FreeResult& operator=(const FreeResult&) = delete;
        fxhost::HostThread& host;
        uint32_t handle;
    } freeResult{host, result.value.handle};
    WriteAll(host.HandleData(result.value.handle), result.value.length);
    CloseOutput();
    return ExitDone;
}

// One line on standard error: UTF-8, or UTF-16 to a Windows console.
void Report(const std::string& message) {
    const std::string text = "fxhost: " + message + "\n";
    if (!WriteToConsole(2, text)) std::fputs(text.c_str(), stderr);
}

int Main(const std::vector<std::string>& args) {
    try {
        return Run(args);
    } catch (const Failure& failure) {
        if (failure.quiet) return failure.code;
        Report(failure.what + ": " + failure.why);
        return failure.code;
    } catch (const std::bad_alloc&) {
        Report(std::string("memory: ") + std::strerror(ENOMEM));
    } catch (const std::exception& error) {
        Report(error.what());
    } catch (...) {
        Report("failed");
    }
    return ExitFailed;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i], std::wcslen(argv[i])));
    return Main(args);
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
