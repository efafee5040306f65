// The terminal front end.
//
// Message boxes and the four questions of an extraction become prompts on
// the terminal with the same answers and scopes; passwords are read without
// echo. The progress window becomes one status line on standard error,
// redrawn every 100 ms by a thread of its own; Ctrl+C is its Cancel button:
// the worker is held while the cancel question is open. Without a terminal
// nothing is asked: messages go to standard error and questions get their
// safe answer.
#include "platform/TerminalUi.h"

#include "Application/Path.h"
#include "Application/Settings.h"
#include "archive/Archive.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "ui/PasswordHistory.h"
#include "ui/Progress.h"
#include "ui/Prompts.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace Lk::Platform {
namespace {

std::mutex g_outputMutex;
std::atomic<bool> g_progressActive{false};
std::atomic<bool> g_interrupted{false};

void onInterrupt(int)
{
    if (g_progressActive.load()) {
        g_interrupted.store(true);
        return;
    }
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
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
        g_interrupted.store(false);
        g_progressActive.store(true);
        struct sigaction action = {};
        action.sa_handler = onInterrupt;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previousInterrupt);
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
        if (resetBar)
            m_barReset.store(true);
        std::lock_guard lock(g_outputMutex);
        clearLine();
    }
    void resumeProgress(bool) override { m_activity.resume(); }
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
        g_progressActive.store(false);
        sigaction(SIGINT, &m_previousInterrupt, nullptr);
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
        line = toNativeText(fitColumns(line + file, room)) + bar;
        if (m_drawn && line == m_lastLine)
            return; // nothing changed: the terminal keeps what it shows
        std::lock_guard lock(g_outputMutex);
        writeNative(STDERR_FILENO, "\r\033[K" + line);
        m_lastLine = line;
        m_drawn = true;
    }
    // On this thread, with the worker held at its next poll of the cancel flag.
    void confirmCancel()
    {
        m_activity.confirmCancel([this] {
            writeNative(STDERR_FILENO, "\r\033[K");
            writeNative(STDERR_FILENO, m_question);
            char answer = 0, c = 0;
            while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
                if (answer == 0 && c != ' ')
                    answer = c;
            g_interrupted.store(false);
            m_drawn = false;
            return answer == 'y' || answer == 'Y';
        });
    }
    void loop()
    {
        while (m_running.load()) {
            {
                std::unique_lock lock(m_wakeMutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_running.load(); });
            }
            if (g_interrupted.exchange(false))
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
    struct sigaction m_previousInterrupt = {};
};

// ---- the front end ---------------------------------------------------------

int scopeChoice(TerminalIo& io, const char* title, int defaultScope)
{
    io.writeLine(std::string(title));
    char def = static_cast<char>('0' + (defaultScope >= 1 && defaultScope <= 3 ? defaultScope : 1));
    char c = io.choose("  [1] このファイルのみ  [2] このアーカイブ  [3] 全てのアーカイブ", "123", def);
    return c == 0 ? 0 : c - '0';
}

class TerminalUi : public Ui::UserInterface {
public:
    explicit TerminalUi(bool terminal) : m_io(terminal) {}

    Ui::Answer showMessage(const std::string& text, const char* caption, Ui::Icon, Ui::Buttons buttons) override
    {
        std::string line = captionPrefix(caption) + text;
        if (buttons == Ui::Buttons::Ok || !m_io.isTerminal()) {
            m_io.writeLine(line);
            if (buttons == Ui::Buttons::Ok)
                return Ui::Answer::Ok;
            return buttons == Ui::Buttons::YesNo ? Ui::Answer::No : Ui::Answer::Cancel;
        }
        if (buttons == Ui::Buttons::YesNo)
            return m_io.choose(line + " (y/n)", "yn") == 'y' ? Ui::Answer::Yes : Ui::Answer::No;
        return m_io.choose(line + " (o=OK / c=キャンセル)", "oc") == 'o' ? Ui::Answer::Ok : Ui::Answer::Cancel;
    }

    int askDestination(const std::string& referencePath, std::string& directory) override
    {
        m_io.writeLine("== 解凍先の指定 ==");
        m_io.writeLine("アーカイブ: " + pathToCommandText(referencePath));
        std::string proposal = directoryPart(referencePath, false);
        for (;;) {
            m_io.write("解凍先 [" + pathToCommandText(proposal) + "]: ");
            std::string typed;
            if (!m_io.readLine(typed))
                return 0;
            std::string chosen = typed.empty() ? proposal : makeAbsolute(commandTextToPath(typed));
            if (chosen.empty())
                continue; // OK stays disabled while the field is empty
            Ui::FieldText field = Ui::takeField(chosen, Ui::kMaxPathField);
            if (field.filled)
                showMessage(Ui::kLongDestinationWarning, Ui::Caption::Caution, Ui::Icon::Warning, Ui::Buttons::Ok);
            chosen = field.text;
            m_io.writeLine("解凍先の適用範囲");
            char c = m_io.choose("  [1] このアーカイブのみ  [2] 全てのアーカイブ  [c] キャンセル", "12c", '1');
            if (c == 0 || c == 'c')
                return 0;
            directory = chosen;
            return Ui::destinationAnswer(true, c == '2');
        }
    }

    int askOverwrite(std::string& outputPath, const ArchiveEntry& entry) override
    {
        m_io.writeLine("== 上書き確認 ==");
        m_io.writeLine("既存のファイルに上書きしますか？");
        m_io.writeLine("  " + pathToCommandText(outputPath));
        Ui::OverwriteInfo info = Ui::describeOverwrite(outputPath, entry);
        m_io.writeLine("既存のファイル: サイズ " + info.existingSize + " / 更新日時 " + info.existingTime);
        m_io.writeLine("解凍ファイル: サイズ " + info.extractedSize + " / 更新日時 " + info.extractedTime);
        for (;;) {
            char c = m_io.choose("[y] はい  [s] スキップ  [r] 別名で保存...  [c] キャンセル", "ysrc");
            if (c == 0 || c == 'c')
                return 0;
            if (c == 'r') {
                m_io.write("保存ファイル名を指定してください [" + pathToCommandText(outputPath) + "]: ");
                std::string typed;
                if (!m_io.readLine(typed) || typed.empty())
                    continue; // the overwrite question stays open
                std::string chosen = makeAbsolute(commandTextToPath(typed));
                if (chosen.empty() || chosen.size() >= 260)
                    continue;
                outputPath = chosen;
                return Ui::kOverwriteSaveAs;
            }
            int scope = scopeChoice(m_io, "「はい」または「スキップ」の適用範囲", 1);
            if (scope == 0)
                return 0;
            return Ui::overwriteAnswer(c == 'y' ? Ui::OverwriteButton::Yes : Ui::OverwriteButton::Skip,
                                       static_cast<Ui::Scope>(scope));
        }
    }

    int askPassword(const std::string& volumePath, const std::string& name) override
    {
        Settings& s = settings();
        m_io.writeLine("== パスワードの入力 ==");
        m_io.writeLine("アーカイブ: " + pathToCommandText(volumePath));
        m_io.writeLine("ファイル: " + name);
        Ui::PasswordForm form = Ui::openPasswordForm(s, Ui::loadPasswordHistory());
        std::vector<std::string> offered = Ui::historyNewestFirst(form.history);
        if (!offered.empty()) {
            m_io.writeLine("履歴: 番号の前に # を付けて選べます");
            for (size_t i = 0; i < offered.size(); ++i)
                m_io.writeLine("  #" + std::to_string(i + 1) + " " + (s.ShowPassword ? offered[i] : std::string("********")));
        }
        std::string& password = form.password;
        for (;;) {
            std::string prompt = std::string("パスワード") + (password.empty() ? "" : " [Enter で前回のパスワード]") +
                                 (s.ShowPassword ? "" : " (表示しない)") + ": ";
            std::string typed;
            if (!m_io.readLine(prompt, typed, s.ShowPassword != 0)) {
                m_io.writeLine("");
                return 0;
            }
            if (!s.ShowPassword)
                m_io.writeLine("");
            if (typed.size() > 1 && typed[0] == '#') {
                size_t index = static_cast<size_t>(std::atoi(typed.c_str() + 1));
                if (index >= 1 && index <= offered.size())
                    typed = offered[index - 1];
            }
            if (!typed.empty())
                password = Ui::takeField(typed, Ui::kMaxPassword).text;
            char c = m_io.choose("[o] OK  [s] スキップ  [v] 表示の切り替え  [c] キャンセル", "osvc", 'o');
            if (c == 'v') {
                s.ShowPassword = s.ShowPassword ? 0 : 1;
                continue;
            }
            if (c == 0 || c == 'c')
                return 0;
            if (c == 'o' && !Ui::okEnabled(password))
                continue; // OK needs a password
            int scope = scopeChoice(m_io, "「OK」または「スキップ」の適用範囲", static_cast<int>(form.scope));
            if (scope == 0)
                return 0;
            form.scope = static_cast<Ui::Scope>(scope);
            if (c == 's')
                return Ui::passwordAnswer(Ui::PasswordButton::Skip, form.scope);
            form.keepHistory = m_io.choose("履歴保存 (y/n)", "yn", form.keepHistory ? 'y' : 'n') == 'y';
            return Ui::acceptPassword(s, form, Ui::savePasswordHistory);
        }
    }

    int askSaveName(const std::string& volumePath, std::string& name) override
    {
        m_io.writeLine("== 解凍ファイル名の指定 ==");
        m_io.writeLine("アーカイブ: " + pathToCommandText(volumePath));
        for (;;) {
            m_io.write("解凍ファイル名 [" + name + "]: ");
            std::string typed;
            if (!m_io.readLine(typed))
                return 0;
            std::string chosen = Ui::takeField(typed.empty() ? name : typed, Ui::kMaxPathField).text;
            char c = m_io.choose("[o] OK  [s] スキップ  [c] キャンセル", "osc", 'o');
            if (c == 0 || c == 'c')
                return 0;
            if (c == 's')
                return 2;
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

    // Paths in the log are shown the Linux way.
    void writeLogText(const std::string& text) override
    {
        std::lock_guard lock(g_outputMutex);
        writeNative(STDERR_FILENO, crlfToLf(toNativePath(text)));
    }

private:
    TerminalIo m_io;
};

} // namespace

bool hasTerminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

std::unique_ptr<Ui::UserInterface> createTerminalUi(bool terminal) { return std::make_unique<TerminalUi>(terminal); }

void TerminalIo::write(const std::string& coreText)
{
    std::lock_guard lock(g_outputMutex);
    writeNative(STDERR_FILENO, toNativeText(coreText));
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
    std::string native;
    char c = 0;
    bool got = false;
    for (;;) {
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
    if (hidden)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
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

} // namespace Lk::Platform
