// The settings store: the REGEDIT4 file, round trips, the version rules,
// damaged files, run values, deleting, and RegistryKey::deleteTree.
#include "Application/Settings.h"

#include "Application/RegistryKey.h"
#include "driver/TestSupport.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <random>

using namespace Lk;
namespace tk = Lk::TestKit;

namespace {

TEST(Settings, NoFileGivesEveryDefaultAndTheWizard)
{
    tk::IsolatedSettings isolated;
    EXPECT_TRUE(loadSettings());
    Settings& s = settings();
    EXPECT_EQ(s.FirstRun, 1u);
    EXPECT_EQ(s.Associations, 0xFFFu);
    EXPECT_EQ(s.PasswordModeDefault, 1u);
    EXPECT_TRUE(s.temporaryMode);
    EXPECT_TRUE(s.fileClassMissing);
    EXPECT_FALSE(s.Temporary.empty());
    EXPECT_EQ(isolated.storeText(), ""); // loading writes nothing
}

TEST(Settings, RoundTripOfEveryValueWithEscapesAndJapanese)
{
    tk::IsolatedSettings isolated;
    loadSettings();
    Settings& s = settings();
    s.temporaryMode = false;
#ifdef _WIN32
    s.Path = "C:\\u\\解凍先 \"quoted\"";
    const std::string pathLine = tk::utf8(u8"\"Path\"=\"C:\\\\u\\\\解凍先 \\\"quoted\\\"\"");
#else
    s.Path = "\\home\\u\\解凍先 \"quoted\"";
    const std::string pathLine = tk::utf8(u8"\"Path\"=\"/home/u/解凍先 \\\"quoted\\\"\"");
#endif
    s.LogFileName = "\\tmp\\表\\log.txt"; // 表 ends in 0x5C
    s.Associations = 0x80000123;
    s.RecurArchive = 0;
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(s.FirstRun, 0u);
    std::string text = isolated.storeText();
#ifndef _WIN32
    EXPECT_EQ(text.rfind("REGEDIT4\r\n", 0), 0u); // the file as regedit writes it
#endif
    EXPECT_NE(text.find(pathLine), std::string::npos) << text;
    EXPECT_NE(text.find("\"Associations\"=dword:80000123"), std::string::npos);
    EXPECT_NE(text.find("\"Location\"="), std::string::npos);
    EXPECT_EQ(text.find("\"ProgressTop\""), std::string::npos); // not written by a full save
    Settings saved = s;
    Platform::registryReload();
    ASSERT_TRUE(loadSettings());
    EXPECT_EQ(settings().Path, saved.Path);
    EXPECT_EQ(settings().LogFileName, saved.LogFileName);
    EXPECT_EQ(settings().Associations, saved.Associations);
    EXPECT_EQ(settings().RecurArchive, 0u);
    EXPECT_EQ(settings().FirstRun, 0u);
}

TEST(Settings, VersionRules)
{
    // An older version may lack values: no failure, defaults stay.
    {
        tk::IsolatedSettings isolated("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Larkspire\\quib]\n"
                                      "\"Version\"=dword:01040000\n\"FirstRun\"=dword:0\n");
        EXPECT_TRUE(loadSettings());
        EXPECT_EQ(settings().TimeStamp, 1u);
        EXPECT_EQ(settings().FirstRun, 0u);
        EXPECT_FALSE(settings().progressPositionValid);
    }
    // The current version with values missing (a file written by hand) is
    // no failure either: the missing ones take their defaults.
    {
        tk::IsolatedSettings isolated("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Larkspire\\quib]\n"
                                      "\"Version\"=dword:01050200\n\"ProgressTop\"=dword:7\n\"ProgressLeft\"=dword:9\n");
        EXPECT_TRUE(loadSettings());
        EXPECT_EQ(settings().FirstRun, 0u);
        EXPECT_EQ(settings().TimeStamp, 1u);
        EXPECT_TRUE(settings().progressPositionValid);
        EXPECT_EQ(settings().ProgressLeft, 9u);
    }
    // A store saved by the settings window and never by a run has no window position: no failure.
    {
        tk::IsolatedSettings isolated;
        loadSettings();
        settings().temporaryMode = false;
        ASSERT_TRUE(saveSettings());
        Platform::registryReload();
        EXPECT_TRUE(loadSettings());
        EXPECT_FALSE(settings().progressPositionValid);
    }
}

// The store of the POSIX layer is a file that users and tools can damage;
// the registry of Windows cannot be damaged this way.
#ifndef _WIN32
TEST(Settings, DamagedFileWarnsKeepsWhatCouldBeReadAndTheFileBeside)
{
    std::string damaged = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Larkspire\\quib]\n"
                          "\"Version\"=dword:01040000\n\"FirstRun\"=dword:00000000\n\"AutoOpen\"=dword:xyz\n"
                          "garbage line\n\"Path\"=\"/data\"\n";
    tk::IsolatedSettings isolated(damaged);
    EXPECT_FALSE(loadSettings());
    EXPECT_EQ(settings().FirstRun, 0u);
    EXPECT_EQ(settings().Path, "\\data");
    EXPECT_EQ(settings().AutoOpen, 1u);
    EXPECT_EQ(tk::readFile(isolated.file().string() + ".damaged"), damaged);
    // A save replaces the file; the damaged copy stays.
    settings().temporaryMode = false;
    ASSERT_TRUE(saveSettings());
    EXPECT_TRUE(tk::fs::exists(isolated.file().string() + ".damaged"));
    Platform::registryReload();
    EXPECT_TRUE(loadSettings());
}

TEST(Settings, NotAStoreAtAll)
{
    tk::IsolatedSettings isolated(std::string("\x00\x01\x02 binary", 10));
    EXPECT_FALSE(loadSettings());
    EXPECT_EQ(settings().FirstRun, 0u); // a damaged store is no first run: the run goes on
}
#endif

TEST(Settings, RunValuesAreTheOnlyOnesARunWrites)
{
    tk::IsolatedSettings isolated(tk::settingsFile({"\"AutoCreate\"=dword:00000001"}));
    loadSettings();
    Settings& s = settings();
    s.AutoCreate = 0;       // as a switch would
    s.ShowPassword = 1;     // as the password dialog would
    s.password = "hunter2";
    ASSERT_TRUE(saveSettings()); // temporary mode: nothing happens
    ASSERT_TRUE(saveRunValues());
    std::string text = isolated.storeText();
    EXPECT_NE(text.find("\"AutoCreate\"=dword:00000001"), std::string::npos);
    EXPECT_NE(text.find("\"ShowPassword\"=dword:00000001"), std::string::npos);
    EXPECT_NE(text.find("\"ProgressLeft\"=dword:00000000"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST(Settings, LocationOnlyOnTheFirstSaveAndNoFileClassWhenItWasMissing)
{
    tk::IsolatedSettings isolated;
    loadSettings();
    settings().temporaryMode = false;
    ASSERT_TRUE(saveSettings());
    std::string first = isolated.storeText();
    EXPECT_NE(first.find("\"Location\""), std::string::npos);
    EXPECT_EQ(first.find("QuibDecompressor"), std::string::npos); // missing at load: never created
    // Once the class key exists, saves rewrite it.
    {
        RegistryKey key;
        ASSERT_EQ(key.create(Platform::kClassesRoot, "QuibDecompressor"), 0);
    }
    Platform::registryReload();
    loadSettings();
    EXPECT_FALSE(settings().fileClassMissing);
    settings().temporaryMode = false;
    ASSERT_TRUE(saveSettings());
    std::string second = isolated.storeText();
    EXPECT_NE(second.find("[HKEY_CLASSES_ROOT\\QuibDecompressor\\shell\\open\\command]"), std::string::npos);
    EXPECT_NE(second.find(tk::utf8(u8"@=\"アーカイブ\"")), std::string::npos);
    EXPECT_NE(second.find(" \\\"%1\\\"\""), std::string::npos) << second;
}

TEST(Settings, DeleteLeavesTheMakerKeyWhileItHoldsAnotherProgram)
{
    tk::IsolatedSettings isolated(tk::settingsFile({}) + "\n[HKEY_CURRENT_USER\\Software\\Larkspire\\other]\n"
                                                        "\"X\"=dword:1\n\n[HKEY_CLASSES_ROOT\\QuibDecompressor\\DefaultIcon]\n@=\"q,1\"\n");
    loadSettings();
    deleteSettings();
    std::string text = isolated.storeText();
    EXPECT_EQ(text.find("Larkspire\\quib"), std::string::npos) << text;
    EXPECT_EQ(text.find("QuibDecompressor"), std::string::npos);
    EXPECT_NE(text.find("Larkspire\\other"), std::string::npos);
    EXPECT_EQ(settings().FirstRun, 1u);
    RegistryKey other;
    ASSERT_EQ(other.open(Platform::kCurrentUser, "Software\\Larkspire\\other"), 0);
    other.close();
    RegistryKey software;
    ASSERT_EQ(software.open(Platform::kCurrentUser, "Software"), 0);
    ASSERT_EQ(software.deleteTree("Larkspire"), 0);
    software.close();
    EXPECT_EQ(isolated.storeText().find("Larkspire"), std::string::npos);
}

} // namespace

namespace {

// A run that ends after another process saved the settings writes only its own values.
TEST(Settings, LateRunDoesNotUndoAnotherSave)
{
    tk::IsolatedSettings isolated(tk::settingsFile({"\"AutoOpen\"=dword:00000001"}));
    ASSERT_TRUE(loadSettings());
    // Meanwhile the settings form of another process saves a change.
#ifdef _WIN32
    {
        RegistryKey other;
        ASSERT_EQ(other.open(Platform::kCurrentUser, kOptionsKey), Platform::RegError::Success);
        other.setDword(0, "AutoOpen");
        other.setString("\\elsewhere", "Path");
    }
    const std::string pathLine = "\"Path\"=\"\\\\elsewhere\"";
#else
    std::string other = isolated.storeText();
    other.replace(other.find("\"AutoOpen\"=dword:00000001"), 25, "\"AutoOpen\"=dword:00000000");
    tk::writeFile(isolated.file(), other + "\"Path\"=\"/elsewhere\"\n");
    const std::string pathLine = "\"Path\"=\"/elsewhere\"";
#endif
    settings().ShowPassword = 1;
    ASSERT_TRUE(saveRunValues());
    std::string text = isolated.storeText();
    EXPECT_NE(text.find("\"AutoOpen\"=dword:00000000"), std::string::npos) << text;
    EXPECT_NE(text.find(pathLine), std::string::npos) << text;
    EXPECT_NE(text.find("\"ShowPassword\"=dword:00000001"), std::string::npos);
}

} // namespace

namespace {

#ifndef _WIN32 // the store of the POSIX layer is a file; Windows has the registry
// Mangled settings files never crash the load; they only fail it.
TEST(Settings, MangledFilesOnlyFailTheLoad)
{
    std::string base = tk::settingsFile({"\"Path\"=\"/a\\\\b \\\"c\\\"\"", "\"Bin\"=hex:01,02,\\\n  03"}) +
                       "\n[HKEY_CLASSES_ROOT\\QuibDecompressor]\n@=\"x\"\n";
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::string text = base;
        for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
            size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text[at] = static_cast<char>(random()); break;
            case 1: text.erase(at, 1 + random() % 8); break;
            default: text.insert(at, 1, "\"\\[]=@:\n"[random() % 8]); break;
            }
        }
        tk::IsolatedSettings isolated(text);
        loadSettings();
        settings().temporaryMode = false;
        EXPECT_TRUE(saveSettings()) << text;
        Platform::registryReload();
        EXPECT_TRUE(loadSettings()) << "a saved file must read back cleanly:\n" << isolated.storeText();
    }
}
#endif

} // namespace

namespace {

#ifndef _WIN32 // the store of the POSIX layer is a file; Windows has the registry
// What users do to the file: a directory or a link in its place, a link at
// the damaged copy's name, a file of megabytes.
TEST(SettingsFile, ADirectoryInItsPlaceWarnsAndIsNoFirstRun)
{
    tk::IsolatedSettings isolated;
    tk::fs::create_directories(isolated.file());
    EXPECT_FALSE(loadSettings());
    EXPECT_EQ(settings().FirstRun, 0u);
    EXPECT_EQ(settings().AutoOpen, 1u);
    settings().temporaryMode = false;
    EXPECT_FALSE(saveSettings()); // what cannot be read is never replaced
    EXPECT_TRUE(tk::fs::is_directory(isolated.file()));
}

TEST(SettingsFile, ALinkStaysALinkAndItsTargetIsReplaced)
{
    tk::IsolatedSettings isolated;
    tk::fs::path dotfiles = isolated.dir().path() / "dotfiles";
    tk::writeFile(dotfiles / "quib.reg", tk::settingsFile({"\"TimeStamp\"=dword:00000000"}));
    tk::fs::create_directories(isolated.file().parent_path());
    tk::fs::create_symlink("../../dotfiles/quib.reg", isolated.file()); // relative, as dotfile managers make them
    ASSERT_TRUE(loadSettings());
    EXPECT_EQ(settings().TimeStamp, 0u);
    settings().temporaryMode = false;
    settings().RecurArchive = 0;
    ASSERT_TRUE(saveSettings());
    EXPECT_TRUE(tk::fs::is_symlink(isolated.file()));
    EXPECT_NE(tk::readFile(dotfiles / "quib.reg").find("\"RecurArchive\"=dword:00000000"), std::string::npos);
    EXPECT_EQ(std::distance(tk::fs::directory_iterator(dotfiles), tk::fs::directory_iterator()), 1); // no leftovers
}

TEST(SettingsFile, TheDamagedCopyIsNotWrittenThroughALink)
{
    tk::IsolatedSettings isolated("REGEDIT4\n\ngarbage\n");
    tk::fs::path victim = isolated.dir().path() / "victim";
    tk::writeFile(victim, "victim");
    tk::fs::create_symlink(victim, isolated.file().string() + ".damaged");
    EXPECT_FALSE(loadSettings());
    EXPECT_EQ(tk::readFile(victim), "victim");
    EXPECT_FALSE(tk::fs::is_symlink(isolated.file().string() + ".damaged"));
    EXPECT_EQ(tk::readFile(isolated.file().string() + ".damaged"), "REGEDIT4\n\ngarbage\n");
}

// Many values, one long hex value over many lines and one long string:
// each read in one pass (this took minutes when every value was looked up
// by a scan of the key).
TEST(SettingsFile, LargeFilesAreReadInOnePass)
{
    std::string text = tk::settingsFile({});
    for (int i = 0; i < 40000; ++i)
        text += "\"Extra" + std::to_string(i) + "\"=dword:00000001\n";
    text += "\"Blob\"=hex:";
    for (int i = 0; i < 40000; ++i)
        text += "01,02,\\\n  ";
    text += "03\n\"Long\"=\"" + std::string(500000, 'x') + "\"\n\"TimeStamp\"=dword:00000000\n";
    tk::IsolatedSettings isolated(text);
    ASSERT_TRUE(loadSettings());
    EXPECT_EQ(settings().TimeStamp, 0u);
    RegistryKey key;
    ASSERT_EQ(key.open(Platform::kCurrentUser, kOptionsKey), Platform::RegError::Success);
    std::string blob;
    EXPECT_EQ(key.queryValue(blob, "Blob", 1 << 20), Platform::RegError::Success);
    EXPECT_EQ(blob.size(), 80001u);
    uint32_t extra = 0;
    EXPECT_EQ(key.queryDword(extra, "extra39999"), Platform::RegError::Success);
    EXPECT_EQ(extra, 1u);
}

// A run that saves the values it already holds leaves the file alone.
TEST(SettingsFile, UnchangedRunValuesAreNotWritten)
{
    tk::IsolatedSettings isolated(tk::settingsFile({}));
    loadSettings();
    ASSERT_TRUE(saveRunValues()); // adds the window position: a change
    // A write renames a new file into place: the file's identity changes.
    const std::string file = isolated.dir().core() + "\\config\\quib\\settings.reg";
    uint64_t volume = 0, before = 0, after = 0;
    ASSERT_TRUE(Platform::queryFileIdentity(file, volume, before));
    Platform::registryReload();
    loadSettings();
    ASSERT_TRUE(saveRunValues());
    ASSERT_TRUE(Platform::queryFileIdentity(file, volume, after));
    EXPECT_EQ(after, before);
    settings().ShowPassword = 1;
    ASSERT_TRUE(saveRunValues());
    ASSERT_TRUE(Platform::queryFileIdentity(file, volume, after));
    EXPECT_NE(after, before);
}
#endif

} // namespace
