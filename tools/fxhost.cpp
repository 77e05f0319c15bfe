// fxhost [--lib PATH] escape|encode|unescape [FILE|-]
// Loads the library as a host does, calls one of its functions on the bytes
// of FILE (or standard input) and writes the result bytes to standard output.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tools/host_sim/host_sim.h"

namespace {

#ifdef _WIN32
const char libraryFile[] = "fxjson.fll";
#else
const char libraryFile[] = "fxjson.so";
#endif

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

bool Exists(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

// Next to the executable, else in the build directory above it (tools/..).
std::string DefaultLibrary() {
    const std::string here = ExecutableDirectory();
    const std::string beside = here + "/" + libraryFile;
    if (Exists(beside)) return beside;
    return here + "/../" + libraryFile;
}

int Usage() {
    std::fprintf(stderr, "usage: fxhost [--lib PATH] escape|encode|unescape [FILE|-]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = DefaultLibrary();
    int next = 1;
    if (next + 1 < argc && std::strcmp(argv[next], "--lib") == 0) {
        library = argv[next + 1];
        next += 2;
    }
    if (next >= argc) return Usage();
    const std::string verb = argv[next++];
    const char* name = verb == "escape" ? "JSONESCAPESTR"
                       : verb == "encode" ? "JSONENCODESTR"
                       : verb == "unescape" ? "JSONUNESCAPESTR"
                                            : nullptr;
    if (name == nullptr || argc - next > 1) return Usage();
    const std::string source = next < argc ? argv[next] : "-";

#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::string input;
    if (source == "-") {
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(source, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "fxhost: cannot read %s\n", source.c_str());
            return 1;
        }
        input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    fxhost::Library loaded;
    std::string error;
    if (!fxhost::OpenLibrary(library, loaded, error)) {
        std::fprintf(stderr, "fxhost: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    {
        fxhost::HostThread host(loaded.dispatch, 16, 16);
        std::string result;
        if (host.Init() == nullptr) {
            std::fprintf(stderr, "fxhost: the library answered no function table\n");
            status = 1;
        } else if (!host.CallFunction(name, input, &result)) {
            std::fprintf(stderr, "fxhost: %s gave no result\n", name);
            status = 1;
        } else {
            std::fwrite(result.data(), 1, result.size(), stdout);
            std::fflush(stdout);
        }
    }
    fxhost::CloseLibrary(loaded);
    return status;
}
