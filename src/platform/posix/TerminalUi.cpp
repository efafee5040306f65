// The terminal front end.
//
// Message boxes and the four questions of an extraction become prompts on
// the terminal with the same answers and scopes; passwords are read without
// echo. The progress window becomes one status line on standard error,
// redrawn every 100 ms by a thread of its own; Ctrl+C is its Cancel button:
// the worker is held while the cancel question is open. Without a terminal
// nothing is asked: messages go to standard error and questions get their
// safe answer.
#include "platform/posix/TerminalUi.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "Application/Settings.h"
#include "archive/Archive.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/posix/NativeText.h"
#include "ui/PasswordHistory.h"
#include "ui/Progress.h"
#include "ui/Prompts.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace Lk::Platform {
namespace {

std::mutex g_outputMutex;

// Signals. Ctrl+C goes to the screen that listens (the status line asks
// the cancel question, a prompt answers as its Cancel button); with no
// screen listening, and for SIGTERM and SIGHUP always, the run is ended as
// a confirmed Cancel ends it.
std::atomic<bool> g_progressListening{false}; // the status line is shown and may ask
std::atomic<int> g_promptsOpen{0};
std::atomic<unsigned> g_interrupts{0}; // Ctrl+C not yet taken by a screen
std::atomic<bool> g_stopRequested{false};
std::atomic<CancelFlag*> g_cancelFlag{nullptr};

void onSignal(int number)
{
    bool listened = number == SIGINT && (g_progressListening.load() || g_promptsOpen.load() > 0);
    if (!listened) {
        g_stopRequested.store(true);
        if (CancelFlag* flag = g_cancelFlag.load())
            flag->set();
    }
    g_interrupts.fetch_add(1); // a prompt that is open ends as cancelled either way
}

void catchSignals()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    // Restarted calls: the worker's reads and writes never fail because a
    // signal came by; the prompts wait in short polls and see it themselves.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
}

bool takeInterrupt()
{
    unsigned pending = g_interrupts.load();
    while (pending != 0 && !g_interrupts.compare_exchange_weak(pending, 0)) {
    }
    return pending != 0;
}

void writeNative(int fd, const std::string& native)
{
    size_t done = 0;
    while (done < native.size()) {
        ssize_t n = ::write(fd, native.data() + done, native.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string crlfToLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

std::string captionPrefix(const char* caption) { return std::string("[") + caption + "] "; }

// ---- the status line -------------------------------------------------------

int terminalColumns()
{
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        return ws.ws_col;
    return 80;
}

// The core text cut to at most `width` columns (double-byte characters are two).
std::string fitColumns(const std::string& text, int width)
{
    int used = 0;
    size_t i = 0;
    for (; i < text.size(); i += charLength(text, i)) {
        int w = static_cast<int>(charLength(text, i));
        if (used + w > width)
            break;
        used += w;
    }
    return text.substr(0, i);
}

class TerminalProgress : public Ui::ProgressWindow {
public:
    // The status line writes to the terminal directly (stderr); it takes the
    // prompt I/O only to be made beside it.
    TerminalProgress(TerminalIo&, ProgressCounter& counter, CancelFlag& cancel)
        : m_counter(counter), m_activity(cancel),
          m_question(toNativeText(std::string("[確認] ") + Ui::kCancelQuestion + " (y/n): "))
    {
    }
    ~TerminalProgress() override { close(); }

    bool start() override
    {
        if (m_thread.joinable())
            return false;
        m_running.store(true);
        m_thread = std::thread([this] { loop(); });
        return true;
    }
    void setStatusText(const std::string& text) override { setText(m_status, text); }
    void setArchiveName(const std::string& text) override { setText(m_archive, text); }
    bool setFileName(const std::string& text) override
    {
        m_file.post(text);
        return m_running.load();
    }
    void pauseProgress(bool resetBar) override
    {
        if (!m_activity.pause())
            return;
        g_progressListening.store(false);
        if (resetBar)
            m_barReset.store(true);
        std::lock_guard lock(g_outputMutex);
        clearLine();
    }
    void resumeProgress(bool) override
    {
        m_activity.resume();
        g_progressListening.store(true);
    }
    bool close() override
    {
        if (!m_thread.joinable())
            return false;
        {
            std::lock_guard lock(m_wakeMutex);
            m_running.store(false);
        }
        m_wake.notify_one();
        m_thread.join();
        g_progressListening.store(false);
        std::lock_guard lock(g_outputMutex);
        clearLine();
        return true;
    }

private:
    void setText(std::string& field, const std::string& text)
    {
        std::lock_guard lock(m_textMutex);
        field = text;
    }
    void clearLine()
    {
        if (m_drawn)
            writeNative(STDERR_FILENO, "\r\033[K");
        m_drawn = false;
    }
    unsigned percent()
    {
        if (m_barReset.exchange(false))
            return 0;
        return Ui::progressPercent(m_counter.done.load(std::memory_order_relaxed),
                                   m_counter.total.load(std::memory_order_relaxed));
    }
    void draw()
    {
        std::string status, archive, file = m_file.take();
        {
            std::lock_guard lock(m_textMutex);
            status = m_status;
            archive = m_archive;
        }
        unsigned p = percent();
        char bar[32];
        int filled = static_cast<int>(p / 10);
        std::snprintf(bar, sizeof bar, " [%.*s%.*s] %3u%%", filled, "##########", 10 - filled, "          ", p);
        int room = terminalColumns() - 1 - static_cast<int>(std::string(bar).size());
        std::string line = fitColumns(status, room / 2) + " | " + fitColumns(archive, room / 3) + " | ";
        line = visibleControls(toNativePath(fitColumns(line + file, room)), false) + bar;
        std::lock_guard lock(g_outputMutex); // m_drawn is cleared on other threads too
        if (m_drawn && line == m_lastLine)
            return; // nothing changed: the terminal keeps what it shows
        writeNative(STDERR_FILENO, "\r\033[K" + line);
        m_lastLine = line;
        m_drawn = true;
    }
    // On this thread, with the worker held at its next poll of the cancel flag.
    void confirmCancel()
    {
        m_activity.confirmCancel(
            [this] {
                writeNative(STDERR_FILENO, "\r\033[K");
                writeNative(STDERR_FILENO, m_question);
                // A second Ctrl+C answers Yes; so does the end of the input.
                char answer = 0, c = 0;
                for (;;) {
                    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
                    if (takeInterrupt() || g_stopRequested.load()) {
                        writeNative(STDERR_FILENO, "\n");
                        return true;
                    }
                    if (poll(&p, 1, 100) <= 0)
                        continue;
                    if (::read(STDIN_FILENO, &c, 1) != 1)
                        return true;
                    if (c == '\n')
                        break;
                    if (answer == 0 && c != ' ')
                        answer = c;
                }
                return answer == 'y' || answer == 'Y';
            },
            [] {
                g_progressListening.store(false);
                g_promptsOpen.fetch_add(1);
            },
            [this] {
                g_promptsOpen.fetch_sub(1);
                m_drawn = false;
                g_progressListening.store(true);
            });
    }
    void loop()
    {
        while (m_running.load()) {
            {
                std::unique_lock lock(m_wakeMutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_running.load(); });
            }
            if (m_activity.isActive() && takeInterrupt())
                confirmCancel();
            if (m_activity.isActive() && m_running.load())
                draw();
        }
    }

    ProgressCounter& m_counter;
    Ui::ProgressActivity m_activity;
    std::string m_question;
    std::thread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake; // ends the 100 ms wait at once when the display closes
    std::mutex m_textMutex;
    std::string m_status, m_archive;
    Ui::PendingName m_file;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_barReset{false};
    bool m_drawn = false;
    std::string m_lastLine;
};

// ---- the front end ---------------------------------------------------------

// A save-as name typed without a directory is saved beside the file it replaces.
std::string saveAsPath(const std::string& outputPath, const std::string& typed)
{
    std::string path = commandTextToPath(expandHome(typed));
    if (pathKind(path) == PathRelative && findChar(path, '\\', 0) == npos)
        return directoryPart(outputPath, true) + path;
    return makeAbsolute(path);
}

// The one-step overwrite question: the letter gives the choice and its scope.
struct OverwriteKey {
    char key;
    Decision answer;
    const char* text;
};
constexpr OverwriteKey kOverwriteKeys[] = {
    {'y', Decision::GoMember, "はい"},
    {'n', Decision::SkipMember, "スキップ"},
    {'A', Decision::GoArchive, "このアーカイブは全て上書き"},
    {'N', Decision::SkipArchive, "このアーカイブは全てスキップ"},
    {'Y', Decision::GoRun, "全てのアーカイブで上書き"},
    {'S', Decision::SkipRun, "全てのアーカイブでスキップ"},
    {'r', Decision::SaveAs, "別名で保存..."},
    {'q', Decision::Ask, "キャンセル"},
};

const char* scopeText(DecisionScope scope)
{
    return scope == DecisionScope::AllArchives   ? "全てのアーカイブ"
           : scope == DecisionScope::ThisArchive ? "このアーカイブ"
                                                 : "このファイルのみ";
}

class TerminalUi : public Ui::UserInterface {
public:
    explicit TerminalUi(bool terminal) : m_io(terminal) { catchSignals(); }

    Ui::Answer showMessage(const std::string& text, const char* caption, Ui::Icon, Ui::Buttons buttons) override
    {
        std::string line = captionPrefix(caption) + text;
        if (buttons == Ui::Buttons::Ok || !m_io.isTerminal()) {
            m_io.writeLine(line);
            if (buttons == Ui::Buttons::Ok)
                return Ui::Answer::Ok;
            return buttons == Ui::Buttons::YesNo ? Ui::Answer::No : Ui::Answer::Cancel;
        }
        // Ctrl+C or the end of the input answers as the box's last button.
        if (buttons == Ui::Buttons::YesNo)
            return m_io.choose(line + " [y/n]", "yn") == 'y' ? Ui::Answer::Yes : Ui::Answer::No;
        return m_io.choose(line + " [y=OK / n=キャンセル]", "yn") == 'y' ? Ui::Answer::Ok : Ui::Answer::Cancel;
    }

    int askDestination(const std::string& referencePath, std::string& directory) override
    {
        m_io.writeLine("== 解凍先の指定 ==");
        m_io.writeLine("アーカイブ: " + pathToCommandText(referencePath));
        std::string proposal = directoryPart(referencePath, false);
        for (;;) {
            // One line: the directory, and " *" after it (or "*" alone) keeps it for all archives.
            m_io.write("解凍先 [" + pathToCommandText(proposal) + "] (末尾に * で全てのアーカイブ): ");
            std::string typed;
            if (!m_io.readLine(typed))
                return 0;
            int scope = 1;
            while (!typed.empty() && typed.back() == ' ')
                typed.pop_back();
            if (!typed.empty() && typed.back() == '*' && (typed.size() == 1 || typed[typed.size() - 2] == ' ')) {
                scope = 2;
                typed.pop_back();
                while (!typed.empty() && typed.back() == ' ')
                    typed.pop_back();
            }
            std::string chosen = typed.empty() ? proposal : makeAbsolute(commandTextToPath(expandHome(typed)));
            if (chosen.empty())
                continue; // OK stays disabled while the field is empty
            Ui::FieldText field = Ui::takeField(chosen, Ui::kMaxPathField);
            if (field.filled)
                showMessage(Ui::kLongDestinationWarning, Ui::Caption::Caution, Ui::Icon::Warning, Ui::Buttons::Ok);
            directory = field.text;
            return Ui::destinationAnswer(true, scope == 2);
        }
    }

    Decision askOverwrite(std::string& outputPath, const ArchiveEntry& entry) override
    {
        m_io.writeLine("== 上書き確認 ==");
        m_io.writeLine("既存のファイルに上書きしますか？");
        m_io.writeLine("  " + pathToCommandText(outputPath));
        Ui::OverwriteInfo info = Ui::describeOverwrite(outputPath, entry);
        m_io.writeLine("既存のファイル: サイズ " + info.existingSize + " / 更新日時 " + info.existingTime);
        m_io.writeLine("解凍ファイル: サイズ " + info.extractedSize + " / 更新日時 " + info.extractedTime);
        std::string prompt, keys;
        for (const OverwriteKey& k : kOverwriteKeys) {
            prompt += std::string(prompt.empty() ? "" : " ") + "[" + k.key + "]" + k.text;
            keys += k.key;
        }
        for (;;) {
            char c = m_io.chooseExact(prompt, keys);
            const OverwriteKey* key = nullptr;
            for (const OverwriteKey& k : kOverwriteKeys)
                if (k.key == c)
                    key = &k;
            if (key == nullptr || key->answer == Decision::Ask)
                return Decision::Ask;
            if (key->answer != Decision::SaveAs)
                return key->answer;
            m_io.write("保存ファイル名を指定してください [" + pathToCommandText(outputPath) + "]: ");
            std::string typed;
            if (!m_io.readLine(typed))
                return Decision::Ask; // Ctrl+C here is the overwrite question's Cancel
            if (typed.empty())
                continue; // the overwrite question stays open
            std::string chosen = saveAsPath(outputPath, typed);
            if (chosen.empty() || chosen.size() >= 260)
                continue;
            outputPath = chosen;
            return Decision::SaveAs;
        }
    }

    PasswordAnswer askPassword(const std::string& volumePath, const std::string& name) override
    {
        Settings& s = settings();
        m_io.writeLine("== パスワードの入力 ==");
        m_io.writeLine("アーカイブ: " + pathToCommandText(errorLog().shownPath(volumePath)));
        m_io.writeLine("ファイル: " + pathToCommandText(name));
        Ui::PasswordForm form = Ui::openPasswordForm(s, Ui::loadPasswordHistory());
        std::vector<std::string> offered = Ui::historyNewestFirst(form.history);
        if (!offered.empty()) {
            m_io.writeLine("履歴: #番号 で選べます");
            for (size_t i = 0; i < offered.size(); ++i)
                m_io.writeLine("  #" + std::to_string(i + 1) + " " + (s.ShowPassword ? offered[i] : std::string("********")));
        }
        Ui::Scope scope = form.scope;
        // One line: the password (Enter alone takes the last one, or skips
        // when there is none); the scope is the one the settings keep.
        std::string prompt = std::string("パスワード") + (s.password.empty() ? " [Enter でスキップ]" : " [Enter で前回のパスワード]") +
                             " (適用範囲: " + scopeText(scope) + (s.ShowPassword ? "" : ", 表示しない") + "): ";
        std::string typed;
        if (!m_io.readLine(prompt, typed, s.ShowPassword != 0)) {
            m_io.writeLine("");
            return {};
        }
        if (!s.ShowPassword)
            m_io.writeLine("");
        if (typed.size() > 1 && typed[0] == '#') {
            size_t index = static_cast<size_t>(std::atoi(typed.c_str() + 1));
            if (index >= 1 && index <= offered.size())
                typed = offered[index - 1];
        }
        if (!typed.empty())
            form.password = Ui::takeField(typed, Ui::kMaxPassword).text;
        if (!Ui::okEnabled(form.password))
            return {skipDecision(scope), {}};
        Decision answer = static_cast<Decision>(Ui::acceptPassword(s, form, Ui::savePasswordHistory));
        return {answer, form.password};
    }

    int askSaveName(const std::string& volumePath, std::string& name) override
    {
        m_io.writeLine("== 解凍ファイル名の指定 ==");
        m_io.writeLine("アーカイブ: " + pathToCommandText(errorLog().shownPath(volumePath)));
        for (;;) {
            m_io.write("解凍ファイル名 [" + pathToCommandText(name) + "] (- でスキップ): ");
            std::string typed;
            if (!m_io.readLine(typed))
                return 0;
            if (typed == "-")
                return 2;
            std::string chosen = typed.empty() ? name : Ui::takeField(commandTextToPath(typed), Ui::kMaxPathField).text;
            if (chosen.empty())
                continue;
            name = chosen;
            return 1;
        }
    }

    std::unique_ptr<Ui::ProgressWindow> createProgressWindow(ProgressCounter& counter, CancelFlag& cancel,
                                                             Ui::Suspendable&) override
    {
        return std::make_unique<TerminalProgress>(m_io, counter, cancel);
    }

    bool showSettingsWindow() override
    {
        if (!m_io.isTerminal()) {
            m_io.writeLine("[注意] 環境設定には端末が必要です。");
            return false;
        }
        return runSettingsForm(m_io, *this);
    }

    void runFirstRunWizard() override
    {
        if (!m_io.isTerminal()) {
            m_io.writeLine("[注意] 初期設定ウィザードには端末が必要です。既定の設定で保存します。");
            return;
        }
        runWizardForm(m_io, *this);
    }

    void showLogWindow(const std::string& text) override
    {
        m_io.writeLine("== エラーログ ==");
        writeLogText(text);
    }

    // Paths in the log are shown the Linux way, names without control bytes.
    void writeLogText(const std::string& text) override
    {
        std::lock_guard lock(g_outputMutex);
        writeNative(STDERR_FILENO, visibleControls(crlfToLf(toNativePath(text)), false));
    }

    // What the user asked to see goes to standard output, one line each.
    void writeListing(const std::string& line) override
    {
        std::lock_guard lock(g_outputMutex);
        if (g_progressListening.load() && isatty(STDERR_FILENO) && isatty(STDOUT_FILENO))
            writeNative(STDERR_FILENO, "\r\033[K"); // the status line makes room; it is drawn again below
        writeNative(STDOUT_FILENO, visibleControls(toNativePath(line), false) + "\n");
    }

    void showDestination(const std::string& directory) override
    {
        std::string native = toNativePath(directory);
        while (native.size() > 1 && native.back() == '/')
            native.pop_back();
        std::lock_guard lock(g_outputMutex);
        writeNative(STDERR_FILENO, toNativeText("解凍先: ") + visibleControls(native, false) + "\n");
    }

    bool stopRequested() override { return g_stopRequested.load(); }
    void watchCancel(CancelFlag* flag) override
    {
        g_cancelFlag.store(flag);
        if (flag != nullptr && g_stopRequested.load())
            flag->set();
    }

private:
    TerminalIo m_io;
};

} // namespace

// "~" and "~/..." typed at a prompt name the home directory, as in the shell.
std::string expandHome(const std::string& typed)
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || typed.empty() || typed[0] != '~' || (typed.size() > 1 && typed[1] != '/'))
        return typed;
    return fromNativeText(home) + typed.substr(1);
}

bool hasTerminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

std::unique_ptr<Ui::UserInterface> createTerminalUi(bool terminal) { return std::make_unique<TerminalUi>(terminal); }

void TerminalIo::write(const std::string& coreText)
{
    std::lock_guard lock(g_outputMutex);
    writeNative(STDERR_FILENO, visibleControls(toNativeText(coreText), false));
}

bool TerminalIo::readLine(const std::string& prompt, std::string& coreText, bool echo)
{
    struct termios saved, quiet;
    bool hidden = m_terminal && !echo && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hidden) {
        quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    if (!prompt.empty())
        write(prompt);
    if (!m_terminal)
        return false;
    // Waits in short steps, so that Ctrl+C (or a signal that ends the run)
    // ends the prompt whichever thread the signal was delivered to.
    g_promptsOpen.fetch_add(1);
    std::string native;
    char c = 0;
    bool got = false, interrupted = false;
    for (;;) {
        if (takeInterrupt() || g_stopRequested.load()) {
            interrupted = true;
            break;
        }
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got = true;
        if (c == '\n')
            break;
        native += c;
    }
    g_promptsOpen.fetch_sub(1);
    if (hidden)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (interrupted) {
        write("\n");
        return false;
    }
    if (!native.empty() && native.back() == '\r')
        native.pop_back();
    coreText = fromNativeText(native);
    return got;
}

char TerminalIo::choose(const std::string& prompt, const std::string& choices, char defaultChoice)
{
    for (;;) {
        write(prompt + (defaultChoice ? std::string(" [") + defaultChoice + "]" : std::string()) + ": ");
        std::string line;
        if (!readLine(line))
            return 0;
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) {
            if (defaultChoice)
                return defaultChoice;
            continue;
        }
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[first])));
        if (choices.find(c) != std::string::npos)
            return c;
    }
}

char TerminalIo::chooseExact(const std::string& prompt, const std::string& choices)
{
    for (;;) {
        write(prompt + ": ");
        std::string line;
        if (!readLine(line))
            return 0;
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && choices.find(line[first]) != std::string::npos)
            return line[first];
    }
}

} // namespace Lk::Platform
