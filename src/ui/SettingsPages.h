// The logic of the settings window's pages, its dialog 136 and the wizard's
// pages: which control edits which setting, the enabling rules, the
// validation messages and what OK applies. A front end shows the controls
// (check boxes by id) and the two text fields, and forwards the user's
// clicks here.
#pragma once

#include "ui/ShellIntegration.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Lk::Ui {

class UserInterface;

struct PageControl {
    int id;
    const char* text;
    bool radio;
};

struct Page {
    int id;
    const char* caption;
    std::vector<PageControl> controls;
};

// The pages of the sheet for the mode (200, 201 in temporary mode; 200 to 204 otherwise).
const std::vector<Page>& settingsPages(bool temporaryMode);
const std::vector<Page>& wizardPages();
const char* sheetCaption(bool temporaryMode);

// A validation failure: the text and its caption; the page stays.
struct Refusal {
    std::string text;
    const char* caption;
};

// A destination folder as the folder tree names it: its file-system path
// (none for a virtual folder or without a selection; empty for the desktop
// itself) and its literal path (none when it cannot be built).
struct FolderChoice {
    std::string path;
    bool hasPath = false;
    std::string literalPath;
    bool hasLiteralPath = false;
};
// A typed folder: its own literal path, a file-system path while it exists.
FolderChoice typedFolder(const std::string& path);

// Checks a chosen destination folder the way the folder tree is checked.
std::optional<Refusal> validateFolder(const FolderChoice& choice);
std::optional<Refusal> validateFolder(const std::string& path);
// Dialog 136: the temporary directory typed by the user.
std::optional<Refusal> validateTemporary(const std::string& text);

class SettingsSheet {
public:
    explicit SettingsSheet(ShellOperations& ops);

    bool checked(int id) const;
    bool enabled(int id) const;
    // A click on a check box or a radio button, with the page's refresh rules;
    // a refusal of the folder by the refresh is to be shown (the radio group
    // is then back on the fixed directory).
    std::optional<Refusal> click(int id);
    // A typed folder (the page is refreshed as after a selection).
    void setFolder(const std::string& path)
    {
        m_folder = typedFolder(path);
        refresh200(true, 0);
    }
    // The folder tree's selection, taken without a refresh.
    void chooseFolder(const FolderChoice& choice) { m_folder = choice; }
    // A folder page (200, 301) is created over a tree that has selected what
    // it could of the stored literal path: the radio buttons from the
    // settings, then the refresh; a refusal is to be shown.
    std::optional<Refusal> openFolderPage(int page, const FolderChoice& choice);
    const std::string& folder() const { return m_folder.path; }
    void setLogFileName(const std::string& text) { m_logFileName = text; }
    const std::string& logFileName() const { return m_logFileName; }
    const std::string& temporary() const { return m_temporary; }
    // Dialog 136's OK; a refusal keeps the dialog open.
    std::optional<Refusal> setTemporary(const std::string& text);

    // Leaving a page (another tab or OK); a refusal keeps the page.
    std::optional<Refusal> leavePage(int page);
    // OK: every page copies its controls into the settings and performs its shell operations.
    void apply(UserInterface& ui, bool temporaryMode);
    // The same for one page (200 to 203), as a property sheet applies each page it created.
    void applyPage(int page, UserInterface& ui);

    // The clear page's buttons, after the user confirmed; the sheet then closes as cancelled.
    void restoreDefaults();
    void deleteAll(UserInterface& ui);

    // Wizard pages, applied when they are left.
    std::optional<Refusal> leaveWizardFolderPage();
    void leaveWizardShellPage(UserInterface& ui);
    void leaveWizardAssociationPage(UserInterface& ui);

private:
    void set(int id, bool on) { m_checked[id] = on; }
    // Validates the folder for the radio group at `radioBase` (0: both, silently).
    std::optional<Refusal> refresh200(bool validate, int radioBase);
    void refresh201();
    void refresh202();
    void refreshAssociations(int master, int first, bool clickedMaster);

    ShellOperations& m_ops;
    std::map<int, bool> m_checked;
    std::map<int, bool> m_enabled;
    FolderChoice m_folder;
    std::string m_logFileName;
    std::string m_temporary;
};

} // namespace Lk::Ui
