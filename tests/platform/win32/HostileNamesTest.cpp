// Member names that try to leave the destination on Windows: drive letters,
// drive-relative names, UNC paths, rooted names, '..' in every form, '/'
// (a separator to Windows, never to the archive's reader) and double-byte
// codes whose second byte is 0x5C. quib.exe must write every member below
// the destination and nothing anywhere else.
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/win32/Wide.h"
#include "support/Archives.h"
#include "support/Scratch.h"
#include "support/Settings.h"
#include "support/System.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace Lk::Platform::Win32 {
namespace {

// A ZIP archive of stored members, names as raw bytes, each holding "hostile".
std::string storedZip(const std::vector<std::string>& names)
{
    std::vector<TestSupport::ArchiveMember> members;
    for (const std::string& name : names)
        members.push_back({name, "hostile", 0644, 1000000000, false, false});
    return TestSupport::storedZip(members);
}

// Every file below a directory, as paths relative to it.
void listFiles(const std::string& directory, const std::string& prefix, std::vector<std::string>& out)
{
    auto search = findFiles(directory + "\\*");
    FindData found;
    while (search && search->next(found)) {
        if (found.attributes & Attr::Directory)
            listFiles(directory + "\\" + found.name, prefix + found.name + "\\", out);
        else
            out.push_back(prefix + found.name);
    }
}

TEST(Win32HostileNames, EveryMemberLandsBelowTheDestination)
{
    TestSupport::importRegistryText("[HKEY_CURRENT_USER\\Software\\Larkspire\\quib]\n"
                                    "\"FirstRun\"=dword:00000000\n\"Version\"=dword:01040000\n"
                                    "\"AutoOpen\"=dword:00000000\n\"AutoCreate\"=dword:00000000\n");
    TestSupport::ScratchDir home;
    const std::string tag = "quib-hostile-" + std::to_string(GetCurrentProcessId());
    const std::string temp = temporaryDirectory();
    const std::vector<std::string> names = {
        "C:\\" + tag + "-1.txt",
        "\\\\server\\share\\" + tag + "-2.txt",
        "..\\" + tag + "-3.txt",
        "a\\..\\..\\" + tag + "-4.txt",
        "C:" + tag + "-5.txt",
        "/" + tag + "-6.txt",
        "../../" + tag + "-7.txt",
        "\\" + tag + "-8.txt",
        temp + tag + "-9.txt",
        "\x85\x5C..\x85\x5C..\x85\x5C" + tag + "-10.txt",
        "a\\...\\..\\" + tag + "-11.txt",
        "\\\\?\\C:\\" + tag + "-12.txt",
    };
    ASSERT_TRUE(TestSupport::writeCoreFile(home / "hostile.zip", storedZip(names)));
    ASSERT_TRUE(createDirectory(home / "out"));
    TestSupport::ProgramOutput run = TestSupport::runProgram(
        TestSupport::buildTreePath(QUIB_BINARY), {"-i-", "-sd", home / "out", home / "hostile.zip"}, home.core());
    EXPECT_EQ(run.status, 0) << run.output;

    std::vector<std::string> outside, inside;
    listFiles(home.core(), "", outside);
    listFiles(home / "out", "", inside);
    for (const std::string& file : outside)
        EXPECT_TRUE(file == "hostile.zip" || file.rfind("out\\", 0) == 0) << file;
    // Each member is written below the destination or reported as not written.
    const std::string notOpened = reinterpret_cast<const char*>(u8"ファイルが開けません");
    size_t reported = 0;
    for (size_t at = run.output.find(notOpened); at != std::string::npos; at = run.output.find(notOpened, at + 1))
        ++reported;
    EXPECT_EQ(inside.size() + reported, names.size()) << run.output;
    // Nothing at the places the names point to.
    for (const std::string& place : {"C:\\" + tag + "-1.txt", "C:\\" + tag + "-12.txt", temp + tag + "-9.txt",
                                     currentDrive() + "\\" + tag + "-8.txt", temp + tag + "-3.txt"}) {
        uint32_t attributes = 0;
        EXPECT_EQ(queryAttributes(place, attributes), Query::NotFound) << place;
    }
    TestSupport::clearProgramSettings();
}

// Names that Windows reads as another drive, a drive-relative path, a
// server, a parent, an alternate data stream or a device: each member lands at its
// repaired name below the destination, with its own bytes, and nothing
// else is written.
TEST(Win32HostileNames, DriveStreamAndServerNamesAreRepairedBelowTheDestination)
{
    const struct {
        std::string name, landsAt;
    } cases[] = {
        {"C:name", "C\\name"},
        {"C:..\\..\\up", "C\\up"},
        {"C:\\abs", "C\\abs"},
        {"D:/slash", "D\\slash"}, // '/' is the separator of both formats
        {"1:y", "1_y"},
        {"name:stream", "name_stream"},
        {"x\\C:y", "x\\C_y"},
        {"x\\name::$DATA", "x\\name__$DATA"},
        {"\\\\server\\share\\f", "server\\share\\f"},
        {"..\\..\\dd", "dd"},
        {"a\\..\\..\\..\\e", "e"},
        {"a/../../b", "b"},
        {"\x95\x5C..\x95\x5C.txt", "\x95\x5C..\x95\x5C.txt"}, // 表..表.txt: a 0x5C trail byte is no separator
        {"CON", "_CON"}, // names of devices are files here, never the device
        {"dev\\nul.txt", "dev\\_nul.txt"},
        {"COM1.tar", "_COM1.tar"},
    };
    std::vector<TestSupport::ArchiveMember> members;
    for (const auto& c : cases)
        members.push_back({c.name, "bytes of " + c.name, 0644, 1000000000, false, false});
    TestSupport::importRegistryText("[HKEY_CURRENT_USER\\Software\\Larkspire\\quib]\n"
                                    "\"FirstRun\"=dword:00000000\n\"Version\"=dword:01040000\n"
                                    "\"AutoOpen\"=dword:00000000\n\"AutoCreate\"=dword:00000000\n");
    for (const char* format : {"zip", "lzh"}) {
        SCOPED_TRACE(format);
        TestSupport::ScratchDir home;
        const std::string archive = home / (std::string("names.") + format);
        ASSERT_TRUE(TestSupport::writeCoreFile(
            archive, format[0] == 'z' ? TestSupport::storedZip(members) : TestSupport::storedLzh(members)));
        ASSERT_TRUE(createDirectory(home / "out"));
        TestSupport::ProgramOutput run = TestSupport::runProgram(TestSupport::buildTreePath(QUIB_BINARY),
                                                                 {"-i-", "-sd", home / "out", archive}, home.core());
        for (const auto& c : cases)
            EXPECT_EQ(TestSupport::readCoreFile(home / ("out\\" + c.landsAt)), "bytes of " + c.name)
                << c.name << "\n" << run.output;
        std::vector<std::string> written, everything;
        listFiles(home / "out", "", written);
        EXPECT_EQ(written.size(), std::size(cases));
        listFiles(home.core(), "", everything);
        EXPECT_EQ(everything.size(), written.size() + 1);
    }
    TestSupport::clearProgramSettings();
}

} // namespace
} // namespace Lk::Platform::Win32
