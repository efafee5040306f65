// Program start and the main run function: classify the invocation, then
// the settings window, a message, or the extraction run.
#include "Application/Program.h"

#include "Application/Clipboard.h"
#include "Application/ErrorLog.h"
#include "Application/Run.h"
#include "Application/Settings.h"
#include "platform/Conventions.h"

#include <new>

namespace Lk {
namespace {

constexpr const char* kWriteFailed =
    "レジストリの書き込みに失敗しました。一部の設定は正しく保存されていない可能性があります。";

// A failed save is only reported; the caller carries on and its exit status does not change.
void saveOrWarn(Ui::UserInterface& ui)
{
    if (!saveSettings())
        ui.showMessage(kWriteFailed, Ui::Caption::Error, Ui::Icon::Warning, Ui::Buttons::Ok);
}

int showSettings(Ui::UserInterface& ui)
{
    Settings& s = settings();
    s.temporaryMode = false;
    if (s.Version < kOldSettingsVersion)
        ui.showMessage("quib 1.3.0 から設定情報の仕様が変更されたので、解凍先ディレクトリを再度指定し直してください。",
                       Ui::Caption::Caution, Ui::Icon::Information, Ui::Buttons::Ok);
    ui.showSettingsWindow();
    // Saving follows whenever the window returns, however it was left.
    saveOrWarn(ui);
    return ExitStatus::Clean;
}

// A command line that could not be tokenized leaves items untouched.
LaunchResult classify(const std::optional<std::vector<CommandToken>>& tokens, bool temporaryRequested,
                      CommandList& items)
{
    return tokens ? parseCommandItems(*tokens, temporaryRequested, items) : LaunchResult::BadCommandLine;
}

int mainRun(Ui::UserInterface& ui, const std::optional<std::vector<CommandToken>>& tokens, bool temporaryRequested,
            RunMode mode)
{
    CommandList items;
    LaunchResult result = classify(tokens, temporaryRequested, items);
    // The clipboard is consulted only when an extraction was started with nothing to do and the
    // temporary key is up. tryClipboard gets the item list and its result replaces the first one,
    // so a launch without arguments can still become a run.
    if (result == LaunchResult::ShowSettings && !temporaryRequested && mode == RunMode::Extract) {
        std::unique_ptr<Platform::Clipboard> clipboard = Platform::createClipboard();
        result = tryClipboard(items, ui, *clipboard);
    }
    switch (result) {
    case LaunchResult::Run:
        startRun(ui, items, mode);
        // A run the user stopped counts as Logged even if the log is empty.
        return errorLog().hasEntries() || ui.stopRequested() ? ExitStatus::Logged : ExitStatus::Clean;
    case LaunchResult::ShowSettings:
        if (mode != RunMode::Extract) { // a list or a test of nothing
            ui.showMessage("アーカイブファイルが指定されませんでした。", Ui::Caption::Caution, Ui::Icon::Warning,
                           Ui::Buttons::Ok);
            return ExitStatus::BadCommandLine;
        }
        return showSettings(ui);
    case LaunchResult::BadCommandLine:
        ui.showMessage("コマンドラインが不正です。", Ui::Caption::Error, Ui::Icon::Error, Ui::Buttons::Ok);
        return ExitStatus::BadCommandLine;
    case LaunchResult::NoArchive:
        ui.showMessage("アーカイブファイルが指定されませんでした。", Ui::Caption::Caution, Ui::Icon::Warning,
                       Ui::Buttons::Ok);
        return ExitStatus::BadCommandLine;
    }
    // Reached only by a result that has no case above.
    return ExitStatus::Clean;
}

} // namespace

int runProgram(Ui::UserInterface& ui, const std::optional<std::vector<CommandToken>>& tokens, RunMode mode)
{
    std::set_new_handler(nullptr); // a failed allocation throws std::bad_alloc
    // The caller sets this flag before the settings are loaded. It is carried across loadSettings
    // and put back, so the value from the load never decides whether questions can be asked.
    bool interactiveAvailable = settings().interactiveAvailable;
    // A failed load does not end the program; it goes on with the settings as loadSettings left
    // them.
    if (!loadSettings())
        ui.showMessage("レジストリの読み込みに失敗しました。一部の設定はデフォルト値に戻ります。", Ui::Caption::Error,
                       Ui::Icon::Warning, Ui::Buttons::Ok);
    Settings& s = settings();
    s.interactiveAvailable = interactiveAvailable;
    s.interactive = interactiveAvailable;
    // Listing and testing skip the wizard even on a first run.
    if (s.FirstRun && mode == RunMode::Extract) {
        // The wizard (or, without a terminal, the defaults) first; then the
        // archives named on the command line are extracted as asked.
        s.temporaryMode = false;
        ui.runFirstRunWizard();
        saveOrWarn(ui);
        s.temporaryMode = true;
        CommandList items;
        // This parse only probes whether there is something to extract, and its items are thrown
        // away because mainRun parses again. Any result other than Run ends here as Clean, so
        // after the wizard neither a bad command line is reported nor the settings window opened.
        if (!Platform::kFirstRunGoesOn || classify(tokens, false, items) != LaunchResult::Run)
            return ExitStatus::Clean;
    }
    return mainRun(ui, tokens, ui.isTemporaryKeyDown(), mode);
}

} // namespace Lk
