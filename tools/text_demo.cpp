// Shows the three transforms on a sample file, byte for byte, without the host.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "text/json_escape.h"
#include "text/json_unescape.h"

namespace {

// Runs one transform into a buffer of its own and prints the sizes and the result. The failed flag
// is read first, so a failed transform prints only its name and the reason.
void Show(const char* name, void (*transform)(fxjson::TextBuffer&, const uint8_t*, uint32_t),
          const std::string& input) {
    fxjson::ScopedTextBuffer buffer;
    transform(buffer.get(), reinterpret_cast<const uint8_t*>(input.data()),
              static_cast<uint32_t>(input.size()));
    if (buffer->failed) {
        std::printf("%s: out of memory\n", name);
        return;
    }
    std::printf("%s(%u bytes) -> %u bytes:\n", name, static_cast<unsigned>(input.size()), buffer->length);
    // Written by length because the bytes may include a NUL, where a %s would stop.
    std::fwrite(buffer->data, 1, buffer->length, stdout);
    std::printf("\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fxjson_text_demo FILE\n");
        return 2;
    }
    // Binary mode keeps Windows from turning CR LF into LF, which would change the bytes and the
    // counts shown.
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Show("JSONESCAPESTR", fxjson::JsonEscape, input);
    Show("JSONENCODESTR", fxjson::JsonEncode, input);
    // Encoded a second time because Show releases its buffer on return, and the unescape step
    // needs that text as input.
    fxjson::ScopedTextBuffer escaped;
    fxjson::JsonEncode(escaped.get(), reinterpret_cast<const uint8_t*>(input.data()),
                       static_cast<uint32_t>(input.size()));
    Show("JSONUNESCAPESTR of the encoded text", fxjson::JsonUnescape, std::string(escaped->data, escaped->length));
    return 0;
}
