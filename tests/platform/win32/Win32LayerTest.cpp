// The Win32 layer: the UTF-16 edge, names the narrow functions see in
// Shift-JIS, the registry, the drive-type mapping, the password history's
// protection, 64-bit seeks and the command-line text.
#include "Application/TextCodec.h"
#include "archive/Error.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/win32/Drives.h"
#include "platform/win32/Entry.h"
#include "platform/win32/Wide.h"
#include "support/Scratch.h"
#include "ui/PasswordHistory.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

namespace Lk::Platform::Win32 {
namespace {

using TestSupport::ScratchDir;

std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }
std::string core(const char8_t* text) { return utf8ToCore(utf8(text)); }

TEST(Win32Wide, CoreTextReachesUtf16AndComesBackByteForByte)
{
    struct Case {
        std::string core;
        std::wstring wide; // empty: only the round trip is checked
    } cases[] = {
        {"\x95\x5C.txt", L"表.txt"},          // 表: trail byte 0x5C
        {"\x83\x5C\x83\x74\x83\x67", L"ソフト"}, // ソ
        {"\x94\x5C\x97\xCD\\a", L"能力\\a"},    // 能, then a real separator
        {core(u8"café"), L"café"},
        {core(u8"한국어"), L"한국어"},
        {core(u8"🎉"), L"🎉"},
        {"a\xFD\xA1z", L"a\xF781z"},      // an escaped byte of invalid UTF-8: the same byte outside
    };
    for (const Case& c : cases) {
        std::wstring wide = toWide(c.core);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(fromWide(wide), c.core);
    }
    // What the core reads as one name stays one name on Windows, where '/'
    // separates too: a core '/', the escaped foreign '\', and double-byte
    // codes CP932 does not assign, whose second byte may be 0x5C or '/'.
    struct Name {
        std::string core;
        std::wstring wide;
    } names[] = {
        {"a/b", L"a\xFF0F" "b"},
        {"a\xFF\xA0" "b", L"a\xFF3C" "b"},
        {"\x85\x5C..\x85\x5C..", L"\xF785\xF75C..\xF785\xF75C.."},
        {"\x81/x", L"\xF781\xF72F" "x"},
        {"\x81", L"\xF781"}, // a lone lead byte at the end
    };
    for (const Name& n : names) {
        EXPECT_EQ(toWide(n.core), n.wide) << n.core;
        EXPECT_EQ(toWide(fromWide(n.wide)), n.wide) << n.core; // the same name each time it is seen again
    }
    EXPECT_EQ(toWideText("a/b\\c"), L"a/b\\c");
    // A lone surrogate from the system survives the other way.
    std::wstring lone = L"a\xD800z";
    EXPECT_EQ(toWide(fromWide(lone)), lone);
}

// Files made through the wide functions carry the Shift-JIS names that the
// narrow (A) functions of a Japanese system see, 0x5C trail bytes included.
TEST(Win32FileSystem, NamesWithTrailBackslashesAreTheNamesTheNarrowFunctionsSee)
{
    ScratchDir dir;
    const std::string names[] = {"\x95\x5C.txt", "\x83\x5C\x83\x74\x83\x67", "\x94\x5C\x97\xCD", core(u8"café🎉")};
    for (const std::string& name : names) {
        ASSERT_TRUE(TestSupport::writeCoreFile(dir / name + "\\x", name)) << name;
        EXPECT_EQ(TestSupport::readCoreFile(dir / name + "\\x"), name);
    }
    auto search = findFiles(dir / "*");
    ASSERT_TRUE(search);
    std::vector<std::string> found;
    FindData data;
    while (search->next(data)) {
        found.push_back(data.name);
        EXPECT_TRUE(data.attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    EXPECT_EQ(found.size(), 4u);
    for (const std::string& name : names)
        EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << name;
    if (GetACP() != 932)
        GTEST_SKIP() << "the narrow names are Shift-JIS only with the system code page 932";
    for (int i = 0; i < 3; ++i) {
        std::string narrow = dir.core() + "\\" + names[i] + "\\x";
        EXPECT_NE(GetFileAttributesA(narrow.c_str()), INVALID_FILE_ATTRIBUTES) << names[i];
    }
}

TEST(Win32FileSystem, SeeksAndSizesAreSixtyFourBitClean)
{
    ScratchDir dir;
    std::string path = dir / "big.bin";
    std::FILE* file = openFileForWriting(path);
    ASSERT_NE(file, nullptr);
    constexpr uint64_t kBeyond = (uint64_t{1} << 32) + 5; // past what a 32-bit long holds
    ASSERT_TRUE(seekFile(file, kBeyond));
    ASSERT_EQ(std::fputc('x', file), 'x');
    ASSERT_EQ(std::fclose(file), 0);
    uint64_t size = 0;
    ASSERT_EQ(queryFileSize(path, size), Query::Ok);
    EXPECT_EQ(size, kBeyond + 1);
    EXPECT_THROW(mapFile(path), Lk::Exception::RuntimeError); // refused whole, not read through its low half
}

class Win32Registry : public ::testing::Test {
protected:
    const std::string m_key = "Software\\Larkspire\\quib-test-" + std::to_string(GetCurrentProcessId());
    void TearDown() override
    {
        RegDeleteKeyW(HKEY_CURRENT_USER, toWide(m_key + "\\\x95\x5C\x8E\xA6").c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, toWide(m_key).c_str());
    }
};

TEST_F(Win32Registry, ValuesRoundTripAndAreWhatTheSystemHolds)
{
    RegHandle key = 0;
    ASSERT_EQ(regOpenKey(kCurrentUser, m_key, true, key), RegError::Success);
    const std::string name = "\x95\x5C\x8E\xA6"; // 表示
    const std::string text = "C:\\\x83\x5C\x83\x74\x83\x67\\" + core(u8"café");
    const std::string dword("\x78\x56\x34\x12", 4);
    const std::string binary("\x00\xFF\x5C", 3);
    EXPECT_EQ(regSetValue(key, name, RegType::String, text), RegError::Success);
    EXPECT_EQ(regSetValue(key, "D", RegType::Dword, dword), RegError::Success);
    EXPECT_EQ(regSetValue(key, "B", RegType::Binary, binary), RegError::Success);
    RegHandle sub = 0;
    ASSERT_EQ(regOpenKey(key, name, true, sub), RegError::Success);
    regCloseKey(sub);

    uint32_t type = 0;
    std::string data;
    EXPECT_EQ(regQueryValue(key, name, type, data), RegError::Success);
    EXPECT_EQ(type, RegType::String);
    EXPECT_EQ(data, text);
    EXPECT_EQ(regQueryValue(key, "D", type, data), RegError::Success);
    EXPECT_EQ(type, RegType::Dword);
    EXPECT_EQ(data, dword);
    EXPECT_EQ(regQueryValue(key, "B", type, data), RegError::Success);
    EXPECT_EQ(data, binary);
    EXPECT_EQ(regEnumKey(key, 0, data), RegError::Success);
    EXPECT_EQ(data, name);
    EXPECT_EQ(regEnumKey(key, 1, data), RegError::NoMoreItems);
    EXPECT_EQ(regQueryValue(key, "missing", type, data), RegError::NotFound);
    regCloseKey(key);

    // The root constant is the system's HKEY_CURRENT_USER (sign-extended on x64),
    // and the string is stored as UTF-16.
    HKEY direct = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, toWide(m_key).c_str(), 0, KEY_READ, &direct), ERROR_SUCCESS);
    wchar_t stored[128] = {};
    DWORD size = sizeof stored, storedType = 0;
    EXPECT_EQ(RegQueryValueExW(direct, L"表示", nullptr, &storedType, reinterpret_cast<BYTE*>(stored), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(storedType, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(stored), L"C:\\ソフト\\caf\u00E9");
    RegCloseKey(direct);

    ASSERT_EQ(regOpenKey(kCurrentUser, m_key, false, key), RegError::Success);
    EXPECT_EQ(regDeleteValue(key, "D"), RegError::Success);
    EXPECT_EQ(regQueryValue(key, "D", type, data), RegError::NotFound);
    EXPECT_EQ(regDeleteKey(key, name), RegError::Success);
    regCloseKey(key);
}

std::wstring g_askedRoot;
unsigned g_answer = 0;
unsigned fakeDriveType(const wchar_t* root)
{
    g_askedRoot = root != nullptr ? root : L"(current)";
    return g_answer;
}

TEST(Win32Drives, TheSystemsAnswerForTheRootOfThePath)
{
    struct Case {
        const char* path;
        const wchar_t* root;
        unsigned answer;
        DriveType expected;
    } cases[] = {
        {"C:\\dir\\a.lzh", L"C:\\", DRIVE_FIXED, DriveType::Fixed},
        {"d:a.lzh", L"d:\\", DRIVE_CDROM, DriveType::CdRom},
        {"A:\\a.lzh", L"A:\\", DRIVE_REMOVABLE, DriveType::Removable},
        {"\\\\server\\share\\dir\\a.lzh", L"\\\\server\\share\\", DRIVE_REMOTE, DriveType::Remote},
        {"\\\\server\\share", L"\\\\server\\share\\", DRIVE_REMOTE, DriveType::Remote},
        {"R:\\a.lzh", L"R:\\", DRIVE_RAMDISK, DriveType::Fixed},
        {"\\\x95\x5C\\a.lzh", L"(current)", DRIVE_NO_ROOT_DIR, DriveType::Unknown},
        {"a.lzh", L"(current)", DRIVE_UNKNOWN, DriveType::Unknown},
    };
    DriveTypeQuery previous = setDriveTypeQuery(fakeDriveType);
    for (const Case& c : cases) {
        g_answer = c.answer;
        EXPECT_EQ(driveType(c.path), c.expected) << c.path;
        EXPECT_EQ(g_askedRoot, c.root) << c.path;
    }
    setDriveTypeQuery(previous);
    EXPECT_EQ(driveType("C:\\"), DriveType::Fixed); // the system again
}

TEST(Win32PasswordHistory, IsStoredProtectedAndAPlainFileIsStillRead)
{
    std::string plain = Ui::serializePasswordHistory({"secret", "\x95\x5C"});
    std::string stored;
    ASSERT_TRUE(protectForUser(plain, stored));
    EXPECT_EQ(stored.compare(0, sizeof kProtectedSignature - 1, kProtectedSignature, sizeof kProtectedSignature - 1), 0);
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    std::string back;
    ASSERT_TRUE(unprotectForUser(stored, back));
    EXPECT_EQ(back, plain);
    EXPECT_FALSE(unprotectForUser(plain, back)); // the old form is not taken for a protected one
    std::string damaged = stored;
    damaged.back() ^= 1;
    EXPECT_FALSE(unprotectForUser(damaged, back));
}

TEST(Win32Time, TheLogTimeIsInTheUsersFormatsWithTwentyFourHours)
{
    std::string text;
    ASSERT_TRUE(formatDateTime({2026, 12, 18, 14, 5, 9}, text));
    if (PRIMARYLANGID(GetUserDefaultLangID()) == LANG_JAPANESE) { // 2026年12月18日, perhaps a weekday after it
        EXPECT_EQ(text.rfind("2026\x94\x4E" "12\x8C\x8E" "18\x93\xFA", 0), 0u) << text;
    }
    EXPECT_NE(text.find("2026"), std::string::npos) << text;
    EXPECT_NE(text.find("14:05:09"), std::string::npos) << text; // not 2:05:09 PM
}

TEST(Win32Entry, TheCommandLineTextFollowsTheProgramName)
{
    struct Case {
        const wchar_t* line;
        std::string text;
    } cases[] = {
        {L"\"C:\\Program Files\\quib\\quib.exe\" -i- \"C:\\a b\\表.lzh\"", "-i- \"C:\\a b\\\x95\x5C.lzh\""},
        {L"quib.exe  \t-bt C:\\tmp\\list.txt", "-bt C:\\tmp\\list.txt"},
        {L"C:\\quib\\quib.exe", ""},
        {L"\"quib.exe\"", ""},
        {L"\"C:\\q\\quib.exe\"x.lzh", "x.lzh"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commandLineText(c.line), c.text);
}

} // namespace
} // namespace Lk::Platform::Win32
