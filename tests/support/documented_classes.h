// What the escaping transforms do to each byte, written from the documented
// class ranges and independently of the code's tables: the oracle that the
// tests and fuzzers check the tables and their derived forms against.
#pragma once

#include <cstdint>

namespace fxtest {

enum class EscapeKind { Pass, TwoCharacter, Unicode };

// The letter of a two-character escape, else 0.
inline char TwoCharacterLetter(uint8_t byte) {
    switch (byte) {
        case 0x08: return 'b';
        case 0x09: return 't';
        case 0x0A: return 'n';
        case 0x0C: return 'f';
        case 0x0D: return 'r';
        case 0x22: return '"';
        case 0x5C: return '\\';
        default: return 0;
    }
}

inline EscapeKind DocumentedClass(uint8_t byte, bool encode) {
    if (TwoCharacterLetter(byte) != 0) return EscapeKind::TwoCharacter;
    if (byte < 0x20) return EscapeKind::Unicode;
    if (byte < 0x7F) return EscapeKind::Pass;
    if (byte == 0x7F) return encode ? EscapeKind::Pass : EscapeKind::Unicode;
    if (encode) return EscapeKind::Unicode;
    const bool escapedHigh =
        byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D || byte == 0xAD;
    return escapedHigh ? EscapeKind::Unicode : EscapeKind::Pass;
}

// The bytes one input byte becomes: 1, 2 or 6.
inline uint32_t DocumentedEscapeWidth(uint8_t byte, bool encode) {
    switch (DocumentedClass(byte, encode)) {
        case EscapeKind::Pass: return 1;
        case EscapeKind::TwoCharacter: return 2;
        case EscapeKind::Unicode: return 6;
    }
    return 0;
}

}  // namespace fxtest
