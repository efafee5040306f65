// The shell integration against the prefix's real registry and file system:
// shortcuts read back through the shell's link object, associations made and
// given back, and the shell extensions registered through their entry points.
#include "WineSupport.h"

#include "platform/win32/ShellIntegration.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>

#include <vector>

namespace Lk::Test {
namespace {

using Platform::Win32::ShellPlaces;
using Platform::Win32::WindowsShellOperations;
using Ui::Shortcut;

// Per-user key that holds the class an association displaced, one value per extension, named like
// the extension itself: after .ZIP is taken from OtherZip, the value .ZIP here reads OtherZip.
constexpr const wchar_t* kOptions = L"Software\\Larkspire\\quib";

// Kept outside the fixture because the notice callback is a plain function that receives only the
// text. SetUp empties it, so a case sees just its own notices.
std::vector<std::wstring> g_notices;
void recordNotice(const wchar_t* text) { g_notices.push_back(text); }

class ShellIntegration : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        g_notices.clear();
        // The names are appended without a separator, so the scratch path has to end in a
        // backslash. These folders must exist before the program file and the links can be written
        // into them.
        CreateDirectoryW((m_dir.path() + L"Desktop").c_str(), nullptr);
        CreateDirectoryW((m_dir.path() + L"SendTo").c_str(), nullptr);
        CreateDirectoryW((m_dir.path() + L"program").c_str(), nullptr);
        m_places.program = m_dir.path() + L"program\\quib.exe";
        writeFile(m_places.program, "MZ");
        m_places.desktopLink = m_dir.path() + L"Desktop\\quib.lnk";
        m_places.sendToLink = m_dir.path() + L"SendTo\\quib.lnk";
    }
    void TearDown() override { CoUninitialize(); }

    // Works from m_places, so a case that needs a different place changes it before calling this.
    WindowsShellOperations operations() { return WindowsShellOperations(m_places, recordNotice); }

    ScratchDirectory m_dir;
    ShellPlaces m_places;
};

struct LinkInfo {
    std::string path, directory, icon;
    // Starts at -1 so that a link that could not be loaded does not pass for one with the expected
    // icon index 0.
    int iconIndex = -1;
};

// Reads a link file back through the shell's own COM object, which needs the COM initialisation
// done in SetUp. The ANSI interface is used, so callers convert the expected paths with cp932
// before comparing. On failure the strings stay empty, and the comparisons in the caller then
// fail.
LinkInfo readLink(const std::wstring& file)
{
    LinkInfo info;
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))))
        return info;
    IPersistFile* persist = nullptr;
    // Loading a file belongs to IPersistFile, a second interface of the same object. It holds its
    // own reference, so both pointers are released.
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
            char text[MAX_PATH] = {};
            link->GetPath(text, MAX_PATH, nullptr, 0);
            info.path = text;
            link->GetWorkingDirectory(text, MAX_PATH);
            info.directory = text;
            link->GetIconLocation(text, MAX_PATH, &info.iconIndex);
            info.icon = text;
        }
        persist->Release();
    }
    link->Release();
    return info;
}

TEST_F(ShellIntegration, ShortcutsPointAtTheProgram)
{
    auto shell = operations();
    for (Shortcut which : {Shortcut::Desktop, Shortcut::SendTo}) {
        const std::wstring& link = which == Shortcut::Desktop ? m_places.desktopLink : m_places.sendToLink;
        EXPECT_FALSE(shell.shortcutExists(which));
        ASSERT_TRUE(shell.setShortcut(true, which));
        EXPECT_TRUE(shell.shortcutExists(which));
        LinkInfo info = readLink(link);
        EXPECT_EQ(info.path, cp932(m_places.program));
        EXPECT_EQ(info.directory, cp932(m_dir.path() + L"program\\"));
        EXPECT_EQ(info.icon, cp932(m_places.program));
        EXPECT_EQ(info.iconIndex, 0);
        ASSERT_TRUE(shell.setShortcut(false, which));
        EXPECT_FALSE(shell.shortcutExists(which));
        EXPECT_TRUE(shell.setShortcut(false, which)); // nothing to do
    }
}

TEST_F(ShellIntegration, AnExistingShortcutIsLeftAlone)
{
    auto shell = operations();
    // Content that is no valid link shows whether the file was touched: setShortcut reports
    // success because something already exists there, and the text must come back unchanged.
    writeFile(m_places.desktopLink, "not a link");
    EXPECT_TRUE(shell.setShortcut(true, Shortcut::Desktop));
    EXPECT_EQ(readFile(m_places.desktopLink), "not a link");
    // A directory of that name is no shortcut: none can be made there, and
    // turning the shortcut off leaves the directory alone.
    CreateDirectoryW(m_places.sendToLink.c_str(), nullptr);
    EXPECT_FALSE(shell.shortcutExists(Shortcut::SendTo));
    EXPECT_FALSE(shell.setShortcut(true, Shortcut::SendTo));
    EXPECT_TRUE(shell.setShortcut(false, Shortcut::SendTo));
    EXPECT_NE(GetFileAttributesW(m_places.sendToLink.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ShellIntegration, ShortcutWithoutItsFolderFails)
{
    // An empty link path stands for a folder that could not be found. Creating the shortcut must
    // then fail, and the existence check must answer false.
    m_places.sendToLink.clear();
    auto shell = operations();
    EXPECT_FALSE(shell.setShortcut(true, Shortcut::SendTo));
    EXPECT_FALSE(shell.shortcutExists(Shortcut::SendTo));
}

TEST_F(ShellIntegration, TheCurrentPlacesAreTheUsersFolders)
{
    // Unlike the other shortcut cases, this one looks at the user's real folders, so it only
    // compares paths and creates nothing.
    ShellPlaces places = Platform::Win32::currentShellPlaces();
    wchar_t desktop[MAX_PATH], sendTo[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop), S_OK);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_SENDTO, nullptr, 0, sendTo), S_OK);
    EXPECT_EQ(places.desktopLink, std::wstring(desktop) + L"\\quib.lnk");
    EXPECT_EQ(places.sendToLink, std::wstring(sendTo) + L"\\quib.lnk");
    // The program is the running executable, which here is the test binary.
    EXPECT_NE(places.program.find(L"shellext_win32_tests"), std::wstring::npos);
}

// Association cases run on the real classes of the prefix; they clean up
// the extension keys they touch.
class Associations : public ShellIntegration {
protected:
    void SetUp() override
    {
        ShellIntegration::SetUp();
        // Both the class keys and the saved values are cleared, since a leftover of either would
        // change what associating or restoring does.
        for (const wchar_t* extension : {L".ZIP", L".HQX", L".GZ", L".TGZ"}) {
            deleteKeyTree(HKEY_CLASSES_ROOT, extension);
            deleteValue(HKEY_CURRENT_USER, kOptions, extension);
        }
    }
    void TearDown() override
    {
        for (const wchar_t* extension : {L".ZIP", L".HQX", L".GZ", L".TGZ"}) {
            deleteKeyTree(HKEY_CLASSES_ROOT, extension);
            deleteValue(HKEY_CURRENT_USER, kOptions, extension);
        }
        ShellIntegration::TearDown();
    }
};

TEST_F(Associations, PreviousClassIsSavedAndGivenBack)
{
    auto shell = operations();
    // A null value name means the key's default value, which for an extension key names its class.
    setString(HKEY_CLASSES_ROOT, L".ZIP", nullptr, L"OtherZip");
    ASSERT_TRUE(shell.associateGroup(1));
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, L".ZIP", nullptr), L"QuibDecompressor");
    EXPECT_EQ(stringValue(HKEY_CURRENT_USER, kOptions, L".ZIP"), L"OtherZip");
    ASSERT_TRUE(shell.restoreGroup(1));
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, L".ZIP", nullptr), L"OtherZip");
    // The saved value is emptied once it has been given back.
    EXPECT_EQ(stringValue(HKEY_CURRENT_USER, kOptions, L".ZIP"), L"");
}

TEST_F(Associations, AKeyMadeForTheAssociationIsDeletedAgain)
{
    auto shell = operations();
    ASSERT_TRUE(shell.associateGroup(5)); // .GZ and .TGZ
    for (const wchar_t* extension : {L".GZ", L".TGZ"}) {
        EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, extension, nullptr), L"QuibDecompressor");
        // With no earlier class to save, an empty string is stored. The restore takes this as the
        // sign that the extension had no class before, and removes the key instead of writing a
        // class back.
        EXPECT_EQ(stringValue(HKEY_CURRENT_USER, kOptions, extension), L"");
    }
    ASSERT_TRUE(shell.restoreGroup(5));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, L".GZ"));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, L".TGZ"));
}

TEST_F(Associations, SubkeysOfOtherProgramsSurviveTheRestore)
{
    auto shell = operations();
    ASSERT_TRUE(shell.associateGroup(11));
    // The subkey is added after the association, as another program might do. The key was made by
    // the association, but deleting it whole would now take this entry along.
    setString(HKEY_CLASSES_ROOT, L".HQX\\OpenWithProgids", L"Other.hqx", L"");
    ASSERT_TRUE(shell.restoreGroup(11));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, L".HQX\\OpenWithProgids"));
    // Only the default value is removed, so the key remains without a class.
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, L".HQX", nullptr), L"(missing)");
}

TEST_F(Associations, RestoreWithoutSavedValueFails)
{
    auto shell = operations();
    // The class is set by hand, so no saved value exists. That differs from an empty saved value:
    // the restore fails and leaves the class as it is.
    setString(HKEY_CLASSES_ROOT, L".ZIP", nullptr, L"QuibDecompressor");
    EXPECT_FALSE(shell.restoreGroup(1));
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, L".ZIP", nullptr), L"QuibDecompressor");
    // Group 11 is accepted above; 12 and -1 lie outside the range and are refused.
    EXPECT_FALSE(shell.associateGroup(12));
    EXPECT_FALSE(shell.restoreGroup(-1));
}

TEST_F(ShellIntegration, HandlersRegisterThroughTheDllsBesideTheProgram)
{
    const wchar_t* clsidKey = L"CLSID\\{5F98DE55-D1FE-4711-AF27-E9F070D1F373}";
    std::wstring dll = m_dir.path() + L"program\\quib_ctx.dll";
    ASSERT_TRUE(copyFile(QUIB_CTX_DLL, dll));
    auto shell = operations();
    ASSERT_TRUE(shell.registerShellHandler(true, Ui::ShellHandler::ContextMenu));
    // The registered server path is that of the copy in the scratch folder, which shows that the
    // library beside m_places.program was the one loaded.
    EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, std::wstring(clsidKey) + L"\\InprocServer32", nullptr), dll);
    ASSERT_TRUE(shell.registerShellHandler(false, Ui::ShellHandler::ContextMenu));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_TRUE(g_notices.empty());
}

TEST_F(ShellIntegration, MissingDllOrEntryPointIsNoticed)
{
    auto shell = operations();
    EXPECT_FALSE(shell.registerShellHandler(true, Ui::ShellHandler::DragDrop));
    // Comparing the whole list also checks that exactly one notice was given.
    EXPECT_EQ(g_notices, (std::vector<std::wstring>{L"ロードできてないよ"}));
    ASSERT_TRUE(copyFile(QUIB_NOENTRY_DLL, m_dir.path() + L"program\\quib_dnd.dll"));
    g_notices.clear();
    // The library now loads but lacks the entry point, which gives a different notice. Passing
    // false covers the unregistering direction as well.
    EXPECT_FALSE(shell.registerShellHandler(false, Ui::ShellHandler::DragDrop));
    EXPECT_EQ(g_notices, (std::vector<std::wstring>{L"GetProc できてないよ"}));
    // Unloaded again: the file can be replaced.
    EXPECT_TRUE(DeleteFileW((m_dir.path() + L"program\\quib_dnd.dll").c_str()));
}

} // namespace
} // namespace Lk::Test
