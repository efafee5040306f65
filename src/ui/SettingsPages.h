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

// Checks a chosen destination folder the way the folder tree is checked.
std::optional<Refusal> validateFolder(const std::string& path);
// Dialog 136: the temporary directory typed by the user.
std::optional<Refusal> validateTemporary(const std::string& text);

class SettingsSheet {
public:
    explicit SettingsSheet(ShellOperations& ops);

    bool checked(int id) const;
    bool enabled(int id) const;
    // A click on a check box or a radio button, with the page's refresh rules.
    void click(int id);
    // A folder chosen in the tree (the page is refreshed as after a selection).
    void setFolder(const std::string& path)
    {
        m_folder = path;
        refresh200(true);
    }
    const std::string& folder() const { return m_folder; }
    void setLogFileName(const std::string& text) { m_logFileName = text; }
    const std::string& logFileName() const { return m_logFileName; }
    const std::string& temporary() const { return m_temporary; }
    // Dialog 136's OK; a refusal keeps the dialog open.
    std::optional<Refusal> setTemporary(const std::string& text);

    // Leaving a page (another tab or OK); a refusal keeps the page.
    std::optional<Refusal> leavePage(int page);
    // OK: every page copies its controls into the settings and performs its shell operations.
    void apply(UserInterface& ui, bool temporaryMode);

    // The clear page's buttons, after the user confirmed; the sheet then closes as cancelled.
    void restoreDefaults();
    void deleteAll(UserInterface& ui);

    // Wizard pages, applied when they are left.
    std::optional<Refusal> leaveWizardFolderPage();
    void leaveWizardShellPage(UserInterface& ui);
    void leaveWizardAssociationPage(UserInterface& ui);

private:
    void set(int id, bool on) { m_checked[id] = on; }
    void refresh200(bool validate);
    void refresh201();
    void refresh202();
    void refreshAssociations(int master, int first, bool clickedMaster);

    ShellOperations& m_ops;
    std::map<int, bool> m_checked;
    std::map<int, bool> m_enabled;
    std::string m_folder;
    std::string m_logFileName;
    std::string m_temporary;
};

} // namespace Lk::Ui
