#include "text/json_escape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/byte_strings.h"
#include "tests/support/documented_classes.h"
#include "tests/support/test_functions.h"

using fxtest::Bytes;
using fxtest::Hex;
using fxtest::RunTransform;

namespace {

using fxtest::DocumentedClass;
using fxtest::DocumentedEscapeWidth;
using fxtest::TwoCharacterLetter;
using Kind = fxtest::EscapeKind;

std::string UnicodeEscapeOf(int byte) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("\\u00") + digits[byte >> 4] + digits[byte & 15];
}

// The two escaping functions, each with the class it is documented to take:
// JSONENCODESTR's also escapes every byte from 80 up.
struct Escaper {
    const fxtest::TestFunction& function;
    bool encode;
};
const Escaper Escapers[] = {{fxtest::JsonEscapeStr, false}, {fxtest::JsonEncodeStr, true}};

// The size of each group, from the README's words rather than from either
// table, so that a byte that the documented classes and the letter tables
// both put in the wrong group still fails: the seven two-character escapes;
// as \u00XX the 32 control bytes less the five with a letter of their own,
// with DEL and 81 8D 8F 90 9D AD for JSONESCAPESTR, with every byte from 80
// up (DEL passing) for JSONENCODESTR; every other byte passes.
constexpr int TwoCharacterBytes = 7;
constexpr int UnletteredControls = 0x20 - 5;
constexpr int UnicodeBytes(bool encode) { return encode ? UnletteredControls + 0x80 : UnletteredControls + 1 + 6; }

TEST(JsonEscapeTest, EveryByteValueTakesItsDocumentedClass) {
    for (const auto& t : Escapers) {
        // Counted from what the transform wrote: 1, 2 or 6 bytes.
        int passed = 0, twoCharacter = 0, unicode = 0;
        for (int byte = 0; byte < 256; ++byte) {
            const Bytes out = RunTransform(t.function.transform, Bytes(1, static_cast<char>(byte)));
            passed += out.size() == 1;
            twoCharacter += out.size() == 2;
            unicode += out.size() == 6;
            switch (DocumentedClass(static_cast<uint8_t>(byte), t.encode)) {
                case Kind::Pass:
                    EXPECT_EQ(Hex(out), Hex(Bytes(1, static_cast<char>(byte)))) << t.function.name << " byte " << byte;
                    break;
                case Kind::TwoCharacter:
                    EXPECT_EQ(Hex(out), Hex(Bytes{'\\', TwoCharacterLetter(static_cast<uint8_t>(byte))}))
                        << t.function.name << " byte " << byte;
                    break;
                case Kind::Unicode: EXPECT_EQ(out, UnicodeEscapeOf(byte)) << t.function.name << " byte " << byte; break;
            }
        }
        EXPECT_EQ(twoCharacter, TwoCharacterBytes) << t.function.name;
        EXPECT_EQ(unicode, UnicodeBytes(t.encode)) << t.function.name;
        EXPECT_EQ(passed, 256 - TwoCharacterBytes - UnicodeBytes(t.encode)) << t.function.name;
    }
}

struct EscapeCase {
    Bytes input;
    Bytes escaped;  // JsonEscape
    Bytes encoded;  // JsonEncode
};

TEST(JsonEscapeTest, Cases) {
    // The rows from 0x7F to 0xAE are where the two transforms part: JsonEscape escapes 0x7F and
    // passes most high bytes, JsonEncode does the reverse. The row with an embedded NUL gives its
    // length, as a plain literal would stop at the NUL.
    const std::vector<EscapeCase> cases = {
        {"", "", ""},
        {"a/b", "a/b", "a/b"},
        {"\x7F", "\\u007F", "\x7F"},
        {"\x80", "\x80", "\\u0080"},
        {"\xE9", "\xE9", "\\u00E9"},
        {"\x81\x8D\x8F\x90\x9D\xAD", "\\u0081\\u008D\\u008F\\u0090\\u009D\\u00AD",
         "\\u0081\\u008D\\u008F\\u0090\\u009D\\u00AD"},
        {"\x82\x8C\x8E\x91\x9C\x9E\xAC\xAE", "\x82\x8C\x8E\x91\x9C\x9E\xAC\xAE",
         "\\u0082\\u008C\\u008E\\u0091\\u009C\\u009E\\u00AC\\u00AE"},
        {Bytes("a\0b", 3), "a\\u0000b", "a\\u0000b"},
        {"\x0B\x1F\x08", "\\u000B\\u001F\\b", "\\u000B\\u001F\\b"},
        {"\x08\x09\x0A\x0C\x0D", "\\b\\t\\n\\f\\r", "\\b\\t\\n\\f\\r"},
        {"say \"hi\"\r\n", "say \\\"hi\\\"\\r\\n", "say \\\"hi\\\"\\r\\n"},
        {"a\\b", "a\\\\b", "a\\\\b"},
        {"caf\xE9 \"x\"\t", "caf\xE9 \\\"x\\\"\\t", "caf\\u00E9 \\\"x\\\"\\t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(RunTransform(fxjson::JsonEscape, c.input)), Hex(c.escaped)) << fxtest::ToHex(c.input);
        EXPECT_EQ(Hex(RunTransform(fxjson::JsonEncode, c.input)), Hex(c.encoded)) << fxtest::ToHex(c.input);
    }
}

TEST(JsonEscapeTest, EmptyInputLeavesAnAllocatedEmptyBuffer) {
    for (const auto& t : Escapers) {
        fxjson::ScopedTextBuffer buffer;
        t.function.transform(buffer.get(), nullptr, 0);
        EXPECT_EQ(buffer->capacity, 2048u);
        EXPECT_EQ(buffer->length, 0u);
        ASSERT_NE(buffer->data, nullptr);
        EXPECT_EQ(buffer->data[0], '\0');
    }
}

TEST(JsonEscapeTest, OutputGrowsOnlyWhenItMust) {
    for (const auto& t : Escapers) {
        for (uint32_t count : {341u, 342u}) {
            fxjson::ScopedTextBuffer buffer;
            const Bytes input(count, '\x01');
            t.function.transform(buffer.get(), reinterpret_cast<const uint8_t*>(input.data()), count);
            EXPECT_EQ(buffer->length, count * 6);
            EXPECT_EQ(buffer->capacity, count == 341 ? 2048u : 4096u);
        }
    }
}

TEST(JsonEscapeTest, AppendsAfterExistingText) {
    fxjson::ScopedTextBuffer buffer;
    fxjson::Append(buffer.get(), "xyz", 3);
    fxjson::JsonEscape(buffer.get(), reinterpret_cast<const uint8_t*>("a\"b"), 3);
    EXPECT_EQ(Bytes(buffer->data, buffer->length), "xyza\\\"b");
}

// The output length n + k + 5u that the documented classes give.
size_t DocumentedLength(const Bytes& input, bool encode) {
    // For the three bytes a, quote and 0x01, n = 3, k = 1 and u = 1, so 3 + 1 + 5 = 9, the same as
    // the widths 1 + 2 + 6 added here.
    size_t length = 0;
    for (unsigned char c : input) length += DocumentedEscapeWidth(c, encode);
    return length;
}

// Output length is n + k + 5u, never holds a NUL, stays within the documented
// byte range, and the capacity is the smallest doubling above the length.
TEST(JsonEscapeTest, RandomInputsKeepTheOutputProperties) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 300; ++round) {
        const size_t size = round < 200 ? static_cast<size_t>(round) : 1000 + 97 * round;
        const Bytes input = fxtest::RandomBytes(random, size);
        for (const auto& t : Escapers) {
            const size_t expected = DocumentedLength(input, t.encode);
            fxjson::ScopedTextBuffer buffer;
            t.function.transform(buffer.get(), reinterpret_cast<const uint8_t*>(input.data()),
                                 static_cast<uint32_t>(input.size()));
            ASSERT_EQ(buffer->length, expected) << t.function.name;
            uint32_t capacity = 2048;
            while (capacity <= buffer->length) capacity *= 2;
            EXPECT_EQ(buffer->capacity, capacity);
            for (uint32_t i = 0; i < buffer->length; ++i) {
                const auto c = static_cast<unsigned char>(buffer->data[i]);
                ASSERT_GE(c, 0x20u) << t.function.name;
                if (t.encode) {
                    ASSERT_LE(c, 0x7Fu);
                }
            }
        }
    }
}

}  // namespace
