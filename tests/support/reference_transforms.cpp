/*
 * Computes the expected output of the three transforms on plain strings. Escaping asks the
 * documented class of each byte and writes one, two or six characters for it; unescaping walks the
 * input with an index and decodes one escape at a time. The ReferenceJson functions build the
 * whole result first and then append it to the text buffer in one call, so the buffer sees only
 * the final size.
 */
#include "tests/support/reference_transforms.h"

#include "tests/support/documented_classes.h"

namespace fxtest {

namespace {

// From the documented classes alone: no table or loop of the library's.
Bytes EscapeByClass(const Bytes& input, bool encode) {
    static const char digits[] = "0123456789ABCDEF";
    Bytes out;
    for (const char c : input) {
        const auto byte = static_cast<uint8_t>(c);
        switch (DocumentedClass(byte, encode)) {
            case EscapeKind::Pass: out += c; break;
            case EscapeKind::TwoCharacter:
                out += '\\';
                out += TwoCharacterLetter(byte);
                break;
            case EscapeKind::Unicode:
                out += "\\u00";
                out += digits[byte >> 4];
                out += digits[byte & 0x0F];
                break;
        }
    }
    return out;
}

// Reads four characters, which the caller must have checked are there. Nothing rejects a character
// that is no hex digit: it goes through the same arithmetic, so 'G' counts as 16 and carries into
// the digit before it.
uint32_t HexValue(const Bytes& input, size_t at) {
    uint32_t value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const unsigned c = static_cast<uint8_t>(input[i]);
        // Masking with 0xDF folds lower case to upper: 'a' (97) becomes 65, and 65 - 55 = 10.
        const unsigned digit = (c < 'A' ? c - '0' : (c & 0xDF) - 55) & 0xFF;
        value = value * 16 | digit;
    }
    return value;
}

void AppendCodePoint(Bytes& out, uint32_t codePoint) {
    // Values below 0x100 become one raw byte, not UTF-8: 0xE9 gives the single byte E9. Zero gives
    // nothing, so an escaped NUL vanishes from the output.
    if (codePoint < 0x100) {
        if (codePoint != 0) out += static_cast<char>(codePoint);
        return;
    }
    if (codePoint >= 0x200000) {
        out += '?';
        return;
    }
    static const unsigned leads[] = {0, 0xC0, 0xE0, 0xF0};
    // The number of continuation bytes, six bits each. 0x20AC needs 2: the lead is 0xE0 | 2 = E2,
    // then come 82 and AC.
    const int extra = codePoint < 0x800 ? 1 : codePoint < 0x10000 ? 2 : 3;
    out += static_cast<char>(leads[extra] | (codePoint >> (6 * extra)));
    for (int k = extra - 1; k >= 0; --k) out += static_cast<char>(0x80 | ((codePoint >> (6 * k)) & 0x3F));
}

void AppendWhole(fxjson::TextBuffer& output, const Bytes& text) {
    // Runs for empty text too, so that the buffer is prepared even when there is nothing to
    // append.
    fxjson::Reserve(output, 0);
    fxjson::Append(output, text.data(), static_cast<uint32_t>(text.size()));
}

Bytes Of(const uint8_t* input, uint32_t length) {
    // With length 0 the pointer is not used, so it may be null.
    return length == 0 ? Bytes() : Bytes(reinterpret_cast<const char*>(input), length);
}

}  // namespace

Bytes ReferenceEscape(const Bytes& input) { return EscapeByClass(input, false); }

Bytes ReferenceEncode(const Bytes& input) { return EscapeByClass(input, true); }

Bytes ReferenceUnescape(const Bytes& input) {
    Bytes out;
    const size_t n = input.size();
    size_t i = 0;
    while (i < n) {
        if (input[i] != '\\') {
            out += input[i++];
            continue;
        }
        // A lone backslash at the end gives one "?" and ends the decoding.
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
        // Only a high surrogate, 0xD800 to 0xDBFF, looks for a partner. A low surrogate on its own
        // is written as an ordinary three-byte code point.
        if ((first & 0xFC00) != 0xD800) {
            AppendCodePoint(out, first);
            i += 6;
        } else if (n - i >= 8 && input[i + 6] == '\\' && input[i + 7] == 'u') {
            if (n - i < 12) return out + '?';
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second
            // unit is not checked to be a low surrogate; its low ten bits are used whatever it is.
            AppendCodePoint(out, 0x10000 + ((first & 0x3FF) << 10) + (HexValue(input, i + 8) & 0x3FF));
            i += 12;
        } else {
            out += '?';
            i += 6;
        }
    }
    return out;
}

void ReferenceJsonEscape(fxjson::TextBuffer& output, const uint8_t* input, uint32_t length) {
    AppendWhole(output, ReferenceEscape(Of(input, length)));
}

void ReferenceJsonEncode(fxjson::TextBuffer& output, const uint8_t* input, uint32_t length) {
    AppendWhole(output, ReferenceEncode(Of(input, length)));
}

void ReferenceJsonUnescape(fxjson::TextBuffer& output, const uint8_t* input, uint32_t length) {
    AppendWhole(output, ReferenceUnescape(Of(input, length)));
}

}  // namespace fxtest
