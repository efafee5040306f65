// The terminal front end of the program (POSIX): message boxes, questions,
// the progress status line, the settings form, the wizard and the log.
#pragma once

#include "ui/UserInterface.h"

#include <memory>
#include <string>

namespace Lk::Platform {

// True when standard input and standard error are both terminals.
bool hasTerminal();

std::unique_ptr<Ui::UserInterface> createTerminalUi(bool terminal);

// A typed path with a leading "~" or "~/" naming the home directory (core text).
std::string expandHome(const std::string& typed);

// Line-oriented terminal I/O shared by the forms (UTF-8 outside, CP932 inside).
class TerminalIo {
public:
    explicit TerminalIo(bool terminal) : m_terminal(terminal) {}
    bool isTerminal() const { return m_terminal; }
    void write(const std::string& coreText);
    void writeLine(const std::string& coreText) { write(coreText + "\n"); }
    // Reads one line (core text); false at end of input or without a terminal.
    bool readLine(std::string& coreText) { return readLine({}, coreText, true); }
    // Writes `prompt`, then reads one line; false at Ctrl+C too (the screen's
    // Cancel). Without echo, echo is off before
    // the prompt appears, so nothing typed after it is ever shown.
    bool readLine(const std::string& prompt, std::string& coreText, bool echo);
    // A prompt answered by one of the letters in `choices` (either case);
    // 0 at end of input and at Ctrl+C.
    char choose(const std::string& prompt, const std::string& choices, char defaultChoice = 0);
    // The same with letters whose case matters (y/n/A/N ...).
    char chooseExact(const std::string& prompt, const std::string& choices);

private:
    bool m_terminal;
};

// The settings window and the first-run wizard as terminal forms.
bool runSettingsForm(TerminalIo& io, Ui::UserInterface& ui);
void runWizardForm(TerminalIo& io, Ui::UserInterface& ui);

} // namespace Lk::Platform
