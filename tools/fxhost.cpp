// fxhost [--lib PATH] escape|encode|unescape [FILE|-]
// Loads the library as a host does, calls one of its functions on the bytes
// of FILE (or standard input) and writes the result bytes to standard output.
// The input goes straight into the argument handle and the result is written
// straight from the result handle: fxhost keeps no copy of either.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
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

#ifdef _WIN32
const char libraryFile[] = "fxjson.fll";
using FileStatus = struct _stat64;
int StatusOf(int fd, FileStatus* status) { return _fstat64(fd, status); }
long ReadSome(int fd, void* data, size_t n) { return _read(fd, data, static_cast<unsigned>(n)); }
long WriteSome(int fd, const void* data, size_t n) { return _write(fd, data, static_cast<unsigned>(n)); }
// Windows refuses to open a directory with "permission denied"; say what it is.
int OpenForReading(const std::string& path) {
    struct _stat64 status {};
    if (_stat64(path.c_str(), &status) == 0 && (status.st_mode & _S_IFDIR) != 0) {
        errno = EISDIR;
        return -1;
    }
    return _open(path.c_str(), _O_RDONLY | _O_BINARY);
}
int64_t Position(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }
bool IsOpen(int fd) { return _get_osfhandle(fd) != -1; }
int CloseFile(int fd) { return _close(fd); }
#else
const char libraryFile[] = "fxjson.so";
using FileStatus = struct stat;
int StatusOf(int fd, FileStatus* status) { return fstat(fd, status); }
long ReadSome(int fd, void* data, size_t n) { return read(fd, data, n); }
long WriteSome(int fd, const void* data, size_t n) { return write(fd, data, n); }
int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY); }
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
    char path[4096] = {};
#ifdef _WIN32
    const DWORD got = GetModuleFileNameA(nullptr, path, sizeof path - 1);
    std::string full(path, got);
    const size_t slash = full.find_last_of("\\/");
#else
    const ssize_t got = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string full(path, got > 0 ? static_cast<size_t>(got) : 0);
    const size_t slash = full.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}

bool Exists(const std::string& path) {
    const int fd = OpenForReading(path);
    if (fd < 0) return false;
    CloseFile(fd);
    return true;
}

// Next to the executable, else in the build directory above it (tools/..).
std::string DefaultLibrary() {
    const std::string here = ExecutableDirectory();
#ifdef _WIN32
    const std::string separator = "\\";
#else
    const std::string separator = "/";
#endif
    std::string beside = here + separator + libraryFile;
    if (Exists(beside)) return beside;
    return here + separator + ".." + separator + libraryFile;
}

// A name without a directory is the file in the current directory, not one
// on the loader's search path.
std::string AsGiven(const std::string& path) {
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

void WriteText(const std::string& text) { WriteAll(text.data(), text.size()); }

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

// Refuses a file this build cannot load, in words, before the loader tries.
void CheckLibraryFile(const std::string& path) {
    const int fd = OpenForReading(path);
    if (fd < 0) FailErrno(path, errno);
    FileStatus status{};
    if (StatusOf(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        CloseFile(fd);
        FailErrno(path, EISDIR);
    }
    uint8_t head[4096];
    long got = ReadSome(fd, head, sizeof head);
    const int error = errno;
    CloseFile(fd);
    if (got < 0) FailErrno(path, error);
    const std::string reason = fxhost::WrongKindReason(fxhost::ClassifyLibrary(head, static_cast<size_t>(got)));
    if (!reason.empty()) Fail(path, reason);
}

struct CommandLine {
    std::string library;
    std::string verb;
    std::string file = "-";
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

// Parses the line; help and version are answered here. Returns an exit code
// to end with, or -1 to go on.
int ParseCommandLine(int argc, char** argv, CommandLine& line) {
    const std::string defaultLibrary = DefaultLibrary();
    line.library = defaultLibrary;
    CLI::App app{"fxhost [--lib PATH] escape|encode|unescape [FILE|-]\n"
                 "Loads the fxjson library as FoxPro does and runs one of its functions on the bytes of FILE.",
                 "fxhost"};
    // Set before the verbs are added, which inherit them.
    app.allow_windows_style_options(false);  // /path is a file, not an option
    app.get_formatter()->label("SUBCOMMAND", "VERB");
    app.fallthrough();
    app.require_subcommand(1);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.add_option("--lib", line.library,
                   std::string("the library to load; a bare name is the file in the current directory\n(default: ") +
                       libraryFile + " next to fxhost, else in the directory above it)")
        ->type_name("PATH");
    app.add_flag_callback("--version", [] { throw CLI::CallForVersion(); },
                          "print fxhost's version and the library it would load, and exit");
    app.footer(helpFooter);
    const struct {
        const char* verb;
        const char* what;
    } verbs[] = {
        {"escape", "JSONESCAPESTR: escape for a JSON string, Windows-1252 text kept as it is"},
        {"encode", "JSONENCODESTR: escape for a JSON string, every byte from 0x80 as \\u00XX (plain ASCII out)"},
        {"unescape", "JSONUNESCAPESTR: undo JSON string escapes"},
    };
    for (const auto& entry : verbs) {
        CLI::App* sub = app.add_subcommand(entry.verb, entry.what)->group("Verbs");
        sub->add_option("FILE", line.file, "the input (default: standard input)")->type_name("");
        sub->parse_complete_callback([&line, &entry] { line.verb = entry.verb; });
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        WriteText(app.help());
        return ExitDone;
    } catch (const CLI::CallForVersion&) {
        WriteText(std::string("fxhost ") + FX_VERSION + "\nlibrary: " + line.library + "\n");
        return ExitDone;
    } catch (const CLI::ParseError& error) {
        std::vector<std::string> left = app.remaining();
        if (!left.empty() && left[0] == "--") left.erase(left.begin());
        const bool noVerb = app.get_subcommands().empty() && (left.empty() || left[0].rfind('-', 0) != 0);
        std::string why = error.what();
        if (noVerb && left.empty()) why = "no verb";
        if (noVerb && !left.empty()) why = "unknown verb " + left[0];
        if (noVerb) why += "; the verbs are escape, encode and unescape";
        throw Failure{"command line", why + " (fxhost --help shows the usage)", ExitUsage};
    }
    if (line.library != defaultLibrary) line.library = AsGiven(line.library);
    return -1;
}

int Run(int argc, char** argv) {
#ifdef _WIN32
    _setmode(StandardInput, _O_BINARY);
    _setmode(StandardOutput, _O_BINARY);
#else
    // A reader that leaves shows as EPIPE, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (!IsOpen(StandardOutput)) FailErrno("standard output", EBADF);
    CommandLine line;
    const int parsed = ParseCommandLine(argc, argv, line);
    if (parsed >= 0) {
        CloseOutput();
        return parsed;
    }

    CheckLibraryFile(line.library);
    fxhost::Library loaded;
    std::string error;
    if (!fxhost::OpenLibrary(line.library, loaded, error)) Fail("", error);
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
    if (host.Init() == nullptr) Fail(line.library, "the library answered no function table");
    fxjson::FunctionHandler handler = host.HandlerFor(function);
    if (handler == nullptr) Fail(line.library, std::string("the library has no ") + function);

    const bool fromStandardInput = line.file == "-";
    const std::string name = fromStandardInput ? "standard input" : line.file;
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

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const Failure& failure) {
        if (failure.quiet) return failure.code;
        // An empty what: the why names its subject itself ("PATH: ...").
        std::fprintf(stderr, "fxhost: %s%s%s\n", failure.what.c_str(), failure.what.empty() ? "" : ": ",
                     failure.why.c_str());
        return failure.code;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "fxhost: memory: %s\n", std::strerror(ENOMEM));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fxhost: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "fxhost: failed\n");
    }
    return ExitFailed;
}
