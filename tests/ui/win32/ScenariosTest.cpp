// The interactive scenarios of the terminal front end, through the Windows
// dialogs: archives extracted by the driver in this process with the
// dialogs as its user interface and the progress window on its thread.
#include "DialogDriver.h"

#include "Application/ErrorLog.h"
#include "Application/Settings.h"
#include "driver/Job.h"
#include "support/Archives.h"
#include "ui/ResourceIds.h"
#include "ui/win32/WinDialogs.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Lk;
using namespace Lk::Ui::Win32;
using namespace Lk::TestKit::Win32;

namespace {

// Extracts real archives through the driver on the test thread while the dialogs are answered by
// queued steps and the progress window runs on its own thread. Files on disk, the error log, the
// return value and the number of dialogs shown tell whether an answer held for as long as its
// scope says. The fixture ties log, user interface and progress window into one run state, which
// lasts for the whole test, so a second call continues the same run with its next archive. Steps
// are queued before the call that needs them.
HINSTANCE instance() { return GetModuleHandleW(nullptr); }

// A ustar archive of the given members.
std::string tarOf(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::vector<TestSupport::ArchiveMember> files;
    for (const auto& [name, data] : members)
        files.push_back({name, data, 0644, 1700000000, false, false});
    return TestSupport::ustarArchive(files);
}

// A file that cannot be opened reads as an empty string, so comparing with the expected content
// also catches a missing file. Binary mode keeps line ends as they are.
std::string readAll(const std::string& path)
{
    std::ifstream in(wide(path).c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(wide(path).c_str(), std::ios::binary) << bytes;
}

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

class Scenario : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerDialogClass(instance()); }
    void SetUp() override
    {
        saved = settings();
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // Process id and test name together give every test a folder of its own, even with several
        // processes at once.
        dir = narrow(temp) + "quib-scenario-" + std::to_string(GetCurrentProcessId()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        CreateDirectoryW(wide(dir).c_str(), nullptr);
        CreateDirectoryW(wide(dir + "\\out").c_str(), nullptr);
        Settings& s = settings();
        // Archives lie in the folder itself and the output goes below it, so the two cannot
        // collide.
        s.Path = dir + "\\out";
        s.Destination = 0;
        s.AutoCreate = 0;
        s.AutoOpen = 0;
        s.ConfirmOverwrite = 1;
        s.interactive = true;
        s.password.clear();
        s.SavePasswordHistory = 0;
        s.ShowPassword = 0;
        s.progressPositionValid = false;
        run.log = &log;
        run.ui = &ui;
        progress = ui.createProgressWindow(run.handle.progress(), run.handle.cancelFlag(), noThread);
        ASSERT_TRUE(progress->start());
        run.progress = progress.get();
        HWND window = waitForWindow(L"QUIB_DLG", L"quib 進行状況");
        ASSERT_NE(window, nullptr);
        progressWindow = window;
        // The cancel question opens on the window's thread, where the driver would not see it
        // without this.
        driver.hookThread(GetWindowThreadProcessId(window, nullptr));
    }
    void TearDown() override
    {
        progress->close();
        EXPECT_EQ(driver.pendingSteps(), 0u);
        settings() = saved;
        SHFILEOPSTRUCTW remove = {};
        // SHFileOperationW reads a list of names that ends with two NULs: one is added here, the
        // other comes from c_str.
        std::wstring from = wide(dir) + L'\0';
        remove.wFunc = FO_DELETE;
        remove.pFrom = from.c_str();
        remove.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
        SHFileOperationW(&remove);
    }
    // Counts from the start of the test and not for the last run, so the expected numbers add up
    // from run to run.
    size_t count(const std::wstring& caption) const
    {
        size_t n = 0;
        for (const std::wstring& c : driver.shown())
            n += c == caption;
        return n;
    }
    std::string out(const char* name) const { return dir + "\\out\\" + name; }

    struct NoThread : Ui::Suspendable {
        void suspend() override {}
        void resume() override {}
    } noThread;
    Settings saved;
    std::string dir;
    ErrorLog log;
    // The run's dialogs; no settings window is asked for in these runs.
    struct RunDialogs : DialogUi {
        using DialogUi::DialogUi;
        bool showSettingsWindow() override { return false; }
        void runFirstRunWizard() override {}
    } ui{instance()};
    // Holds plain pointers to log, ui and progress, which the fixture owns. The window is declared
    // after it and so is destroyed first.
    RunState run;
    std::unique_ptr<Ui::ProgressWindow> progress;
    HWND progressWindow = nullptr;
    DialogDriver driver;
};

// Yes for one file, Skip for the rest of the archive; the next archive asks
// again, and Yes for all archives holds for the rest of the run.
TEST_F(Scenario, OverwriteWithEachScope)
{
    writeAll(dir + "\\a.tar", tarOf({{"x.txt", "new x"}, {"y.txt", "new y"}, {"z.txt", "new z"}}));
    // Puts the old files back before a run, so that all three members meet an existing file again.
    auto existing = [&] {
        for (const char* name : {"x.txt", "y.txt", "z.txt"})
            writeAll(out(name), "old");
    };
    auto answer = [&](int scope, int button) {
        driver.on(L"上書き確認", [=](HWND d) {
            click(d, scope);
            click(d, button);
        });
    };
    existing();
    answer(IDC_OVER_THIS_FILE, IDC_OVER_YES);
    // Covers y.txt and, without a further question, z.txt: three conflicts and two dialogs.
    answer(IDC_OVER_THIS_ARCHIVE, IDC_OVER_SKIP);
    EXPECT_EQ(runCommandPath(run, dir + "\\a.tar"), 0);
    EXPECT_EQ(count(L"上書き確認"), 2u);
    EXPECT_EQ(readAll(out("x.txt")), "new x");
    EXPECT_EQ(readAll(out("y.txt")), "old");
    EXPECT_EQ(readAll(out("z.txt")), "old");

    existing();
    // The same archive counts as the next one, so the Skip from before no longer holds and the
    // question returns. The run after this has no step queued, and the total stays at 2 + 1 = 3.
    answer(IDC_OVER_ALL_ARCHIVES, IDC_OVER_YES);
    EXPECT_EQ(runCommandPath(run, dir + "\\a.tar"), 0);
    existing();
    EXPECT_EQ(runCommandPath(run, dir + "\\a.tar"), 0);
    EXPECT_EQ(count(L"上書き確認"), 3u);
    EXPECT_EQ(readAll(out("z.txt")), "new z");
    EXPECT_FALSE(log.hasEntries()) << log.text();
}

// PKWARE traditional encryption, two members, password "pass-public".
TEST_F(Scenario, PasswordAskedOncePerArchiveAndNeverShown)
{
    std::string zip = std::string(QUIB_TEST_DATA) + "/zip/encrypted-stored.zip";
    std::replace(zip.begin(), zip.end(), '/', '\\');
    // Two steps, one for each of the two runs below; a second question within one archive would
    // show in the counts.
    for (int archive = 0; archive < 2; ++archive)
        driver.on(L"パスワードの入力", [](HWND d) {
            COMBOBOXINFO info = {};
            info.cbSize = sizeof info;
            GetComboBoxInfo(GetDlgItem(d, IDC_PASS_FIELD), &info);
            EXPECT_EQ(SendMessageW(info.hwndItem, EM_GETPASSWORDCHAR, 0, 0), L'*');
            type(d, IDC_PASS_FIELD, L"pass-public");
            click(d, IDC_PASS_THIS_ARCHIVE);
            click(d, IDC_PASS_OK);
        });
    // What the password decides; the second member's Japanese name is the
    // platform's business (it depends on the code page the tests run with).
    auto noPasswordTrouble = [&] {
        for (const char* message : {"パスワードが違っています", "パスワードが必要です", "CRC エラー", "pass-public"})
            EXPECT_EQ(log.text().find(message), std::string::npos) << log.text();
    };
    runCommandPath(run, zip);
    EXPECT_EQ(count(L"パスワードの入力"), 1u);
    // The length shows that the member was really extracted, not only created.
    EXPECT_EQ(readAll(out("readme.txt")).size(), 3000u);
    noPasswordTrouble();
    // Removed so that finding it again proves the second extraction. Overwriting without a
    // question is switched on next, for whatever else the first run has left.
    DeleteFileW(wide(out("readme.txt")).c_str());
    settings().ConfirmOverwrite = 0;
    runCommandPath(run, zip); // the next archive asks again
    EXPECT_EQ(count(L"パスワードの入力"), 2u);
    EXPECT_TRUE(exists(out("readme.txt")));
    noPasswordTrouble();
}

// Many members keep the worker busy; Cancel is pressed as soon as the
// window runs.
class CancelScenario : public Scenario {
protected:
    // 400 members of 20000 bytes make 8,000,000 bytes, enough work for Cancel to arrive before the
    // end.
    static constexpr int kMembers = 400;
    void SetUp() override
    {
        Scenario::SetUp();
        std::vector<std::pair<std::string, std::string>> members;
        for (int i = 0; i < kMembers; ++i)
            members.push_back({"m" + std::to_string(i) + ".bin", std::string(20000, static_cast<char>('a' + i % 26))});
        writeAll(dir + "\\big.tar", tarOf(members));
        settings().ConfirmOverwrite = 0;
    }
    // Presses Cancel once the extraction runs (Cancel enabled), from another
    // thread, answers the question with `button`, and returns the outcome.
    int extractAndCancel(int button)
    {
        driver.answer(L"確認", button);
        // runCommandPath keeps this thread busy until the run is over, so the press has to come
        // from another one.
        std::thread press([this] {
            // Waits for Cancel to be enabled, since a paused window ignores it. The wait is
            // bounded at 500 times 2 ms, about a second, and then the press is posted anyway; the
            // check for exactly one box below reports a press that had no effect.
            for (int i = 0; i < 500 && !IsWindowEnabled(GetDlgItem(progressWindow, IDCANCEL)); ++i)
                Sleep(2);
            PostMessageW(progressWindow, WM_COMMAND, IDCANCEL, 0);
        });
        int outcome = runCommandPath(run, dir + "\\big.tar");
        press.join();
        EXPECT_EQ(driver.boxes().size(), 1u);
        return outcome;
    }
    // Counts the files that exist, whatever their content, so a member cut off by Cancel may be
    // included.
    int extracted() const
    {
        int n = 0;
        for (int i = 0; i < kMembers; ++i)
            n += exists(out(("m" + std::to_string(i) + ".bin").c_str()));
        return n;
    }
};

TEST_F(CancelScenario, YesStopsTheRun)
{
    EXPECT_EQ(extractAndCancel(IDYES), 1);
    // Some members must be missing; how many depends on when the press arrives, so no exact number
    // is asked for.
    EXPECT_LT(extracted(), kMembers);
    EXPECT_NE(log.text().find("ユーザーによって中止されました"), std::string::npos) << log.text();
}

// After No the run must end as if nothing had been pressed: outcome 0, all 400 files and an empty
// log.
TEST_F(CancelScenario, NoGoesOn)
{
    EXPECT_EQ(extractAndCancel(IDNO), 0);
    EXPECT_EQ(extracted(), kMembers);
    EXPECT_FALSE(log.hasEntries()) << log.text();
}

} // namespace
