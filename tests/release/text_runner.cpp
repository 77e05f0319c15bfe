// Stand-in for the host command while it is not built: runs one transform on
// a file or standard input and writes the result, up to its first NUL as the
// host receives it, to standard output.
//   fx_text_runner escape|encode|unescape [FILE|-]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "text/json_escape.h"
#include "text/json_unescape.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: fx_text_runner escape|encode|unescape [FILE|-]\n");
        return 2;
    }
    void (*transform)(fxjson::TextBuffer&, const uint8_t*, uint32_t) = nullptr;
    if (std::strcmp(argv[1], "escape") == 0) transform = fxjson::JsonEscape;
    if (std::strcmp(argv[1], "encode") == 0) transform = fxjson::JsonEncode;
    if (std::strcmp(argv[1], "unescape") == 0) transform = fxjson::JsonUnescape;
    if (transform == nullptr) {
        std::fprintf(stderr, "fx_text_runner: unknown function %s\n", argv[1]);
        return 2;
    }
    std::string input;
    if (argc == 2 || std::strcmp(argv[2], "-") == 0) {
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(argv[2], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "fx_text_runner: cannot read %s\n", argv[2]);
            return 1;
        }
        input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    fxjson::ScopedTextBuffer buffer;
    transform(buffer.get(), reinterpret_cast<const uint8_t*>(input.data()),
              static_cast<uint32_t>(input.size()));
    if (buffer->failed) {
        std::fprintf(stderr, "fx_text_runner: out of memory\n");
        return 1;
    }
    std::fwrite(buffer->data, 1, std::strlen(buffer->data), stdout);
    return 0;
}
