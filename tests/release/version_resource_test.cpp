// Reads the version resource of a built DLL back the way Windows shows it in
// the file's properties, and checks it against VERSION and LICENSE.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// An empty prefix matches the first line whatever it holds, which is how the version is read. A
// file that can't be opened and a prefix that isn't found both give an empty string.
std::string FirstLineStartingWith(const std::string& path, const std::string& prefix) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    return "";
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // ASCII only
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    // Characters outside ASCII become question marks, so they show up as a mismatch instead of
    // being cut to some other character.
    for (; *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

// Owns the raw resource block. The pointer that fixed() returns points into it and is valid only
// while this object lives. An empty block means loading failed, so present() has to be checked
// before the queries.
class VersionResource {
public:
    explicit VersionResource(const std::string& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(Wide(path).c_str(), &ignored);
        if (size == 0) return;
        block_.resize(size);
        if (!GetFileVersionInfoW(Wide(path).c_str(), 0, size, block_.data())) block_.clear();
    }
    bool present() const { return !block_.empty(); }

    const VS_FIXEDFILEINFO* fixed() {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block_.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
            return nullptr;
        }
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    // A string of the first language the resource lists, as Explorer picks it.
    std::string text(const char* name) {
        void* value = nullptr;
        UINT length = 0;
        // One translation is a pair of 16-bit words, language and code page, so fewer than 4 bytes
        // can't hold even the first.
        if (!VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
            return "<no translation>";
        }
        const WORD* translation = static_cast<const WORD*>(value);
        wchar_t query[96];
        // The strings are filed under both words as eight hex digits: language 0x0409 with code
        // page 0x04B0 is looked up under 040904B0.
        swprintf(query, 96, L"\\StringFileInfo\\%04X%04X\\%ls", translation[0], translation[1], Wide(name).c_str());
        if (!VerQueryValueW(block_.data(), query, &value, &length) || length == 0) return "<missing>";
        return Narrow(static_cast<const wchar_t*>(value));
    }

private:
    std::vector<unsigned char> block_;
};

TEST(VersionResourceTest, MatchesTheSourceTree) {
    const std::string version = FirstLineStartingWith(Environment("FX_VERSION_FILE"), "");
    const std::string copyright = FirstLineStartingWith(Environment("FX_LICENSE_FILE"), "Copyright ");
    const std::string path = Environment("FX_VERSIONED_FILE");
    // Without a separator find_last_of gives npos, and adding 1 wraps to 0, so the whole path is
    // taken as the file name.
    const std::string fileName = path.substr(path.find_last_of("/\\") + 1);
    ASSERT_FALSE(version.empty());
    ASSERT_FALSE(copyright.empty());
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3) << version;

    VersionResource resource(path);
    ASSERT_TRUE(resource.present()) << path;
    const VS_FIXEDFILEINFO* fixed = resource.fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each half packs two 16-bit parts. Version 1.2.3 gives 0x00010002 here and 0x00030000 in the
    // lower half, whose last part stays 0.
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // Only the flags that the mask declares valid count, and none of them, such as debug or
    // prerelease, may be set.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);

    EXPECT_EQ(resource.text("ProductName"), "fxjson");
    EXPECT_EQ(resource.text("ProductVersion"), version);
    EXPECT_EQ(resource.text("FileVersion"), version);
    EXPECT_EQ(resource.text("FileDescription"), Environment("FX_EXPECTED_DESCRIPTION"));
    EXPECT_EQ(resource.text("LegalCopyright"), copyright);
    EXPECT_EQ(resource.text("OriginalFilename"), fileName);
}

}  // namespace
