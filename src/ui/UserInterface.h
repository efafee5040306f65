// What the core asks of the user interface: message boxes, the four
// questions of an extraction, the progress display, the settings window,
// the wizard and the log window. One front end implements it (the terminal
// on POSIX); tests use a scripted fake.
#pragma once

#include "Application/Decision.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Lk {

struct ArchiveEntry;
struct ProgressCounter;
struct CancelFlag;

namespace Ui {

namespace Caption {
constexpr const char* Error = "エラー";
constexpr const char* Caution = "注意";
constexpr const char* Confirm = "確認";
}

enum class Icon { Error, Warning, Information, Question };
enum class Buttons { Ok, YesNo, OkCancel };
enum class Answer { Ok, Cancel, Yes, No };

// The thread whose work the progress display may hold during its cancel question.
class Suspendable {
public:
    virtual ~Suspendable() = default;
    virtual void suspend() = 0;
    virtual void resume() = 0;
};

class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    virtual bool start() = 0;
    virtual void setStatusText(const std::string& text) = 0;
    virtual void setArchiveName(const std::string& text) = 0;
    virtual bool setFileName(const std::string& text) = 0;
    virtual void pauseProgress(bool resetBar) = 0;
    virtual void resumeProgress(bool bringToFront) = 0;
    virtual bool close() = 0;
};

class UserInterface {
public:
    virtual ~UserInterface() = default;
    virtual Answer showMessage(const std::string& text, const char* caption, Icon icon, Buttons buttons) = 0;
    // 0 cancel, 1 this archive, 2 all archives; the directory in `directory`.
    virtual int askDestination(const std::string& referencePath, std::string& directory) = 0;
    // Any decision; for SaveAs `outputPath` holds the new path.
    virtual Decision askOverwrite(std::string& outputPath, const ArchiveEntry& entry) = 0;
    // Ask (cancel), go or skip; on go the password typed or chosen. The
    // question reads settings().password (the last one given) and does not
    // write it: the driver keeps the answer.
    virtual PasswordAnswer askPassword(const std::string& volumePath, const std::string& name) = 0;
    // 0 cancel, 1 OK (name in `name`), 2 skip.
    virtual int askSaveName(const std::string& volumePath, std::string& name) = 0;
    virtual std::unique_ptr<ProgressWindow> createProgressWindow(ProgressCounter& counter, CancelFlag& cancel,
                                                                 Suspendable& worker) = 0;
    // False when the user cancelled.
    virtual bool showSettingsWindow() = 0;
    virtual void runFirstRunWizard() = 0;
    virtual void showLogWindow(const std::string& text) = 0;
    // The log of a run that may not show windows (a script's run): where a
    // front end has a place for it, the text goes there.
    virtual void writeLogText(const std::string&) {}
    // One line of a member list or a test report (what the run was asked to show).
    virtual void writeListing(const std::string&) {}
    // Where an interactive run wrote its files, once per directory at the end.
    virtual void showDestination(const std::string&) {}
    // True once the system asked the run to end (a signal): the run stops as
    // after a confirmed Cancel.
    virtual bool stopRequested() { return false; }
    // The flag the decoders of the run poll; the front end raises it when the
    // run must end. Null when the run is over.
    virtual void watchCancel(CancelFlag*) {}
    // Shift and Control held at start (temporary settings); never on a terminal.
    virtual bool isTemporaryKeyDown() { return false; }
};

} // namespace Ui
} // namespace Lk
