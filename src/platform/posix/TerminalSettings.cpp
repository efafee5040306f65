// The settings window and the first-run wizard as terminal forms.
//
// Each page is a list of its check boxes and radio buttons by control id;
// typing an id clicks it, letters move between pages and edit the text
// fields. The rules (enabling, validation, what OK does) are the shared
// ones of ui/SettingsPages.
#include "Application/Path.h"
#include "Application/Settings.h"
#include "platform/System.h"
#include "platform/posix/TerminalUi.h"
#include "ui/SettingsPages.h"

#include <cstdlib>
#include <string>

namespace Lk::Platform {
namespace {

using Ui::Refusal;
using Ui::SettingsSheet;

// The short key of the page's n-th control: 1 to 9, then capital letters
// (the small letters are the page's commands).
std::string controlKey(size_t n)
{
    // sizeof counts the terminating zero, so 35 keys are usable: n = 8 gives "9", n = 9 gives "A",
    // and n = 35 gives the empty string.
    constexpr const char kKeys[] = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return n < sizeof kKeys - 1 ? std::string(1, kKeys[n]) : std::string();
}

void showControls(TerminalIo& io, const SettingsSheet& sheet, const Ui::Page& page)
{
    // Keys follow the position in page.controls, disabled entries included. clickControl counts
    // the same way, so the two loops must stay in step.
    for (size_t n = 0; n < page.controls.size(); ++n) {
        const Ui::PageControl& c = page.controls[n];
        std::string mark = c.radio ? (sheet.checked(c.id) ? "(*)" : "( )") : (sheet.checked(c.id) ? "[x]" : "[ ]");
        io.writeLine("  " + controlKey(n) + " " + mark + " " + c.text + (sheet.enabled(c.id) ? "" : " (無効)"));
    }
}

bool refuse(Ui::UserInterface& ui, const std::optional<Refusal>& refusal)
{
    // True means the message was shown and the caller must stay where it is; no refusal gives
    // false.
    if (!refusal)
        return false;
    ui.showMessage(refusal->text, refusal->caption, Ui::Icon::Warning, Ui::Buttons::Ok);
    return true;
}

bool confirm(Ui::UserInterface& ui, const char* question)
{
    // Ctrl+C, the end of the input or a missing terminal answers Cancel, so a question that got no
    // reply counts as a no.
    return ui.showMessage(question, Ui::Caption::Confirm, Ui::Icon::Question, Ui::Buttons::OkCancel) == Ui::Answer::Ok;
}

// The destination as the form shows it: empty is the current directory of each run.
std::string folderText(const std::string& folder)
{
    return folder.empty() ? std::string("カレントディレクトリ (実行時)") : pathToCommandText(folder);
}

// A typed path as a core path; empty input keeps the old one, "~" is the
// home directory and "." the current directory of each run.
bool readPath(TerminalIo& io, const std::string& prompt, std::string& path)
{
    io.write(prompt + " [" + folderText(path) + "] (. でカレントディレクトリ): ");
    std::string typed;
    // False means the prompt was broken off, and path is left as it was. Enter alone returns true
    // with the old path.
    if (!io.readLine(typed))
        return false;
    if (typed == ".")
        path.clear();
    else if (!typed.empty())
        path = makeAbsolute(commandTextToPath(expandHome(typed)));
    return true;
}

// A refused destination: the message, and the directory it was about.
bool refuseFolder(Ui::UserInterface& ui, TerminalIo& io, const std::optional<Refusal>& refusal,
                  const std::string& folder)
{
    if (!refusal)
        return false;
    ui.showMessage(refusal->text, refusal->caption, Ui::Icon::Warning, Ui::Buttons::Ok);
    io.writeLine("  解凍先: " + folderText(folder) + " (d で入力し直してください)");
    return true;
}

void advancedDialog(TerminalIo& io, Ui::UserInterface& ui, SettingsSheet& sheet)
{
    io.writeLine("== ディレクトリの高度な設定 ==");
    for (;;) {
        io.write("テンポラリディレクトリ [" + pathToCommandText(sheet.temporary()) + "] (空行でキャンセル): ");
        std::string typed;
        if (!io.readLine(typed) || typed.empty())
            return;
        // A refused directory shows its message and asks again; an accepted one, an empty line or
        // Ctrl+C ends the dialog.
        if (!refuse(ui, sheet.setTemporary(commandTextToPath(typed))))
            return;
    }
}

// True when the line is the short key of a control of the page, which is then clicked.
bool clickControl(const std::string& line, const Ui::Page& page, SettingsSheet& sheet, TerminalIo& io,
                  Ui::UserInterface& ui)
{
    for (size_t n = 0; n < page.controls.size(); ++n) {
        const Ui::PageControl& c = page.controls[n];
        // The whole line must equal the key, so "1 " or "12" clicks nothing.
        if (line != controlKey(n))
            continue;
        if (!sheet.enabled(c.id))
            io.writeLine("この項目は無効です。");
        refuse(ui, sheet.click(c.id)); // a refused folder brings back the fixed directory
        // True also for a disabled or refused control: the line was used up, and the caller must
        // not read it as a page command.
        return true;
    }
    return false;
}

} // namespace

// Shows one page per pass and reads one line, so each change is visible on the next redraw. True
// is returned only after OK has called apply; cancelling, the end of the input, restoring defaults
// and deleting the settings all return false.
bool runSettingsForm(TerminalIo& io, Ui::UserInterface& ui)
{
    Settings& s = settings();
    // Read once, so that the page list, the caption and apply agree on the mode for as long as the
    // form is open.
    bool temporary = s.temporaryMode;
    SettingsSheet sheet(Ui::shellOperations());
    if (temporary && s.ConfirmTemporary)
        ui.showMessage("テンポラリ設定モードで quib 環境設定画面を表示します。設定の変更は保存されません。",
                       Ui::Caption::Confirm, Ui::Icon::Information, Ui::Buttons::Ok);
    const std::vector<Ui::Page>& pages = Ui::settingsPages(temporary);
    // Stays within 0 to pages.size() - 1; the list must hold at least one page.
    size_t index = 0;
    for (;;) {
        const Ui::Page& page = pages[index];
        io.writeLine("");
        io.writeLine(std::string("== ") + Ui::sheetCaption(temporary) + " - " + page.caption + " (" +
                     std::to_string(index + 1) + "/" + std::to_string(pages.size()) + ") ==");
        if (page.id == 200)
            io.writeLine("解凍先: " + folderText(sheet.folder()));
        showControls(io, sheet, page);
        std::string keys = "1-9, A-Z: 切り替え  n: 次のページ  b: 前のページ  o: OK  c: キャンセル";
        if (page.id == 200)
            keys += "  d: 解凍先を入力  a: 高度な設定...";
        if (page.id == 201) {
            // The name is marked disabled by the state of control 1067, the same test that lets
            // the f command through below.
            io.writeLine("  ファイル名: " + pathToCommandText(sheet.logFileName()) + (sheet.enabled(1067) ? "" : " (無効)"));
            keys += "  f: ログファイル名を入力";
        }
        if (page.id == 204) {
            io.writeLine("デフォルト設定: quib の設定をデフォルトに戻します。※設定情報の削除は行いません。");
            io.writeLine("設定情報の削除: quib の設定を削除し、インストール前の状態に戻します。quib のアンインストール時にご利用下さい。");
            keys += "  r: デフォルトに戻す  x: 設定情報を削除";
        }
        io.writeLine(keys);
        io.write("> ");
        std::string line;
        // The end of the input has to leave the form here, or the loop would redraw the page
        // without end.
        if (!io.readLine(line))
            return false;
        // Control keys are digits and capitals and the commands are small letters, so trying the
        // controls first hides no command.
        if (clickControl(line, page, sheet, io, ui))
            continue;
        if (line == "c")
            return false;
        if (line == "o") {
            // Checking the current page is enough: any other page visited was left through n or b,
            // which make the same check. A refusal keeps the form open and nothing is applied.
            if (refuse(ui, sheet.leavePage(page.id)))
                continue;
            sheet.apply(ui, temporary);
            return true;
        }
        if (line == "n" || line == "b") {
            // The check runs before the index moves, even at either end of the list. The
            // destination page uses refuseFolder, which also names the directory that was refused.
            if (page.id == 200 ? refuseFolder(ui, io, sheet.leavePage(page.id), sheet.folder())
                               : refuse(ui, sheet.leavePage(page.id)))
                continue;
            // No wrap-around: with 5 pages, n at index 4 and b at index 0 show the same page
            // again.
            if (line == "n" && index + 1 < pages.size())
                ++index;
            else if (line == "b" && index > 0)
                --index;
        } else if (line == "d" && page.id == 200) {
            // Edits a copy, so a prompt broken off with Ctrl+C leaves the sheet's folder alone.
            std::string folder = sheet.folder();
            if (readPath(io, "解凍先", folder))
                sheet.setFolder(folder);
        } else if (line == "a" && page.id == 200) {
            advancedDialog(io, ui, sheet);
        } else if (line == "f" && page.id == 201 && sheet.enabled(1067)) {
            std::string name = sheet.logFileName();
            io.write("ログファイル名 [" + pathToCommandText(name) + "]: ");
            std::string typed;
            if (io.readLine(typed) && !typed.empty())
                sheet.setLogFileName(commandTextToPath(typed)); // a relative name stays relative, and is refused
        } else if (line == "r" && page.id == 204) {
            if (confirm(ui, "設定をデフォルトに戻し、アプリケーションを終了してよろしいですか？")) {
                // Leaves without apply, which would otherwise put the sheet's values over the
                // restored ones. Deleting the settings ends the form in the same way.
                sheet.restoreDefaults();
                return false;
            }
        } else if (line == "x" && page.id == 204) {
            if (confirm(ui, "設定を削除して、アプリケーションを終了してよろしいですか？")) {
                sheet.deleteAll(ui);
                return false;
            }
        }
    }
}

// Has no final OK: a page takes effect through the sheet's leave call when it is left with n or b.
// Closing with c, f or Ctrl+C returns at once, without that call for the current page and without
// undoing earlier ones.
void runWizardForm(TerminalIo& io, Ui::UserInterface& ui)
{
    SettingsSheet sheet(Ui::shellOperations());
    const std::vector<Ui::Page>& pages = Ui::wizardPages();
    size_t index = 0;
    for (;;) {
        const Ui::Page& page = pages[index];
        io.writeLine("");
        io.writeLine("== quib 1.5.2 初期設定ウィザード - " + std::string(page.caption) + " ==");
        switch (page.id) {
        case 300:
            io.writeLine("quib へようこそ！");
            io.writeLine("ご利用になる前に初期設定ウィザードで、基本的なオプションを設定してください。");
            io.writeLine("※ ウィザードで設定した内容は、環境設定ダイアログで変更できます。");
            break;
        case 301:
            io.writeLine("デフォルトの解凍先を指定してください。");
            io.writeLine("解凍先: " + folderText(sheet.folder()));
            break;
        case 302:
            io.writeLine("quib を快適にお使いいただくために、ショートカットを作成することをお勧めします。");
            io.writeLine("また、エクスプローラのコンテキストメニューに追加することもできます。");
            break;
        case 303:
            io.writeLine("関連付けを行うと、ダブルクリックでファイルを解凍することができます。");
            io.writeLine("※ quib の関連付けを解除すれば、いつでも元の状態に戻すことができます。");
            break;
        default:
            io.writeLine("これで初期設定は完了です。 お疲れさまでした。");
            io.writeLine("quib は、他にもたくさんの設定項目を持っていますが、");
            io.writeLine("よく分からない項目は、デフォルトのままにしておくことをお勧めします。");
            io.writeLine("quib に慣れてきたら、高度な設定や便利な機能をお試しください。");
            break;
        }
        showControls(io, sheet, page);
        // The first page offers no way back and the last has f in place of n, matching the limits
        // on forward and backward below.
        std::string keys = page.id == 304 ? "f: 完了  b: 戻る  c: 閉じる" : page.id == 300 ? "n: 次へ  c: 閉じる"
                                                                                         : "1-9, A-Z: 切り替え  n: 次へ  b: 戻る  c: 閉じる";
        if (page.id == 301)
            keys += "  d: 解凍先を入力";
        io.writeLine(keys);
        io.write("> ");
        std::string line;
        if (!io.readLine(line) || line == "c")
            return;
        if (clickControl(line, page, sheet, io, ui))
            continue;
        if (line == "d" && page.id == 301) {
            std::string folder = sheet.folder();
            if (readPath(io, "解凍先", folder))
                sheet.setFolder(folder);
            continue;
        }
        if (line == "f" && page.id == 304)
            return;
        // These two tests are the only bounds check on index, so wizardPages must begin with page
        // 300 and end with page 304.
        bool forward = line == "n" && page.id != 304;
        bool backward = line == "b" && page.id != 300;
        if (!forward && !backward)
            continue;
        // Going back is checked as well: a refused folder holds the user on this page in both
        // directions.
        if (page.id == 301 && refuseFolder(ui, io, sheet.leaveWizardFolderPage(), sheet.folder()))
            continue;
        if (page.id == 302) {
            // Asked only when going forward with box 3100 clear and a shell that can make
            // shortcuts. UnavailableShell reports false, so with it the question is skipped. Any
            // answer but Yes stays here, before the page takes effect.
            if (forward && !sheet.checked(3100) && Ui::shellOperations().available() &&
                ui.showMessage("デスクトップにショートカットを作らない場合は、環境設定を行うために quib "
                               "本体を起動する必要があります。よろしいですか？",
                               Ui::Caption::Confirm, Ui::Icon::Question, Ui::Buttons::YesNo) != Ui::Answer::Yes)
                continue;
            // Runs in both directions, so returning to the page and leaving it again repeats the
            // call.
            sheet.leaveWizardShellPage(ui);
        }
        if (page.id == 303)
            sheet.leaveWizardAssociationPage(ui);
        // Exactly one of the two is true here: from index 1, n leads to 2 and b to 0.
        index = forward ? index + 1 : index - 1;
    }
}

} // namespace Lk::Platform
