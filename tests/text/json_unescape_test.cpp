#include "text/json_unescape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/byte_strings.h"
#include "text/json_escape.h"

using fxtest::Bytes;
using fxtest::FromHex;
using fxtest::Hex;
using fxtest::RunTransform;

namespace {

Bytes Unescape(const Bytes& input) { return RunTransform(fxjson::JsonUnescape, input); }

struct UnescapeCase {
    Bytes input;
    const char* outputHex;
};

TEST(JsonUnescapeTest, Cases) {
    const std::vector<UnescapeCase> cases = {
        {"", ""},
        {Bytes("a\0\x80\xFF\"", 5), "61 00 80 FF 22"},
        {"\\\"\\\\\\/\\b\\f\\n\\r\\t", "22 5C 2F 08 0C 0A 0D 09"},
        // Letters not listed become one "?" and decoding goes on after them.
        {"\\U0041", "3F 30 30 34 31"},
        {"\\\x80", "3F"},
        {"\\B\\N\\0", "3F 3F 3F"},
        {Bytes("\\\0x", 3), "3F 78"},
        // Code points below 256 are single bytes; larger ones UTF-8.
        {"\\u0041", "41"},
        {"\\u00e9\\u00E9", "E9 E9"},
        {"\\u0080\\u00FF", "80 FF"},
        {"\\u0100", "C4 80"},
        {"\\u07FF", "DF BF"},
        {"\\u0800", "E0 A0 80"},
        {"\\uD7FF", "ED 9F BF"},
        {"\\uFFFF", "EF BF BF"},
        {"a\\u0000b", "61 62"},
        // Surrogate pairs; the second half is not tested.
        {"\\uD83D\\uDE00", "F0 9F 98 80"},
        {"\\ud83d\\ude00", "F0 9F 98 80"},
        {"\\uD800\\uDC00", "F0 90 80 80"},
        {"\\uDBFF\\uDFFF", "F4 8F BF BF"},
        {"\\uD800\\u0041", "F0 90 81 81"},
        {"\\uD800\\uD800", "F0 90 80 80"},
        {"\\uD800\\uD800\\uDC00", "F0 90 80 80 ED B0 80"},
        // A high surrogate on its own; a low one on its own.
        {"\\uD800ab", "3F 61 62"},
        {"\\uD800\\n", "3F 0A"},
        {"\\uD800", "3F"},
        {"\\uDC00", "ED B0 80"},
        // Non-hex digit bytes decode by the digit rule.
        {"\\uGGGG", "F0 91 84 90"},
        {"\\uT800\\uDC00", "F0 90 80 80"},
        {"\\u1234xyz", "E1 88 B4 78 79 7A"},
        {"\\\\u0041", "5C 75 30 30 34 31"},
        // Escapes cut off by the end of the input: one "?" each, nothing read past it.
        {"ab\\", "61 62 3F"},
        {"\\u", "3F"},
        {"x\\u12", "78 3F"},
        {"\\u123", "3F"},
        {"\\uD800\\", "3F 3F"},
        {"\\uD800\\u", "3F"},
        {"\\uD800\\uDC0", "3F"},
        {"\\uD83D\\uDE0", "3F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(Unescape(c.input)), Hex(FromHex(c.outputHex))) << "input: " << c.input;
    }
}

TEST(JsonUnescapeTest, EmptyAndVanishingInputsLeaveStorage) {
    for (const Bytes& input : {Bytes(), Bytes("\\u0000\\u0000")}) {
        fxjson::ScopedTextBuffer buffer;
        fxjson::JsonUnescape(buffer.get(), reinterpret_cast<const uint8_t*>(input.data()),
                             static_cast<uint32_t>(input.size()));
        ASSERT_NE(buffer->data, nullptr);
        EXPECT_EQ(buffer->length, 0u);
        EXPECT_EQ(buffer->capacity, 2048u);
        EXPECT_EQ(buffer->data[0], '\0');
    }
}

// The digit rule written out once more, byte by byte, as the reference.
uint32_t ReferenceDigit(uint8_t byte) {
    return byte < 'A' ? static_cast<uint8_t>(byte - '0') : static_cast<uint8_t>((byte & 0xDF) - 55);
}

TEST(JsonUnescapeTest, ReadHex4FollowsTheDigitRuleForEveryByte) {
    // Bytes that are not hex digits, with the values the rule gives them; a
    // digit above 15 reaches into the digit before it.
    const std::vector<std::pair<const char*, uint32_t>> odd = {
        {"000G", 0x10}, {"000 ", 0xF0}, {"000/", 0xFF}, {"00G0", 0x100}, {"/000", 0xFF000}, {"0G10", 0x1010},
    };
    for (const auto& [text, expected] : odd) {
        uint32_t value = 0;
        fxjson::ReadHex4(value, reinterpret_cast<const uint8_t*>(text));
        EXPECT_EQ(value, expected) << text;
    }
    for (int position = 0; position < 4; ++position) {
        for (int byte = 0; byte < 256; ++byte) {
            uint8_t digits[4] = {'1', 'a', 'F', '0'};
            digits[position] = static_cast<uint8_t>(byte);
            uint32_t expected = 0;
            for (uint8_t d : digits) expected = (expected << 4) | ReferenceDigit(d);
            uint32_t value = 0;
            fxjson::ReadHex4(value, digits);
            ASSERT_EQ(value, expected) << "byte " << byte << " at " << position;
        }
    }
    uint32_t value = 0;
    const uint8_t hex[4] = {'b', 'E', '9', 'f'};
    fxjson::ReadHex4(value, hex);
    EXPECT_EQ(value, 0xBE9Fu);
}

TEST(JsonUnescapeTest, WriteCodePointForms) {
    // Every code point below 0x100 but 0 is its one byte.
    for (uint32_t codePoint = 1; codePoint < 0x100; ++codePoint) {
        char scratch[5];
        fxjson::WriteCodePoint(codePoint, scratch);
        ASSERT_EQ(Hex(Bytes(scratch)), Hex(Bytes(1, static_cast<char>(codePoint)))) << std::hex << codePoint;
    }
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        {0x0, ""},
        {0x100, "C4 80"},
        {0x7FF, "DF BF"},
        {0x800, "E0 A0 80"},
        {0xDC00, "ED B0 80"},
        {0x10000, "F0 90 80 80"},
        {0x10FFFF, "F4 8F BF BF"},
        {0x1FFFFF, "F7 BF BF BF"},
        {0x200000, "3F"},
        {0xFFFFFFFF, "3F"},
    };
    for (const auto& [codePoint, hex] : cases) {
        char scratch[5];
        fxjson::WriteCodePoint(codePoint, scratch);
        EXPECT_EQ(Hex(Bytes(scratch)), Hex(FromHex(hex))) << std::hex << codePoint;
    }
}

TEST(JsonUnescapeTest, UndoesBothEscapingTransforms) {
    std::mt19937 random(7);
    Bytes everyByte;
    for (int b = 1; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
    for (int round = 0; round < 400; ++round) {
        const Bytes input = round == 0 ? everyByte : fxtest::RandomBytes(random, static_cast<size_t>(round) * 7, false);
        for (auto escape : {fxjson::JsonEscape, fxjson::JsonEncode}) {
            ASSERT_EQ(Hex(Unescape(RunTransform(escape, input))), Hex(input));
        }
    }
    // A NUL byte is written as \u0000, which decodes to nothing.
    EXPECT_EQ(Unescape(RunTransform(fxjson::JsonEscape, Bytes("a\0b", 3))), "ab");
}

}  // namespace
