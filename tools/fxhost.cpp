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
#include <cwchar>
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

#include "text/byte_tables.h"
#include "text/kernels/select_kernels.h"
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

// A text in quotes, with escapes for the quotation mark, the backslash and
// every control byte, so that it shows whole on one line.
std::string Quoted(const std::string& text) {
    std::string shown = "\"";
    for (const char c : text) {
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

// A name as messages show it: as it is, or quoted when it is empty or holds
// a control character (a newline would split the line).
std::string Shown(const std::string& name) {
    bool plain = !name.empty();
    for (const char c : name) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    return plain ? name : Quoted(name);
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
// The C library keeps the system's own code of a failed call in _doserrno;
// cleared first, so that FileError reads the code of this call.
long ReadSome(int fd, void* data, size_t n) {
    _doserrno = 0;
    return _read(fd, data, static_cast<unsigned>(n));
}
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
int OpenForReading(const std::string& path, bool /*withoutWaiting*/) {
    const int found = Lookup(path);
    if (found != 0) {
        errno = found;
        return -1;
    }
    _doserrno = 0;
    return _wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY);
}
// Why the open or read just made failed: the C library's words, but for a
// file that another program holds open unshared or has locked, which it
// calls "permission denied".
std::string FileError(int error) {
    const unsigned long code = _doserrno;
    if (error == EACCES && (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION))
        return "another program is using it";
    return std::strerror(error);
}
// The device that a path names, in capitals, or nothing. Windows takes CON,
// PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 for devices in any folder,
// with any extension and with spaces or dots after them ("aux.txt",
// "x\\COM1 ."), and a read from one can wait for ever.
std::string DeviceNamed(const std::string& path) {
    size_t start = path.find_last_of(separators);
    if (start != std::string::npos) {
        ++start;
    } else {
        start = path.size() > 1 && path[1] == ':' ? 2 : 0;  // past a drive, as in C:aux
    }
    size_t end = path.find_first_of(".:", start);
    if (end == std::string::npos) end = path.size();
    while (end > start && path[end - 1] == ' ') --end;
    std::string stem = path.substr(start, end - start);
    for (char& c : stem) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    const bool numbered = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                          stem[3] >= '1' && stem[3] <= '9';
    const bool device = numbered || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
    return device ? stem : std::string();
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
// Without O_NONBLOCK, opening a FIFO waits for a writer.
int OpenForReading(const std::string& path, bool withoutWaiting) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | (withoutWaiting ? O_NONBLOCK : 0));
}
std::string FileError(int error) { return std::strerror(error); }
// Linux has no device names: /dev/zero is a file, read as a stream.
std::string DeviceNamed(const std::string& /*path*/) { return std::string(); }
int64_t Position(int fd) { return lseek(fd, 0, SEEK_CUR); }
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
int CloseFile(int fd) { return close(fd); }
#endif

// Opens a file to read, or fails in words: a device name is refused before
// anything opens it. A library is opened without waiting.
int OpenNamed(const std::string& path, const std::string& name, bool withoutWaiting) {
    const std::string device = DeviceNamed(path);
    if (!device.empty()) Fail(name, "names the device " + device + ", not a file");
    const int fd = OpenForReading(path, withoutWaiting);
    if (fd < 0) Fail(name, FileError(errno));
    return fd;
}

constexpr int StandardInput = 0;
constexpr int StandardOutput = 1;
// Reads and writes go in pieces of this size; a pipe's input is held in them.
constexpr size_t Piece = 1u << 20;
// The library's result is a TextBuffer: at most 2^31 - 1 bytes of text.
constexpr uint64_t ResultLimit = (uint64_t{1} << 31) - 1;

// The verbs, each with the function it calls, its line in the help and, for
// an escaping function, the letter table that gives its result's length.
struct Verb {
    const char* word;
    const char* function;
    const char* what;
    const uint8_t* letters;  // null for the unescaper
};
const Verb verbs[] = {
    {"escape", "JSONESCAPESTR",
     "escapes \" and \\ (as \\\" \\\\), the bytes 00-1F (\\b \\t \\n \\f \\r, the others as "
     "\\u00XX) and 7F 81 8D 8F 90 9D AD (as \\u00XX); keeps every other byte",
     fxjson::JsonEscapeLetters},
    {"encode", "JSONENCODESTR",
     "escapes \", \\ and 00-1F as escape does and every byte from 80 up as \\u00XX; keeps 7F: "
     "the result is 7-bit ASCII",
     fxjson::JsonEncodeLetters},
    {"unescape", "JSONUNESCAPESTR",
     "decodes \\\" \\\\ \\/ \\b \\f \\n \\r \\t and \\uXXXX, below U+0100 to one byte and above "
     "it to UTF-8",
     nullptr},
};

const Verb* FindVerb(const std::string& word) {
    for (const Verb& verb : verbs) {
        if (word == verb.word) return &verb;
    }
    return nullptr;
}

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

bool IsMissing(const std::string& path) {
    const int found = Lookup(path);
    return found == ENOENT || found == ENOTDIR;
}

// The library fxhost loads unless told: next to it, else in the build
// directory above it (tools/..), and where it looked besides when neither
// is there.
struct DefaultLibrary {
    std::string path;
    std::string alsoLooked;
};

// Only a file that is not there at all sends fxhost to the one above: one
// that is there but cannot be read or loaded is reported by its own name.
// When neither is there, the path is the one next to fxhost, where a user
// puts it.
DefaultLibrary FindDefaultLibrary() {
    const std::string here = ExecutableDirectory();
    const std::string beside = here + separator + libraryFile;
    const size_t slash = here.find_last_of(separators);
    if (slash == std::string::npos || !IsMissing(beside)) return {beside, ""};
    const std::string above = here.substr(0, slash) + separator + libraryFile;
    if (!IsMissing(above)) return {above, ""};
    return {beside, above};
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
        if (read < 0) Fail(name, FileError(errno));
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
// argument handle and freed one by one. When fxhost has no memory for one
// more piece it lets them all go and reads on, counting, so that it can say
// how long the stream is, and stop at a length no argument can have.
struct Pieces {
    std::vector<std::unique_ptr<uint8_t[]>> list;  // all full but the last
    uint64_t total = 0;
    bool dropped = false;  // counted, not held
};

// Bytes that are counted and not held go here, each read over the last.
uint8_t scratchPiece[Piece];

// Where the next bytes go, and how many fit there: the last piece, a new one,
// or once the pieces are dropped, the scratch piece.
uint8_t* RoomIn(Pieces& pieces, size_t& room) {
    if (!pieces.dropped && pieces.total == pieces.list.size() * uint64_t{Piece}) {
        std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[Piece]);
        if (piece) {
            pieces.list.push_back(std::move(piece));
        } else {
            pieces.list.clear();
            pieces.dropped = true;
        }
    }
    if (pieces.dropped) {
        room = Piece;
        return scratchPiece;
    }
    const auto used = static_cast<size_t>(pieces.total - (pieces.list.size() - 1) * uint64_t{Piece});
    room = Piece - used;
    return pieces.list.back().get() + used;
}

// To the end of the stream, or as far as its bytes and the `before` bytes
// already read would pass a 32-bit length.
void ReadPieces(int fd, const std::string& name, uint64_t before, Pieces& pieces) {
    for (;;) {
        if (before + pieces.total > UINT32_MAX)
            Fail(name,
                 "at least " + std::to_string(uint64_t{UINT32_MAX} + 1) + " bytes, more than a 32-bit length can hold");
        size_t room = 0;
        uint8_t* const into = RoomIn(pieces, room);
        const size_t got = ReadFully(fd, into, room, name);
        if (got == 0) return;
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
        size_t room = 0;
        rest.total = ReadFully(fd, RoomIn(rest, room), 1, name);
        if (rest.total == 0) return head;
    }
    ReadPieces(fd, name, head.length, rest);
    if (rest.dropped)
        Fail(name, "fxhost has no memory to hold its " + std::to_string(head.length + rest.total) + " bytes");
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

// The length of an escaping function's result: a byte that its letter table
// passes is one byte, a \u00XX escape six, any other escape two.
uint64_t EscapedLength(const uint8_t* letters, const uint8_t* input, uint32_t length) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t letter = letters[input[i]];
        total += letter == 0 ? 1 : letter == 'u' ? fxjson::MaxEscapeBytes : 2;
    }
    return total;
}

// Why a call gave no result. An escaping function's result length is known
// exactly, and the unescaper's is at most its input's, so the message names
// the library's 2 GiB limit only where the result would pass it; below it,
// memory ran out.
std::string NoResultReason(const Verb& verb, const uint8_t* input, uint32_t length) {
    const std::string limit = "the library's results end at 2 GiB (" + std::to_string(ResultLimit) + " bytes)";
    if (verb.letters == nullptr && length <= ResultLimit)
        return "no result: memory ran out for it (at most " + std::to_string(length) + " bytes)";
    if (verb.letters == nullptr)
        return "no result: it would be up to " + std::to_string(length) + " bytes, and " + limit +
               ": it passed that or memory ran out";
    const uint64_t size = EscapedLength(verb.letters, input, length);
    if (size > ResultLimit) return "no result: it would be " + std::to_string(size) + " bytes, and " + limit;
    return "no result: memory ran out for its " + std::to_string(size) + " bytes";
}

// The library's file is read this far for its headers.
constexpr size_t HeadSize = size_t{64} << 10;

// Refuses, in words and before the loader tries, a file this build cannot
// load: a Windows device name (before it is opened), one that is not a
// regular file (a FIFO would hold the loader forever), one of the wrong
// kind, and one shorter than its headers say (the loader would map bytes
// that are not there, and fault).
void CheckLibraryFile(const std::string& path) {
    const std::string name = Shown(path);
    const int fd = OpenNamed(path, name, true);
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
    std::string libraryAlsoLooked;  // the default library's other place, when neither holds it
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

// CLI11 lays out the help. The usage lines are fxhost's own, since a verb
// is needed and FILE follows it, and the description comes after them.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_description(const CLI::App* /*app*/) const override { return ""; }
    std::string make_usage(const CLI::App* app, std::string /*name*/) const override {
        const std::string usage =
            app->get_parent() == nullptr
                ? "Usage: fxhost [--lib PATH] escape|encode|unescape [FILE|-]\n       fxhost --help | --version\n"
                : "Usage: fxhost [--lib PATH] " + app->get_name() + " [FILE|-]\n";
        return usage + app->get_description() + "\n";
    }
};

// The options of fxhost, which may stand anywhere on the line.
void AddOptions(CLI::App& app, std::string& unused) {
    app.set_help_flag("-h,--help", "print this help and exit");
    app.add_option("--lib", unused,
                   std::string("the library to load; a bare name is the file in the current directory\n(default: ") +
                       libraryFile + " next to fxhost, else in the directory above it)")
        ->type_name("PATH");
    app.add_flag("--version",
                 "print fxhost's version, the library it would load and the kernel set that would run, and exit");
}

// The help, of fxhost or of one verb.
std::string HelpText(const std::string& verb) {
    CLI::App app{"Loads the fxjson library as FoxPro does and runs one of its functions on the bytes of FILE.",
                 "fxhost"};
    // Set before the verbs are added, which inherit them.
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->label("SUBCOMMAND", "VERB");
    app.footer(helpFooter);
    std::string unused;
    AddOptions(app, unused);
    for (const Verb& entry : verbs) {
        CLI::App* sub = app.add_subcommand(entry.word, std::string(entry.function) + ": " + entry.what)->group("Verbs");
        sub->add_option("FILE", unused, "the input (default: standard input)")->type_name("");
        AddOptions(*sub, unused);
        if (verb == entry.word) return sub->help("fxhost");
    }
    return app.help();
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
        if (FindVerb(arg) == nullptr) return "unknown verb " + Shown(arg) + verbList;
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

// The kernel set that the library runs in this process: its own choice, from
// the same code linked in here, of this machine and FXJSON_KERNELS.
std::string KernelsLine() {
    const char* request = std::getenv("FXJSON_KERNELS");
    const fxjson::ScanKernelList supported = fxjson::SupportedScanKernels();
    std::string line = std::string("kernels: ") + fxjson::ChosenScanKernels().name + " (FXJSON_KERNELS" +
                       (request != nullptr ? "=" + Quoted(request) : std::string(" not set")) + "; this machine runs ";
    for (uint32_t i = 0; i < supported.count; ++i) line += std::string(i == 0 ? "" : ", ") + supported.sets[i]->name;
    return line + ")\n";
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
    if (!line.libraryGiven) {
        const DefaultLibrary found = FindDefaultLibrary();
        line.library = found.path;
        line.libraryAlsoLooked = found.alsoLooked;
    }
    if (line.version) {
        WriteText(std::string("fxhost ") + FX_VERSION + "\nlibrary: " + Shown(line.library) + "\n" + KernelsLine());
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

    if (!line.libraryAlsoLooked.empty())
        Fail(Shown(line.library),
             std::string(std::strerror(ENOENT)) + " (nor " + Shown(line.libraryAlsoLooked) + ", in the folder above)");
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
    const Verb& verb = *FindVerb(line.verb);
    const char* const function = verb.function;
    if (host.Init() == nullptr) Fail(Shown(line.library), "the library answered no function table");
    fxjson::FunctionHandler handler = host.HandlerFor(function);
    if (handler == nullptr) Fail(Shown(line.library), std::string("the library has no ") + function);

    const bool fromStandardInput = line.file == "-";
    const std::string name = fromStandardInput ? "standard input" : Shown(line.file);
    const int fd = fromStandardInput ? StandardInput : OpenNamed(line.file, name, false);
    if (fromStandardInput && !IsOpen(fd)) FailErrno(name, EBADF);
    const Argument argument = ReadArgument(host, fd, name);
    if (!fromStandardInput) CloseFile(fd);

    host.results.clear();
    host.CallHandler(handler, argument.handle, argument.length);
    const std::string noResult =
        host.results.size() != 1 ? NoResultReason(verb, host.HandleData(argument.handle), argument.length) : "";
    host.FreeHandle(argument.handle);
    if (!noResult.empty()) Fail(function, noResult);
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
