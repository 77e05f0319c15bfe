/*
 * Builds raw byte strings, runs them through a text transform and turns them to and from hex;
 * lengths travel with the bytes, so a NUL inside is ordinary data.
 */
#include "tests/support/byte_strings.h"

#include <cstdio>
#include <ostream>

namespace fxtest {

Bytes RunTransform(Transform transform, const Bytes& input, BufferCheck check) {
    fxjson::ScopedTextBuffer buffer;
    transform(buffer.get(), BytesOf(input), static_cast<uint32_t>(input.size()));
    if (check != nullptr) check(buffer.get(), input);
    return Bytes(buffer->data, buffer->length);
}

Bytes FromHex(const char* hex) {
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (const char* p = hex;; ++p) {
        const char c = *p;
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (d >= 0) {
            value = value * 16 + static_cast<unsigned>(d);
            ++digits;
        }
        // A byte ends at its second digit or at the first character that is no digit, so "5C7 1"
        // gives 5C, 07 and 01. The closing NUL counts as such a character, so the loop tests for
        // it only after a last single digit is stored.
        if (d < 0 || digits == 2) {
            if (digits > 0) out.push_back(static_cast<char>(value));
            value = 0;
            digits = 0;
        }
        if (c == '\0') break;
    }
    return out;
}

std::string ToHex(const Bytes& bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        if (!out.empty()) out += ' ';
        out += two;
    }
    return out;
}

Bytes RandomBytes(std::mt19937& random, size_t length, bool allowNul) {
    // Drawn as int, since the standard does not define this distribution for char types.
    std::uniform_int_distribution<int> byte(allowNul ? 0 : 1, 255);
    Bytes out(length, '\0');
    for (auto& c : out) c = static_cast<char>(byte(random));
    return out;
}

void PrintTo(const HexBytes& value, std::ostream* out) { *out << "[" << ToHex(value.bytes) << "]"; }

}  // namespace fxtest
