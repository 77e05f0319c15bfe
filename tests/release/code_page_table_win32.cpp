// Windows' own code-page tables, for the README's code-page table.
//   code_page_table list PAGE OUT          every character PAGE defines
//   code_page_table unassigned PAGE OUT    the single bytes PAGE leaves unassigned
//   code_page_table convert PAGE IN OUT    each line of IN from PAGE to UTF-8
// "list" writes one line per character, "BYTES CODEPOINT" in hex: the bytes
// that MultiByteToWideChar reads as one character with MB_ERR_INVALID_CHARS,
// kept when WideCharToMultiByte gives those same bytes back for it (so each
// character is listed in the page's own form once). "unassigned" writes
// "BYTE CODEPOINT" for each byte, not a lead byte, that "list" leaves out:
// what MultiByteToWideChar reads without the flag, as STRCONV(..., 9) does,
// when WideCharToMultiByte writes that same byte back for it, else "-".
// "convert" is what STRCONV(..., 9) does with a whole text:
// MultiByteToWideChar, then UTF-8.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The code point of `bytes` in the page, or -1 when they are not one character
// that is written back as the same bytes.
long Decode(UINT page, const std::string& bytes, DWORD flags) {
    wchar_t wide[4] = {};
    const int n = MultiByteToWideChar(page, flags, bytes.data(), static_cast<int>(bytes.size()), wide, 4);
    long point = -1;
    if (n == 1 && (wide[0] < 0xD800 || wide[0] > 0xDFFF)) point = wide[0];
    if (n == 2 && wide[0] >= 0xD800 && wide[0] <= 0xDBFF && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF)
        point = 0x10000 + ((wide[0] - 0xD800L) << 10) + (wide[1] - 0xDC00L);
    if (point < 0) return -1;
    char back[8] = {};
    BOOL defaulted = FALSE;
    const int m = WideCharToMultiByte(page, 0, wide, n, back, sizeof back, nullptr, &defaulted);
    if (defaulted || std::string(back, static_cast<size_t>(m > 0 ? m : 0)) != bytes) return -1;
    return point;
}

void Put(std::FILE* out, const std::string& bytes, long point) {
    for (const char c : bytes) std::fprintf(out, "%02X", static_cast<unsigned char>(c));
    std::fprintf(out, " %lX\n", static_cast<unsigned long>(point));
}

int List(UINT page, const char* path) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return 1;
    for (int lead = 0; lead < 256; ++lead) {
        const std::string one(1, static_cast<char>(lead));
        if (IsDBCSLeadByteEx(page, static_cast<BYTE>(lead))) {
            for (int trail = 0; trail < 256; ++trail) {
                const std::string two = one + static_cast<char>(trail);
                const long point = Decode(page, two, MB_ERR_INVALID_CHARS);
                if (point >= 0) Put(out, two, point);
            }
            continue;
        }
        const long point = Decode(page, one, MB_ERR_INVALID_CHARS);
        if (point >= 0) Put(out, one, point);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

int ListUnassigned(UINT page, const char* path) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return 1;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        if (IsDBCSLeadByteEx(page, static_cast<BYTE>(byte)) || Decode(page, one, MB_ERR_INVALID_CHARS) >= 0) continue;
        const long point = Decode(page, one, 0);
        if (point >= 0) {
            Put(out, one, point);
        } else {
            std::fprintf(out, "%02X -\n", byte);
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

std::string ToUtf8(UINT page, const std::string& line) {
    if (line.empty()) return line;
    const int n = MultiByteToWideChar(page, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    MultiByteToWideChar(page, 0, line.data(), static_cast<int>(line.size()), wide.data(), n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, utf8.data(), m, nullptr, nullptr);
    return utf8;
}

int Convert(UINT page, const char* in, const char* outPath) {
    std::FILE* source = std::fopen(in, "rb");
    if (source == nullptr) return 1;
    std::string text;
    char block[65536];
    for (size_t got; (got = std::fread(block, 1, sizeof block, source)) > 0;) text.append(block, got);
    std::fclose(source);
    std::FILE* out = std::fopen(outPath, "wb");
    if (out == nullptr) return 1;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string utf8 = ToUtf8(page, text.substr(at, end - at));
        std::fwrite(utf8.data(), 1, utf8.size(), out);
        if (end < text.size()) std::fputc('\n', out);
        at = end + 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "list" && argc == 4) return List(static_cast<UINT>(std::atoi(argv[2])), argv[3]);
    if (verb == "unassigned" && argc == 4) return ListUnassigned(static_cast<UINT>(std::atoi(argv[2])), argv[3]);
    if (verb == "convert" && argc == 5) return Convert(static_cast<UINT>(std::atoi(argv[2])), argv[3], argv[4]);
    std::fprintf(stderr, "usage: code_page_table list|unassigned PAGE OUT | convert PAGE IN OUT\n");
    return 2;
}
