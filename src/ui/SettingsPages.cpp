// The settings pages' rules, shared by every front end.
#include "ui/SettingsPages.h"

#include "Application/Path.h"
#include "Application/Settings.h"
#include "platform/Conventions.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "ui/UserInterface.h"

namespace Lk::Ui {
namespace {

// Holds the state of the settings window and the wizard as maps from control id to checked and
// enabled, and carries it from the settings to the controls and back. The constructor loads it,
// click changes a control and recomputes those that depend on it, and apply or the wizard's leave
// methods write the result and perform the shell operations. Apart from the length of the literal
// path, apply does not validate, so leavePage has to accept the pages first. The page tables, the
// bindings and the id ranges tested in click depend on the same numbers and must change together.
struct Binding {
    int id;
    uint32_t Settings::*field;
};

// Check boxes and the settings they edit.
const Binding kBindings[] = {
    {1004, &Settings::Removable},        {1005, &Settings::Remote},
    {1006, &Settings::AutoOpen},         {1007, &Settings::OpenDesktop},
    {1008, &Settings::AutoCreate},       {1009, &Settings::AutoCreateSmart},
    {1010, &Settings::AutoCreateOne},    {1011, &Settings::RemoveNumber},
    {1050, &Settings::ConfirmOverwrite}, {1051, &Settings::RecentNoConfirm},
    {1052, &Settings::ConfirmSuccess},   {1053, &Settings::ConfirmTemporary},
    {1054, &Settings::RecurDirectory},   {1055, &Settings::ConfirmRecurDirectory},
    {1056, &Settings::PreserveHierarchy}, {1057, &Settings::RecurArchive},
    {1058, &Settings::ConfirmRecurArchive}, {1059, &Settings::DeleteArchive},
    {1060, &Settings::Attributes},       {1061, &Settings::TimeStamp},
    {1062, &Settings::KeepErrorFiles},   {1063, &Settings::EUCAware},
    {1064, &Settings::ForceOverwrite},   {1065, &Settings::DecodeClipboard},
    {1066, &Settings::ErrorLog},         {1103, &Settings::ContextForAll},
    {1105, &Settings::DrapDropForAll},   {1106, &Settings::DrapDropFlat},
};

constexpr const char* kFolderCaption = "ディレクトリ選択エラー";
constexpr const char* kLiteralTooLong = "解凍先のディレクトリ名が長すぎるため設定されませんでした。";

Page page200()
{
    return {200, "ディレクトリ",
            {{1000, "既定のディレクトリ", true},
             {1001, "解凍時に指定", true},
             {1002, "アーカイブと同じ", true},
             {1004, "次の場合は指定: リムーバブル", false},
             {1005, "次の場合は指定: ネットワーク", false},
             {1006, "解凍先を開く", false},
             {1007, "デスクトップも開く", false},
             {1008, "ディレクトリ自動作成: 自動作成する", false},
             {1009, "自動判別", false},
             {1010, "ファイル一つでも作成", false},
             {1011, "末尾の数字を削除", false}}};
}

Page page201()
{
    return {201, "解凍",
            {{1050, "上書き確認する", false},
             {1051, "新しければ確認しない", false},
             {1052, "正常終了時も確認", false},
             {1053, "テンポラリ設定時に確認", false},
             {1054, "徹底解凍: ディレクトリ", false},
             {1055, "確認", false},
             {1056, "階層構造を再現", false},
             {1057, "徹底解凍: アーカイブ", false},
             {1058, "確認", false},
             {1059, "解凍後に削除", false},
             {1060, "ファイル属性の復元", false},
             {1061, "タイムスタンプの復元", false},
             {1062, "エラーファイルも残す", false},
             {1063, "EUC ファイル名を変換", false},
             {1064, "属性によらず上書き", false},
             {1065, "クリップボードから復元", false},
             {1066, "エラーログを作成", false}}};
}

// Ids are consecutive: the master switch first, then group `bit` at master + 1 + bit, so 1150 is
// followed by 1151 for bit 0. The constructor, maskFrom and refreshAssociations compute ids the
// same way.
Page associationPage(int id, const char* caption, int master)
{
    Page page{id, caption, {{master, "関連付けを行う", false}}};
    for (int bit = 0; bit < kAssociationGroups; ++bit)
        page.controls.push_back({master + 1 + bit, associationGroupText(bit), false});
    return page;
}

// Group bits are collected even while the master switch is off, so the user's choice is not lost.
// With 1150 off and only 1152 checked the mask is 2, without the master bit.
uint32_t maskFrom(const SettingsSheet& sheet, int master)
{
    uint32_t mask = sheet.checked(master) ? kAssociationMaster : 0;
    for (int bit = 0; bit < kAssociationGroups; ++bit)
        if (sheet.checked(master + 1 + bit))
            mask |= 1u << bit;
    return mask;
}

} // namespace

const std::vector<Page>& settingsPages(bool temporaryMode)
{
    static const std::vector<Page> all = {
        page200(),
        page201(),
        {202,
         "セットアップ",
         {{1100, "デスクトップにショートカットを作成", false},
          {1101, "「送る」メニューに追加", false},
          {1102, "シェルのコンテキストメニューに追加", false},
          {1103, "すべてのファイルに対して表示", false},
          {1104, "シェルのドラッグアンドドロップメニューに追加", false},
          {1105, "すべてのファイルに対して表示", false},
          {1106, "ディレクトリ自動作成を無効にする", false}}},
        associationPage(203, "関連付け", 1150),
        {204, "クリア", {}},
    };
    // Copied from `all`, which therefore has to be initialized first. Both are static, so the
    // returned references stay valid.
    static const std::vector<Page> temporary = {all[0], all[1]};
    return temporaryMode ? temporary : all;
}

const std::vector<Page>& wizardPages()
{
    static const std::vector<Page> pages = {
        {300, "quib 初期設定ウィザード", {}},
        {301, "解凍先ディレクトリ設定 (1/3)",
         {{3050, "既定のディレクトリ", true}, {3051, "解凍時に指定", true}, {3052, "アーカイブと同じ", true}}},
        {302, "ショートカットとコンテキストメニュー (2/3)",
         {{3100, "デスクトップにショートカットを作成", false},
          {3101, "「送る」メニューに追加", false},
          {3102, "エクスプローラのコンテキストメニューに追加", false},
          {3103, "エクスプローラのドラッグアンドドロップメニューに追加", false}}},
        associationPage(303, "関連付け (3/3)", 3150),
        {304, "初期設定完了", {}},
    };
    return pages;
}

const char* sheetCaption(bool temporaryMode)
{
    return temporaryMode ? "quib 1.5.2 テンポラリ環境設定" : "quib 1.5.2 環境設定";
}

// Returns nothing when the folder is acceptable, otherwise the message of the first check that
// fails: existence, then kind of drive, then length.
std::optional<Refusal> validateFolder(const std::string& path)
{
    if (path.empty() && Platform::kEmptyPathIsCurrentDirectory)
        return std::nullopt; // the current directory of each run
    bool exists = false;
    // A path that makes isDirectory throw is treated as a directory that does not exist, so the
    // user gets a refusal instead of an error escaping from the dialog.
    try {
        exists = !path.empty() && isDirectory(path);
    } catch (const std::exception&) {
        exists = false;
    }
    if (!exists)
        return Refusal{"ファイルシステムに実在するディレクトリを指定してください。", kFolderCaption};
    // The drive is queried only for paths of at least three bytes, the length of a root such as
    // C:\; a shorter one counts as Unknown and passes this check.
    Platform::DriveType type = path.size() >= 3 ? Platform::driveType(path) : Platform::DriveType::Unknown;
    if (type == Platform::DriveType::Removable || type == Platform::DriveType::CdRom)
        return Refusal{"リムーバブルメディアまたは CD-ROM 上のディレクトリは指定できません。", kFolderCaption};
    // The 1 is for the terminator, so 259 bytes is the longest path accepted.
    if (path.size() + 1 > 260)
        return Refusal{"選択されたディレクトリ名が長すぎます。", kFolderCaption};
    if (path.size() >= 520) // the literal path is the path itself here
        return Refusal{kLiteralTooLong, kFolderCaption};
    return std::nullopt;
}

// Checks only the form and length of the text; whether the directory exists is not tested.
std::optional<Refusal> validateTemporary(const std::string& text)
{
    int kind = pathKind(text);
    // A full path: a drive or UNC path, or a rooted path where the system has no drives.
    bool full = kind == PathDrive || kind == PathUnc || (kind == PathRooted && Platform::currentDrive().empty());
    if (text.empty() || !full)
        return Refusal{"テンポラリディレクトリ名はフルパスで指定してください。", Caption::Error};
    // 258 bytes is the longest text accepted.
    if (text.size() >= 259)
        return Refusal{"テンポラリディレクトリ名が長すぎます。", Caption::Error};
    return std::nullopt;
}

SettingsSheet::SettingsSheet(ShellOperations& ops) : m_ops(ops)
{
    Settings& s = settings();
    // Any nonzero setting shows as checked; apply writes it back as 1.
    for (const Binding& b : kBindings)
        set(b.id, s.*b.field != 0);
    // The sheet's and the wizard's radio groups both start from the same setting: a Destination of
    // 2 checks 1002 and 3052.
    for (int i = 0; i < 3; ++i) {
        set(1000 + i, s.Destination == static_cast<uint32_t>(i));
        set(3050 + i, s.Destination == static_cast<uint32_t>(i));
    }
    set(1100, m_ops.shortcutExists(Shortcut::Desktop));
    set(1101, m_ops.shortcutExists(Shortcut::SendTo));
    set(1102, s.ContextMenu != 0);
    set(1104, s.DragDropMenu != 0);
    for (int id : {3100, 3101, 3102, 3103})
        set(id, m_ops.available()); // the wizard proposes everything this system can do
    for (int master : {1150, 3150}) {
        set(master, (s.Associations & kAssociationMaster) != 0);
        // The groups show their stored bits even when the master switch is off; they are then
        // disabled but keep their marks.
        for (int bit = 0; bit < kAssociationGroups; ++bit)
            set(master + 1 + bit, (s.Associations & (1u << bit)) != 0);
    }
    // An empty fixed directory is the desktop, or on some systems the
    // current directory of each run, which stays empty here.
    m_folder = s.Path.empty() && !Platform::kEmptyPathIsCurrentDirectory ? s.desktopDirectory : s.Path;
    m_logFileName = s.LogFileName;
    m_temporary = s.Temporary;
    // Has to follow the assignment of m_folder, which this refresh validates.
    refresh200(true);
    refresh201();
    refresh202();
    refreshAssociations(1150, 1151, false);
    refreshAssociations(3150, 3151, false);
}

// An id that was never set counts as unchecked.
bool SettingsSheet::checked(int id) const
{
    auto it = m_checked.find(id);
    return it != m_checked.end() && it->second;
}

// An id without an entry is enabled, so only controls that depend on another one need an entry in
// m_enabled.
bool SettingsSheet::enabled(int id) const
{
    auto it = m_enabled.find(id);
    return it == m_enabled.end() || it->second;
}

// With `validate`, a group that is not on its fixed-directory button returns to it when m_folder
// is refused. Both groups are checked because they share that folder. The rest recomputes which
// controls are enabled and leaves their check marks alone.
void SettingsSheet::refresh200(bool validate)
{
    for (int base : {1000, 3050}) {
        if (validate && !checked(base) && validateFolder(m_folder)) {
            set(base, true);
            set(base + 1, false);
            set(base + 2, false);
        }
    }
    m_enabled[1004] = m_enabled[1005] = checked(1002);
    m_enabled[1007] = checked(1006);
    m_enabled[1009] = m_enabled[1011] = checked(1008);
    // Depends on two levels, so it must come after 1009 has been updated: if 1008 is off, 1010 is
    // disabled even though 1009 is still checked.
    m_enabled[1010] = enabled(1009) && checked(1009);
}

// Disabling a control does not uncheck it, and apply stores its value all the same, so the choice
// is back when the controlling box is checked again.
void SettingsSheet::refresh201()
{
    m_enabled[1051] = checked(1050);
    m_enabled[1055] = m_enabled[1056] = checked(1054);
    m_enabled[1058] = m_enabled[1059] = checked(1057);
    // The log file's text field and its browse button.
    m_enabled[1067] = m_enabled[1068] = checked(1066);
}

void SettingsSheet::refresh202()
{
    m_enabled[1103] = checked(1102);
    m_enabled[1105] = m_enabled[1106] = checked(1104);
}

void SettingsSheet::refreshAssociations(int master, int first, bool clickedMaster)
{
    bool any = false;
    for (int i = 0; i < kAssociationGroups; ++i)
        any = any || checked(first + i);
    // Unchecking the last group switches the master off too. A click on the master itself is
    // exempt; otherwise switching it on with no group checked would be undone at once.
    if (checked(master) && !clickedMaster && !any)
        set(master, false);
    // Comes after the master's final state is known, since the groups are enabled by it.
    for (int i = 0; i < kAssociationGroups; ++i)
        m_enabled[first + i] = checked(master);
}

void SettingsSheet::click(int id)
{
    if (!enabled(id))
        return;
    // 0 stands for a check box, which is toggled; a radio button instead clears the other two of
    // its group and stays set when clicked again.
    int radioBase = (id >= 1000 && id <= 1002) ? 1000 : (id >= 3050 && id <= 3052) ? 3050 : 0;
    if (radioBase != 0) {
        for (int i = 0; i < 3; ++i)
            set(radioBase + i, radioBase + i == id);
    } else {
        set(id, !checked(id));
    }
    // The id range selects the page to refresh. On the folder page the folder is validated again
    // only for the radio buttons and 1006, 1008 and 1009; the other boxes just update what is
    // enabled. The wizard's shell boxes, 3100 to 3103, match no range because nothing depends on
    // them.
    if ((id >= 1000 && id <= 1011) || (id >= 3050 && id <= 3052))
        refresh200(radioBase != 0 || id == 1006 || id == 1008 || id == 1009);
    else if (id >= 1050 && id < 1100)
        refresh201();
    else if (id >= 1100 && id < 1150)
        refresh202();
    else if (id >= 1150 && id < 1200)
        refreshAssociations(1150, 1151, id == 1150);
    else if (id >= 3150 && id < 3200)
        refreshAssociations(3150, 3151, id == 3150);
}

std::optional<Refusal> SettingsSheet::setTemporary(const std::string& text)
{
    // The cut leaves 259 bytes, which validateTemporary still refuses, so an overlong text is
    // rejected and not silently shortened.
    std::string typed = text.substr(0, 259);
    if (auto refusal = validateTemporary(typed))
        return refusal;
    m_temporary = typed;
    return std::nullopt;
}

std::optional<Refusal> SettingsSheet::leavePage(int page)
{
    // The folder must be valid whichever radio button is chosen, because apply stores it in every
    // case.
    if (page == 200)
        return validateFolder(m_folder);
    if (page == 201) {
        // As in setTemporary, the cut text is still long enough to fail the length check below.
        std::string text = m_logFileName.substr(0, 259);
        int kind = pathKind(text);
        bool full = kind == PathDrive || kind == PathUnc || (kind == PathRooted && Platform::currentDrive().empty());
        // The full path is required only while the error log is switched on; the length limit
        // holds either way.
        if (checked(1066) && (text.empty() || !full))
            return Refusal{"ログファイル名はフルパスで指定してください。", Caption::Error};
        if (text.size() >= 259)
            return Refusal{"ログファイル名が長すぎます。", Caption::Error};
    }
    return std::nullopt;
}

void SettingsSheet::apply(UserInterface& ui, bool temporaryMode)
{
    Settings& s = settings();
    // Page 200.
    s.Path = m_folder;
    // A literal path of 520 bytes or more is dropped with a warning instead of being stored cut;
    // Path itself is kept.
    if (m_folder.size() < 520) {
        s.LiteralPath = m_folder;
    } else {
        s.LiteralPath.clear();
        ui.showMessage(kLiteralTooLong, Caption::Caution, Icon::Warning, Buttons::Ok);
    }
    s.Destination = checked(1000) ? 0 : checked(1001) ? 1 : 2;
    s.Temporary = m_temporary;
    // Pages 200 and 201 check boxes, and the log file.
    for (const Binding& b : kBindings)
        if (b.id < 1100)
            s.*b.field = checked(b.id) ? 1 : 0;
    s.LogFileName = m_logFileName.substr(0, 259);
    // Temporary mode stops here, leaving shortcuts, handlers and associations alone. The bindings
    // from 1100 up were skipped above for the same reason and are stored below.
    if (temporaryMode)
        return;
    // Page 202, in this order.
    setShortcutChecked(m_ops, ui, Shortcut::Desktop, checked(1100));
    setShortcutChecked(m_ops, ui, Shortcut::SendTo, checked(1101));
    // The flag is passed by reference and changes only if the registration succeeds, so it keeps
    // describing what is really registered.
    setShellHandler(m_ops, ui, ShellHandler::ContextMenu, checked(1102), s.ContextMenu);
    s.ContextForAll = checked(1103);
    setShellHandler(m_ops, ui, ShellHandler::DragDrop, checked(1104), s.DragDropMenu);
    s.DrapDropForAll = checked(1105);
    s.DrapDropFlat = checked(1106);
    // Page 203.
    uint32_t before = s.Associations;
    // Returns the mask that was reached, which differs from the wanted one if, for example, a
    // newly checked group could not be associated; a single message then covers all groups.
    s.Associations = applyAssociations(m_ops, before, maskFrom(*this, 1150));
    if (s.Associations != maskFrom(*this, 1150))
        ui.showMessage("関連付け操作が失敗しました。", Caption::Error, Icon::Warning, Buttons::Ok);
}

void SettingsSheet::restoreDefaults()
{
    Settings& s = settings();
    // These three record what is currently registered with the shell. They are carried over the
    // reset because the registrations themselves are not undone here, and a later undo relies on
    // them.
    uint32_t contextMenu = s.ContextMenu, dragDrop = s.DragDropMenu, associations = s.Associations;
    resetSettings();
    s.ContextMenu = contextMenu;
    s.DragDropMenu = dragDrop;
    s.Associations = associations;
    s.fileClassMissing = true; // the class key stays as it is
    s.FirstRun = 0;            // no first-run bookkeeping in this save
    // Switched off just for this save and on again afterwards, whatever it was before.
    s.temporaryMode = false;
    saveSettings();
    s.temporaryMode = true;
}

void SettingsSheet::deleteAll(UserInterface& ui)
{
    // Has to run before the settings are deleted: it reads from them which handlers and
    // associations there are to undo.
    undoShellIntegration(m_ops, ui);
    deleteSettings();
    settings().temporaryMode = true;
}

// Nothing is stored until the folder has been accepted, so a refusal leaves the settings as they
// were.
std::optional<Refusal> SettingsSheet::leaveWizardFolderPage()
{
    if (auto refusal = validateFolder(m_folder))
        return refusal;
    Settings& s = settings();
    s.Path = m_folder;
    s.LiteralPath = m_folder.size() < 520 ? m_folder : std::string();
    // Reads the wizard's own radio group; if neither of the first two buttons is checked, the
    // result is 2, as in apply.
    s.Destination = checked(3050) ? 0 : checked(3051) ? 1 : 2;
    return std::nullopt;
}

// Takes effect as soon as the page is left, so what is done here remains even if the wizard goes
// no further.
void SettingsSheet::leaveWizardShellPage(UserInterface& ui)
{
    Settings& s = settings();
    setShortcutChecked(m_ops, ui, Shortcut::Desktop, checked(3100));
    setShortcutChecked(m_ops, ui, Shortcut::SendTo, checked(3101));
    setShellHandler(m_ops, ui, ShellHandler::ContextMenu, checked(3102), s.ContextMenu);
    setShellHandler(m_ops, ui, ShellHandler::DragDrop, checked(3103), s.DragDropMenu);
}

void SettingsSheet::leaveWizardAssociationPage(UserInterface& ui)
{
    Settings& s = settings();
    uint32_t wanted = maskFrom(*this, 3150);
    s.Associations = applyAssociations(m_ops, s.Associations, wanted);
    // A difference means that some group could not be switched as requested; the groups that did
    // succeed stay recorded.
    if (s.Associations != wanted)
        ui.showMessage("関連付け操作が失敗しました。", Caption::Error, Icon::Warning, Buttons::Ok);
}

} // namespace Lk::Ui
