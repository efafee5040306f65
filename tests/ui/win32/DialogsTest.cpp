// The dialogs of a run, driven in process: one table of cases per dialog
// (what the user does, the answer, what the settings hold afterwards), the
// progress window with its confirmed Cancel, context help, and the folder
// tree over Wine's shell namespace.
#include "DialogDriver.h"
#include "SheetSupport.h"

#include "Application/Settings.h"
#include "archive/Archive.h"
#include "platform/System.h"
#include "ui/Progress.h"
#include "ui/Prompts.h"
#include "ui/ResourceIds.h"
#include "ui/win32/WinDialogs.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <objbase.h>
#include <commdlg.h>
#include <shlobj.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace Lk;
using namespace Lk::Ui::Win32;
using namespace Lk::TestKit::Win32;

namespace {

// Opens modal dialogs in this process and checks what they return and what they leave in the
// settings. A case first queues a step with the driver, a window title and what to do there, and
// then makes the blocking call; the order matters, because the call returns only once the dialog
// is answered. The fixtures build on one base that saves the global settings and puts them back,
// since the dialogs read and write them. The progress tests work differently: that window runs on
// a thread of its own, which the driver has to hook, and the test talks to it by messages.
HINSTANCE instance() { return GetModuleHandleW(nullptr); }

// Base of the fixtures here. The settings are global to the process, so a test may change them
// freely between SetUp and TearDown; derived fixtures call SetUp of this class first and TearDown
// last.
class Dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerDialogClass(instance()); }
    void SetUp() override
    {
        // The copy is taken before the assignments below, or TearDown would put back the test
        // values.
        saved = settings();
        settings().password.clear();
        settings().ShowPassword = 0;
        // The scope the password question opens with. The first password case clicks OK without
        // choosing a scope and gets 1 because of this line.
        settings().PasswordModeDefault = 1;
        settings().SavePasswordHistory = 0;
    }
    void TearDown() override
    {
        // A step still queued means that its dialog was not shown. Without this check a case whose
        // checks sit inside the step would pass without running them.
        EXPECT_EQ(driver.pendingSteps(), 0u) << "a dialog the case waited for never came up";
        settings() = saved;
    }
    Settings saved;
    DialogDriver driver;
};

// ---- destination ----------------------------------------------------------

struct DestinationCase {
    const char* what;
    std::function<void(HWND)> act;
    // 0 for cancel, 1 for this archive, 2 for all archives.
    int answer;
    // What the in/out argument holds after the call; it starts as "unchanged", so a cancelled
    // dialog must leave that text.
    std::string directory;
    std::vector<std::wstring> boxes; // texts of the message boxes, answered with OK
};

TEST_F(Dialogs, Destination)
{
    // 3 + 300 = 303 characters. The case that types it expects the first 259 back, MAX_PATH less
    // the terminator: "C:\" and 256 times d.
    const std::string longPath = "C:\\" + std::string(300, 'd');
    DestinationCase cases[] = {
        {"typed, this archive",
         [](HWND d) {
             type(d, IDC_DEST_PATH, L"C:\\out");
             click(d, IDC_DEST_OK);
         },
         1, "C:\\out", {}},
        {"typed, all archives",
         [](HWND d) {
             type(d, IDC_DEST_PATH, L"C:\\all");
             click(d, IDC_DEST_ALL_ARCHIVES);
             click(d, IDC_DEST_OK);
         },
         2, "C:\\all", {}},
        {"cancel", [](HWND d) { click(d, IDC_DEST_CANCEL); }, 0, "unchanged", {}},
        {"OK only with text",
         [](HWND d) {
             // OK follows the text at once: emptied it is disabled, and a single character enables
             // it again.
             type(d, IDC_DEST_PATH, L"");
             EXPECT_FALSE(enabled(d, IDC_DEST_OK));
             type(d, IDC_DEST_PATH, L"x");
             EXPECT_TRUE(enabled(d, IDC_DEST_OK));
             click(d, IDC_DEST_OK);
         },
         1, "x", {}},
        {"close box and Escape are no answers",
         [](HWND d) {
             // Both messages are sent, not posted, so the dialog has dealt with them by the time
             // IsWindow is asked. The case then answers normally, which shows that the dialog
             // still works.
             SendMessageW(d, WM_CLOSE, 0, 0);
             SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
             EXPECT_TRUE(IsWindow(d));
             click(d, IDC_DEST_ALL_ARCHIVES);
             type(d, IDC_DEST_PATH, L"C:\\kept");
             click(d, IDC_DEST_OK);
         },
         2, "C:\\kept", {}},
        {"a name that fills the field is cut and warned about",
         [](HWND d) {
             type(d, IDC_DEST_PATH, std::wstring(L"C:\\") + std::wstring(300, L'd'));
             click(d, IDC_DEST_OK);
         },
         1, longPath.substr(0, 259), {wide(Ui::kLongDestinationWarning)}},
        {"opens on the desktop",
         [](HWND d) {
             photograph(d, "destination");
             EXPECT_EQ(text(d, IDC_DEST_PATH), wide(Platform::desktopDirectory()));
             EXPECT_TRUE(enabled(d, IDC_DEST_OK));
             EXPECT_TRUE(isChecked(d, IDC_DEST_THIS_ARCHIVE));
             // The focus can be read here because the step runs on the thread that owns the
             // dialog.
             EXPECT_EQ(GetFocus(), GetDlgItem(d, IDC_DEST_PATH));
             click(d, IDC_DEST_OK);
         },
         1, Platform::desktopDirectory(), {}},
    };
    for (const DestinationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The message box steps are queued behind the dialog's own step, in the order in which the
        // windows come up.
        driver.on(L"解凍先の指定", c.act);
        for (size_t i = 0; i < c.boxes.size(); ++i)
            driver.answer(L"注意", IDOK);
        // The driver's list of boxes grows over the whole test. The count taken here marks where
        // this case's boxes begin, and only those behind it are compared below.
        size_t before = driver.boxes().size();
        std::string directory = "unchanged";
        EXPECT_EQ(askDestination(instance(), "C:\\in\\a.lzh", directory), c.answer);
        EXPECT_EQ(directory, c.directory);
        std::vector<std::wstring> texts;
        for (const auto& box : driver.boxes())
            texts.push_back(box.text);
        EXPECT_EQ(std::vector<std::wstring>(texts.begin() + static_cast<ptrdiff_t>(before), texts.end()), c.boxes);
        // TearDown checks this too, but here a missed box is reported under the name of its case
        // and not carried into the next one.
        EXPECT_EQ(driver.pendingSteps(), 0u);
    }
}

// ---- overwrite ------------------------------------------------------------

class Overwrite : public Dialogs {
protected:
    void SetUp() override
    {
        Dialogs::SetUp();
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        // The process id keeps test processes that run side by side from sharing the file.
        path = narrow(dir) + "quib-overwrite-" + std::to_string(GetCurrentProcessId()) + ".txt";
        // Five bytes on disk against 99 in the entry below: with different sizes a dialog that
        // mixed up the two sides would fail in TheTwoFiles.
        std::ofstream(wide(path).c_str(), std::ios::binary) << "12345";
        entry.originalSize = 99;
        entry.lastWriteTime = 133000000000000000ull;
        // Says which of the entry's values count. TheTwoFiles clears it later and expects "不明"
        // although size and time are still filled in.
        entry.validFields = EntryField::OriginalSize | EntryField::LastWriteTime;
    }
    void TearDown() override
    {
        // The file goes first, as its name is a member, and then the base checks the steps and
        // restores the settings.
        DeleteFileW(wide(path).c_str());
        Dialogs::TearDown();
    }
    std::string path;
    ArchiveEntry entry;
};

// The answer combines button and scope: Yes gives 1 to 3 for file, archive and all archives, Skip
// adds 3. This archive with Skip is 2 + 3 = 5. Cancel gives 0 even with all archives chosen.
TEST_F(Overwrite, AnswersByButtonAndScope)
{
    struct Case {
        int scope, button, answer;
    } cases[] = {
        {IDC_OVER_THIS_FILE, IDC_OVER_YES, 1},     {IDC_OVER_THIS_ARCHIVE, IDC_OVER_YES, 2},
        {IDC_OVER_ALL_ARCHIVES, IDC_OVER_YES, 3},  {IDC_OVER_THIS_FILE, IDC_OVER_SKIP, 4},
        {IDC_OVER_THIS_ARCHIVE, IDC_OVER_SKIP, 5}, {IDC_OVER_ALL_ARCHIVES, IDC_OVER_SKIP, 6},
        {IDC_OVER_ALL_ARCHIVES, IDC_OVER_CANCEL, 0},
    };
    for (const Case& c : cases) {
        driver.on(L"上書き確認", [c](HWND d) {
            // The choice is not remembered from one question to the next: the rounds before have
            // picked wider scopes, yet this file is checked again. The password dialog behaves
            // differently.
            EXPECT_TRUE(isChecked(d, IDC_OVER_THIS_FILE));
            SendMessageW(d, WM_CLOSE, 0, 0); // ignored
            click(d, c.scope);
            click(d, c.button);
        });
        std::string out = path;
        EXPECT_EQ(askOverwrite(instance(), out, entry), c.answer) << c.scope << " " << c.button;
        // Yes, Skip and Cancel leave the path alone; a new name comes back only with answer 7,
        // tested in SaveAsThroughTheSaveDialog.
        EXPECT_EQ(out, path);
    }
}

TEST_F(Overwrite, TheTwoFiles)
{
    std::string entryTime;
    Platform::LocalTime local;
    // The expected text is made with the platform's own conversion and format, so the test holds
    // in whatever time zone and locale it runs.
    ASSERT_TRUE(Platform::fileTimeToLocalTime(entry.lastWriteTime, local));
    ASSERT_TRUE(Platform::formatDateTime(local, entryTime));
    driver.on(L"上書き確認", [&](HWND d) {
        photograph(d, "overwrite");
        EXPECT_EQ(text(d, IDC_OVER_PATH), wide(path));
        EXPECT_EQ(text(d, IDC_OVER_EXISTING_SIZE), L"5 バイト");
        EXPECT_NE(text(d, IDC_OVER_EXISTING_TIME), L"不明");
        EXPECT_EQ(text(d, IDC_OVER_EXTRACTED_SIZE), L"99 バイト");
        EXPECT_EQ(text(d, IDC_OVER_EXTRACTED_TIME), wide(entryTime));
        click(d, IDC_OVER_YES);
    });
    std::string out = path;
    EXPECT_EQ(askOverwrite(instance(), out, entry), 1);

    // With no valid fields the dialog has to say that size and time are unknown and must not print
    // the stale 99.
    entry.validFields = 0;
    driver.on(L"上書き確認", [&](HWND d) {
        EXPECT_EQ(text(d, IDC_OVER_EXTRACTED_SIZE), L"不明");
        EXPECT_EQ(text(d, IDC_OVER_EXTRACTED_TIME), L"不明");
        click(d, IDC_OVER_SKIP);
    });
    EXPECT_EQ(askOverwrite(instance(), out, entry), 4);
}

// The file name box of the save dialog (explorer style or old style).
HWND saveNameBox(HWND dialog)
{
    for (int id : {0x47c, 0x480})
        if (HWND box = GetDlgItem(dialog, id))
            return box;
    // Neither id exists in the dialog; the caller asserts on this null.
    return nullptr;
}

// Four steps for one call: the question, a cancelled save dialog, the question again, a save
// dialog with a name. Cancelling the inner dialog must not answer the outer one, so askOverwrite
// returns just once, with 7 and the new path.
TEST_F(Overwrite, SaveAsThroughTheSaveDialog)
{
    const std::string other = path + ".other";
    // Posted, because the click opens another modal dialog: a sent click would not return, and
    // this step would not end, until that dialog was closed.
    driver.on(L"上書き確認", [](HWND d) { PostMessageW(GetDlgItem(d, IDC_OVER_SAVE_AS), BM_CLICK, 0, 0); });
    driver.on(L"保存ファイル名を指定してください", [](HWND save) { PostMessageW(save, WM_COMMAND, IDCANCEL, 0); });
    // Cancelled: the question is still open; the second time a name is given.
    driver.on(L"上書き確認", [](HWND d) { PostMessageW(GetDlgItem(d, IDC_OVER_SAVE_AS), BM_CLICK, 0, 0); });
    driver.on(L"保存ファイル名を指定してください", [other](HWND save) {
        HWND box = saveNameBox(save);
        ASSERT_NE(box, nullptr);
        SetWindowTextW(box, wide(other).c_str());
        PostMessageW(save, WM_COMMAND, IDOK, 0);
    });
    std::string out = path;
    EXPECT_EQ(askOverwrite(instance(), out, entry), 7);
    EXPECT_EQ(out, other);
}

// ---- password -------------------------------------------------------------

constexpr UINT kNoMask = 0;

// The password field is a combo box, and the mask belongs to the edit control inside it.
// GetComboBoxInfo finds that child; it needs cbSize filled in beforehand.
UINT maskOf(HWND dialog)
{
    COMBOBOXINFO info = {};
    info.cbSize = sizeof info;
    GetComboBoxInfo(GetDlgItem(dialog, IDC_PASS_FIELD), &info);
    return static_cast<UINT>(SendMessageW(info.hwndItem, EM_GETPASSWORDCHAR, 0, 0));
}

TEST_F(Dialogs, Password)
{
    struct Case {
        const char* what;
        std::function<void(HWND)> act;
        int answer;
        // What the settings hold after the case. The argument of askPassword is checked
        // separately, since it stays empty on Skip and Cancel.
        std::string password;
        // The scope default goes 1, 3, 3, 3, 1 through the table: the two OK answers with a newly
        // chosen scope change it, while Skip for this archive answers 5 and leaves it at 3.
        uint32_t modeDefault, showPassword;
    } cases[] = {
        {"OK for this file",
         [](HWND d) {
             photograph(d, "password");
             EXPECT_FALSE(enabled(d, IDC_PASS_OK));
             EXPECT_EQ(maskOf(d), UINT(L'*'));
             type(d, IDC_PASS_FIELD, L"secret");
             EXPECT_TRUE(enabled(d, IDC_PASS_OK));
             click(d, IDC_PASS_OK);
         },
         1, "secret", 1, 0},
        {"OK for all archives, the field offers the last password",
         [](HWND d) {
             EXPECT_EQ(text(d, IDC_PASS_FIELD), L"secret");
             EXPECT_TRUE(enabled(d, IDC_PASS_OK));
             click(d, IDC_PASS_ALL_ARCHIVES);
             click(d, IDC_PASS_OK);
         },
         3, "secret", 3, 0},
        {"the scope last chosen is preselected; skip for this archive",
         [](HWND d) {
             EXPECT_TRUE(isChecked(d, IDC_PASS_ALL_ARCHIVES));
             // Typed and then skipped, so "other" must reach neither the caller nor the settings,
             // which keep "secret".
             type(d, IDC_PASS_FIELD, L"other");
             click(d, IDC_PASS_THIS_ARCHIVE);
             click(d, IDC_PASS_SKIP);
         },
         5, "secret", 3, 0},
        {"show toggles the mask and the setting at once",
         [](HWND d) {
             click(d, IDC_PASS_SHOW);
             EXPECT_EQ(maskOf(d), kNoMask);
             // Read while the dialog is still open: the setting changes with the click, and the
             // Cancel that follows does not take it back.
             EXPECT_EQ(settings().ShowPassword, 1u);
             SendMessageW(d, WM_CLOSE, 0, 0); // ignored
             click(d, IDC_PASS_CANCEL);
         },
         0, "secret", 3, 1},
        {"shown from the start when the setting says so",
         [](HWND d) {
             EXPECT_EQ(maskOf(d), kNoMask);
             EXPECT_TRUE(isChecked(d, IDC_PASS_SHOW));
             click(d, IDC_PASS_THIS_FILE);
             click(d, IDC_PASS_OK);
         },
         1, "secret", 1, 1},
    };
    for (const Case& c : cases) { // one run: each question sees what the one before left
        SCOPED_TRACE(c.what);
        driver.on(L"パスワードの入力", c.act);
        std::string password;
        EXPECT_EQ(askPassword(instance(), "C:\\in\\e.zip", "x.txt", password), c.answer);
        // Separates the answers that carry a password, here 1 and 3, from Cancel (0) and Skip (5).
        bool go = isGo(static_cast<Decision>(c.answer));
        EXPECT_EQ(password, go ? c.password : std::string());
        // The dialog only hands the password back. Storing it is the caller's part, and without it
        // the second case would not find "secret" in the field.
        if (go)
            settings().password = password; // as the driver keeps it
        EXPECT_EQ(settings().password, c.password);
        EXPECT_EQ(settings().PasswordModeDefault, c.modeDefault);
        EXPECT_EQ(settings().ShowPassword, c.showPassword);
    }
}

// ---- save as --------------------------------------------------------------

TEST_F(Dialogs, SaveName)
{
    // Answers are 1 for OK, 2 for Skip and 0 for Cancel. Only OK may change the name: the third
    // case empties the field and skips, and still ends with "a.txt".
    struct Case {
        std::function<void(HWND)> act;
        int answer;
        std::string name;
    } cases[] = {
        {[](HWND d) {
             photograph(d, "save-name");
             EXPECT_EQ(text(d, IDC_SAVE_FIELD), L"a.txt");
             EXPECT_EQ(GetFocus(), GetDlgItem(d, IDC_SAVE_FIELD));
             click(d, IDC_SAVE_OK);
         },
         1, "a.txt"},
        {[](HWND d) {
             type(d, IDC_SAVE_FIELD, L"名前.txt");
             click(d, IDC_SAVE_OK);
         },
         1, "名前.txt"},
        {[](HWND d) {
             type(d, IDC_SAVE_FIELD, L"");
             EXPECT_FALSE(enabled(d, IDC_SAVE_OK));
             click(d, IDC_SAVE_SKIP);
         },
         2, "a.txt"},
        {[](HWND d) {
             SendMessageW(d, WM_CLOSE, 0, 0);
             click(d, IDC_SAVE_CANCEL);
         },
         0, "a.txt"},
    };
    for (const Case& c : cases) {
        driver.on(L"解凍ファイル名の指定", c.act);
        std::string name = "a.txt";
        EXPECT_EQ(askSaveName(instance(), "C:\\in\\a.lzh", name), c.answer);
        EXPECT_EQ(name, c.name);
    }
}

// ---- context help ---------------------------------------------------------

std::vector<int> g_helpCalls;
void recordHelp(HWND, int id) { g_helpCalls.push_back(id); }

// Sends the message that Windows itself sends for F1. It is sent, so the handler has run on return
// and the recorded ids keep the order of the calls.
void pressF1On(HWND dialog, int id)
{
    HELPINFO help = {};
    help.cbSize = sizeof help;
    help.iContextType = HELPINFO_WINDOW;
    help.iCtrlId = id;
    help.hItemHandle = GetDlgItem(dialog, id);
    SendMessageW(dialog, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
}

// Six presses and five recorded ids: the one with an id foreign to the overwrite dialog must be
// dropped, not passed on.
TEST_F(Dialogs, HelpByControlId)
{
    setHelpHandler(recordHelp);
    g_helpCalls.clear();
    driver.on(L"解凍先の指定", [](HWND d) {
        pressF1On(d, IDC_DEST_PATH);
        pressF1On(d, IDC_DEST_TREE);
        click(d, IDC_DEST_CANCEL);
    });
    driver.on(L"上書き確認", [](HWND d) {
        pressF1On(d, IDC_OVER_SAVE_AS);
        pressF1On(d, IDC_DEST_PATH); // not a control of this dialog's range
        click(d, IDC_OVER_CANCEL);
    });
    driver.on(L"パスワードの入力", [](HWND d) {
        pressF1On(d, IDC_PASS_SHOW);
        click(d, IDC_PASS_CANCEL);
    });
    driver.on(L"解凍ファイル名の指定", [](HWND d) {
        pressF1On(d, IDC_SAVE_FIELD);
        click(d, IDC_SAVE_CANCEL);
    });
    // One string serves as archive name and as in/out argument. That works because all the dialogs
    // are cancelled, and Cancel leaves the argument as it was.
    std::string s = "C:\\x";
    askDestination(instance(), s, s);
    askOverwrite(instance(), s, ArchiveEntry{});
    std::string password;
    askPassword(instance(), s, s, password);
    askSaveName(instance(), s, s);
    // The handler is global too; taken out here, it does not go on recording in later tests.
    setHelpHandler(nullptr);
    EXPECT_EQ(g_helpCalls, (std::vector<int>{IDC_DEST_PATH, IDC_DEST_TREE, IDC_OVER_SAVE_AS, IDC_PASS_SHOW,
                                             IDC_SAVE_FIELD}));
}

TEST_F(Dialogs, SheetOwnerIsInvisibleAndEndsTheLoop)
{
    ASSERT_TRUE(registerMainClass(instance()));
    HWND owner = createSheetOwner(instance(), "quib 設定");
    ASSERT_NE(owner, nullptr);
    EXPECT_FALSE(IsWindowVisible(owner));
    // For a popup window GetParent returns the owner, so null means that it has none.
    EXPECT_EQ(GetParent(owner), nullptr);
    EXPECT_NE(GetClassLongPtrW(owner, GCLP_HICON), 0);
    DestroyWindow(owner);
    MSG message;
    // Destroying the owner has to post WM_QUIT. PM_REMOVE also takes it off this thread's queue,
    // where it would end the message loop of the next test's dialog.
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    // A class can be unregistered only when its windows are gone, hence after DestroyWindow.
    UnregisterClassW(L"QUIB_CLASS", instance());
}

// ---- the shell dialogs ----------------------------------------------------

TEST_F(Dialogs, BrowseForFolderGivesFileSystemFoldersThatFit)
{
    auto pick = [](HWND browser) {
        // With TRUE as wParam the browser takes lParam as a path string and not as an item list.
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(L"C:\\windows"));
        PostMessageW(browser, WM_COMMAND, IDOK, 0);
    };
    auto cancel = [](HWND browser) { PostMessageW(browser, WM_COMMAND, IDCANCEL, 0); };
    struct Case {
        std::function<void(HWND)> act;
        // The room the path may take, terminator included. "C:\windows" has 10 characters, so a
        // size of 10 is one short: the call answers false and must not hand out a cut path.
        size_t size;
        bool chosen;
        std::string path;
    } cases[] = {
        {pick, MAX_PATH, true, "C:\\windows"},
        {pick, 10, false, "unchanged"}, // "C:\\windows" needs 11 bytes
        {cancel, MAX_PATH, false, "unchanged"},
    };
    // The shell's folder browser works with COM objects, so the thread enters an apartment before
    // the first call and leaves it after the last.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (const Case& c : cases) {
        driver.on(L"", c.act);
        std::string path = "unchanged";
        EXPECT_EQ(browseForFolder(nullptr, path, c.size, "解凍先を選んでください"), c.chosen) << c.size;
        EXPECT_EQ(path, c.path);
    }
    CoUninitialize();
}

TEST_F(Dialogs, SaveFileCancelledIsNoFailure)
{
    // The filter is a list of pairs, shown text and pattern, each ended by a NUL, with one more
    // NUL to end the list. The NULs are added as characters because a plain literal would be cut
    // at the first.
    const std::wstring filter = std::wstring(L"*.*") + L'\0' + L"*.*" + L'\0' + L'\0';
    // Without an owner the dialog may come up before it is active: found by its title.
    std::thread closer([] {
        if (HWND save = waitForWindow(nullptr, L"名前", 20000))
            PostMessageW(save, WM_COMMAND, IDCANCEL, 0);
    });
    std::string file = "C:\\x.txt";
    // Starts as true, so the check below proves that the call itself cleared it. The return value
    // alone is false for a cancelled dialog, and this flag is what tells that from an error.
    bool failed = true;
    EXPECT_FALSE(chooseSaveFile(nullptr, file, MAX_PATH, "名前", filter, OFN_EXPLORER, failed));
    // A std::thread that is still joinable when destroyed ends the process, so the join comes
    // before the test returns.
    closer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(file, "C:\\x.txt");
}

// ---- the log window -------------------------------------------------------

TEST_F(Dialogs, LogWindowShowsTheFirst32767Bytes)
{
    // One-byte characters only, so bytes and displayed characters count the same and the limit of
    // 32767 can be read off the text length.
    std::string log = std::string(40000, 'L');
    driver.on(L"エラーログ", [](HWND d) {
        photograph(d, "log");
        EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(d, IDC_LOG_TEXT)), 32767);
        SendMessageW(d, WM_CLOSE, 0, 0); // the close box ends it
    });
    showLogWindow(instance(), nullptr, log);
}

// ---- the folder tree ------------------------------------------------------

class Tree : public Dialogs {
protected:
    void SetUp() override
    {
        Dialogs::SetUp();
        // COM has to be ready before the window exists, because the tree loads the desktop's
        // branch while it is created. TearDown undoes the steps in reverse: window, class, COM.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        registerControls(instance(), kTreeControl);
        tree = CreateWindowExW(0, L"SHTreeCtrl", L"", WS_POPUP | TVS_HASBUTTONS, 0, 0, 300, 400, nullptr, nullptr,
                               instance(), nullptr);
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(tree);
        unregisterControls(instance(), kTreeControl);
        CoUninitialize();
        Dialogs::TearDown();
    }
    // Returns a copy of the handles, so callers can expand and select items while they walk
    // through the list.
    std::vector<HTREEITEM> children(HTREEITEM item)
    {
        std::vector<HTREEITEM> out;
        for (HTREEITEM c = TreeView_GetChild(tree, item); c; c = TreeView_GetNextSibling(tree, c))
            out.push_back(c);
        return out;
    }
    std::wstring itemText(HTREEITEM item)
    {
        wchar_t buffer[MAX_PATH] = {};
        TVITEMW tv = {};
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = buffer;
        tv.cchTextMax = MAX_PATH;
        TreeView_GetItem(tree, &tv);
        return buffer;
    }
    // Expands as the user does: the tree loads the branch and selects it.
    void expand(HTREEITEM item) { expandTreeItem(tree, item); }
    // Path and success are kept apart because an empty path has two meanings: with true it is the
    // desktop itself, with false a virtual folder that has no path.
    std::pair<std::string, bool> fileSystemPath()
    {
        std::string p;
        bool ok = treeFileSystemPath(tree, p);
        return {p, ok};
    }
    std::string literalPath()
    {
        std::string p;
        EXPECT_TRUE(treeLiteralPath(tree, p));
        return p;
    }
    // The drive C: below the desktop's children.
    HTREEITEM driveC()
    {
        // The path helpers speak of the selected item, so every candidate is selected before it is
        // asked. The branch above must be expanded first, as its children are loaded only then. On
        // success C: is left selected.
        for (HTREEITEM top : children(TreeView_GetRoot(tree))) {
            expand(top);
            for (HTREEITEM c : children(top)) {
                TreeView_SelectItem(tree, c);
                if (fileSystemPath().first == "C:\\")
                    return c;
            }
        }
        return nullptr;
    }
    HWND tree = nullptr;
};

TEST_F(Tree, RootDrivesAndFolders)
{
    HTREEITEM root = TreeView_GetRoot(tree);
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(children(root).empty()); // the desktop's branch is loaded at creation
    TreeView_SelectItem(tree, root);
    EXPECT_EQ(fileSystemPath(), std::make_pair(std::string(), true));
    EXPECT_EQ(literalPath(), "");

    HTREEITEM c = driveC();
    ASSERT_NE(c, nullptr);
    HTREEITEM computer = TreeView_GetParent(tree, c);
    TreeView_SelectItem(tree, computer); // a virtual folder: no file-system path
    EXPECT_EQ(fileSystemPath(), std::make_pair(std::string(), false));

    expand(c);
    EXPECT_EQ(TreeView_GetSelection(tree), c); // expanding selects
    std::vector<std::wstring> names;
    for (HTREEITEM f : children(c))
        names.push_back(itemText(f));
    // Without this an empty listing would pass the sort check below without comparing anything.
    ASSERT_FALSE(names.empty());
    // Neighbours are compared without regard to case. "a" before "B" gives CSTR_LESS_THAN and
    // passes, "B" before "a" gives CSTR_GREATER_THAN and fails, and equal names are accepted.
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LE(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, names[i - 1].c_str(), -1, names[i].c_str(), -1),
                  CSTR_EQUAL)
            << "unsorted at " << i;
}

// A folder without subfolders shows an expand button until its first expansion finds nothing.
TEST_F(Tree, EmptyFolderLosesItsExpandButton)
{
    // The folders are made before C: is expanded, since that is when the tree reads its contents.
    const std::wstring name = L"quib-empty-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring path = L"C:\\" + name;
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    CreateDirectoryW((path + L"\\only").c_str(), nullptr);
    HTREEITEM c = driveC();
    ASSERT_NE(c, nullptr);
    expand(c);
    HTREEITEM folder = nullptr;
    for (HTREEITEM f : children(c))
        if (itemText(f) == name)
            folder = f;
    ASSERT_NE(folder, nullptr);
    // cChildren is what the tree view goes by when it draws the expand button; 0 means no button.
    auto childCount = [&](HTREEITEM item) {
        TVITEMW tv = {};
        tv.mask = TVIF_CHILDREN;
        tv.hItem = item;
        TreeView_GetItem(tree, &tv);
        return tv.cChildren;
    };
    expand(folder);
    ASSERT_EQ(children(folder).size(), 1u);
    HTREEITEM only = children(folder)[0];
    expand(only); // the shell may well have claimed subfolders for it
    EXPECT_EQ(childCount(only), 0);
    EXPECT_TRUE(children(only).empty());
    // The inner folder goes first: RemoveDirectoryW removes only empty ones.
    RemoveDirectoryW((path + L"\\only").c_str());
    RemoveDirectoryW(path.c_str());
}

TEST_F(Tree, SelectByLiteralPath)
{
    HTREEITEM c = driveC();
    ASSERT_NE(c, nullptr);
    TreeView_SelectItem(tree, c);
    // Read while the first tree still exists, as the items and the selection go with the window.
    const std::string drive = literalPath(); // "<computer>/<drive>/"
    DestroyWindow(tree);
    // In the new tree nothing below the drive has been opened, so selecting by path has to load
    // the branches on its way. TearDown destroys this window.
    tree = CreateWindowExW(0, L"SHTreeCtrl", L"", WS_POPUP, 0, 0, 300, 400, nullptr, nullptr, instance(), nullptr);

    struct Case {
        std::string path;
        // 1 when the whole path was found. On 0 the selection stays at the last folder that
        // matched: "windows/no such folder/" ends at C:\windows\, and "WINDOWS/" already fails
        // below the drive and ends at C:\.
        LRESULT answer;
        std::string fileSystemPath;
    } cases[] = {
        {drive + "windows/system32/", 1, "C:\\windows\\system32\\"},
        {drive + "windows/no such folder/", 0, "C:\\windows\\"},
        {drive + "WINDOWS/", 0, "C:\\"}, // names match exactly
        {"", 1, ""},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(SendMessageW(tree, kTreeSelectLiteralPath, 0, reinterpret_cast<LPARAM>(k.path.c_str())), k.answer)
            << k.path;
        EXPECT_EQ(fileSystemPath().first, k.fileSystemPath) << k.path;
    }
}

// ---- the progress window --------------------------------------------------

class Progress : public Dialogs {
protected:
    void SetUp() override
    {
        Dialogs::SetUp();
        // The position must be in the settings before the window is created, which is when it is
        // given its place; TextsNamesAndBar expects it at 120, 80.
        settings().progressPositionValid = true;
        settings().ProgressLeft = 120;
        settings().ProgressTop = 80;
        window = createProgressWindow(instance(), counter, cancel);
        ASSERT_TRUE(window->start());
        dialog = waitForWindow(L"QUIB_DLG", L"quib 進行状況");
        ASSERT_NE(dialog, nullptr);
        // Message boxes such as the cancel question come up on the window's thread, not on this
        // one, so the driver must watch that thread too.
        driver.hookThread(GetWindowThreadProcessId(dialog, nullptr));
    }
    void TearDown() override
    {
        // Closing writes the window position into the settings, so it has to come before the base
        // restores them. TextsNamesAndBar has closed the window already; a second close must do no
        // harm.
        if (window)
            window->close();
        Dialogs::TearDown();
    }
    // Counter and flag are declared before the window that is given them, and so are destroyed
    // after it.
    ProgressCounter counter;
    CancelFlag cancel;
    std::unique_ptr<Ui::ProgressWindow> window;
    HWND dialog = nullptr;
};

TEST_F(Progress, TextsNamesAndBar)
{
    RECT place;
    GetWindowRect(dialog, &place);
    EXPECT_EQ(place.left, 120);
    EXPECT_EQ(place.top, 80);
    window->setStatusText("アーカイブを解凍しています");
    window->setArchiveName("C:\\in\\a.lzh");
    EXPECT_EQ(text(dialog, IDC_PROGRESS_STATUS), L"アーカイブを解凍しています");
    EXPECT_EQ(text(dialog, IDC_PROGRESS_ARCHIVE), L"C:\\in\\a.lzh");
    // A quick burst of names, as from small members. No call may fail, but only the last name has
    // to be seen, and that after a short wait.
    for (int i = 0; i < 2000; ++i)
        EXPECT_TRUE(window->setFileName("member" + std::to_string(i)));
    // 300 characters are too many: the call still answers true, and the label keeps "member1999".
    EXPECT_TRUE(window->setFileName(std::string(300, 'n'))); // ignored
    Sleep(200);
    EXPECT_EQ(text(dialog, IDC_PROGRESS_FILE), L"member1999");
    window->setFileName("C:\\very\\long\\path\\of\\folders\\that\\does\\not\\fit\\the\\label\\member.txt");
    Sleep(100);
    photograph(dialog, "progress-long-name");

    // 32 MiB of 64 MiB is half; the bar is expected at 49.
    counter.total.store(64u << 20);
    counter.done.store(32u << 20);
    window->resumeProgress(false);
    Sleep(300);
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0), 49);
    // Read without a wait: the bar is back at 0 and Cancel disabled as soon as the call returns.
    window->pauseProgress(true);
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0), 0);
    EXPECT_FALSE(enabled(dialog, IDCANCEL));

    SetWindowPos(dialog, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_TRUE(window->close());
    // The position the window was moved to, read only after close, which stores it.
    EXPECT_EQ(settings().ProgressLeft, 200u);
    EXPECT_EQ(settings().ProgressTop, 150u);
    // After close the call answers false, so a worker can tell that the window is gone.
    EXPECT_FALSE(window->setFileName("after"));
}

TEST_F(Progress, CancelAsksFirst)
{
    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        int button;
        // The flag once set stays set, and nothing here clears it, so the one Yes has to be the
        // last case.
        bool cancelled;
    } cases[] = {
        {"button, No", WM_COMMAND, IDCANCEL, IDNO, false},
        {"close box, No", WM_CLOSE, 0, IDNO, false},
        {"end of the session, No", WM_QUERYENDSESSION, 0, IDNO, false},
        {"button, Yes", WM_COMMAND, IDCANCEL, IDYES, true},
    };
    // The question is asked only while the progress runs; paused, the same messages do nothing, as
    // NoQuestionWhilePaused shows.
    window->resumeProgress(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver.answer(L"確認", c.button);
        // Sent to the other thread, so it returns only after the box was answered; the flag can be
        // read right away.
        SendMessageW(dialog, c.message, c.wParam, 0);
        EXPECT_EQ(cancel.isSet(), c.cancelled);
        EXPECT_TRUE(enabled(dialog, IDCANCEL));
    }
    std::vector<DialogDriver::Box> boxes = driver.boxes();
    // Four cases and four boxes: no message may ask twice or go without the question.
    ASSERT_EQ(boxes.size(), 4u);
    for (const auto& box : boxes)
        EXPECT_EQ(box.text, wide(Ui::kCancelQuestion));
}

// No answer is queued here, as no box may open. A dropped request must also leave the cancel flag
// unset.
TEST_F(Progress, NoQuestionWhilePaused)
{
    window->resumeProgress(false);
    window->pauseProgress(true); // a question of the worker is open
    SendMessageW(dialog, WM_CLOSE, 0, 0);
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_FALSE(cancel.isSet());
}

} // namespace
