#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace fxfuzz {

[[noreturn]] void Fail(const char* what, const Bytes& input) {
    std::fprintf(stderr, "fuzz check failed: %s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

void CheckFinishedBuffer(const fxjson::TextBuffer& buffer, const Bytes& input) {
    Check(!buffer.failed, "the buffer failed without a heap failure", input);
    Check(buffer.data != nullptr, "no storage after a transform", input);
    Check(buffer.length < buffer.capacity, "no room for the NUL", input);
    Check(buffer.capacity >= fxjson::TextBufferFirstCapacity &&
              (buffer.capacity & (buffer.capacity - 1)) == 0,
          "capacity is not 2048 doubled", input);
    Check(buffer.capacity == fxjson::TextBufferFirstCapacity || buffer.capacity / 2 <= buffer.length,
          "capacity is larger than the smallest doubling that fits", input);
    Check(buffer.data[buffer.length] == '\0', "the text is not NUL-terminated", input);
}

uint32_t ExpectedEscapeWidth(uint8_t byte, bool encode) {
    switch (byte) {
        case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x0D: case '"': case '\\':
            return 2;
        default:
            break;
    }
    if (byte < 0x20) return 6;
    if (encode) return byte >= 0x80 ? 6 : 1;
    switch (byte) {
        case 0x7F: case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D: case 0xAD:
            return 6;
        default:
            return 1;
    }
}

namespace {

uint32_t HexValue(const Bytes& input, size_t at) {
    uint32_t value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const unsigned c = static_cast<uint8_t>(input[i]);
        const unsigned digit = (c < 'A' ? c - '0' : (c & 0xDF) - 55) & 0xFF;
        value = value * 16 | digit;
    }
    return value;
}

void AppendCodePoint(Bytes& out, uint32_t codePoint) {
    if (codePoint < 0x100) {
        if (codePoint != 0) out += static_cast<char>(codePoint);
        return;
    }
    static const unsigned leads[] = {0, 0xC0, 0xE0, 0xF0};
    const int extra = codePoint < 0x800 ? 1 : codePoint < 0x10000 ? 2 : 3;
    out += static_cast<char>(leads[extra] | (codePoint >> (6 * extra)));
    for (int k = extra - 1; k >= 0; --k) out += static_cast<char>(0x80 | ((codePoint >> (6 * k)) & 0x3F));
}

}  // namespace

Bytes ReferenceUnescape(const Bytes& input) {
    Bytes out;
    const size_t n = input.size();
    size_t i = 0;
    while (i < n) {
        if (input[i] != '\\') {
            out += input[i++];
            continue;
        }
        if (i + 1 == n) return out + '?';
        const char letter = input[i + 1];
        const char* simple = nullptr;
        switch (letter) {
            case '"': simple = "\""; break;
            case '/': simple = "/"; break;
            case '\\': simple = "\\"; break;
            case 'b': simple = "\b"; break;
            case 'f': simple = "\f"; break;
            case 'n': simple = "\n"; break;
            case 'r': simple = "\r"; break;
            case 't': simple = "\t"; break;
            case 'u': break;
            default: simple = "?"; break;
        }
        if (simple != nullptr) {
            out += simple;
            i += 2;
            continue;
        }
        if (n - i < 6) return out + '?';
        const uint32_t first = HexValue(input, i + 2);
        if ((first & 0xFC00) != 0xD800) {
            AppendCodePoint(out, first);
            i += 6;
        } else if (n - i >= 8 && input[i + 6] == '\\' && input[i + 7] == 'u') {
            if (n - i < 12) return out + '?';
            AppendCodePoint(out, 0x10000 + ((first & 0x3FF) << 10) + (HexValue(input, i + 8) & 0x3FF));
            i += 12;
        } else {
            out += '?';
            i += 6;
        }
    }
    return out;
}

}  // namespace fxfuzz
