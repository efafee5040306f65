// The POSIX clipboard: the session's own clipboard tools, started with fixed
// argument vectors (never through a shell) and bounded by a timeout, since a
// clipboard owner that stops answering must not hang the program.
//
//   Wayland (WAYLAND_DISPLAY set): wl-paste, emptied with wl-copy --clear
//   X11 (DISPLAY set):             xclip, else xsel
//
// A tool that is not installed passes the turn to the next one; a tool that
// runs and fails means there is no clipboard text to be had. The text is
// read whole when the clipboard is opened, so the block stays the same for
// the whole transaction, and enters the core as CP932.
#include "platform/Clipboard.h"

#include "platform/Text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Lk::Platform {
namespace {

// A tool that has said nothing for this long is taken for hung.
constexpr int kTimeoutMs = 5000;
// Sizes are 32-bit throughout the program.
constexpr size_t kMaxText = 0xFFFFFFFEu;

struct ClipboardTool {
    const char* session; // the environment variable naming the display it serves
    const char* const* readArgs;
    const char* const* emptyArgs; // run with an empty standard input
};

const char* const kWlPaste[] = {"wl-paste", "--no-newline", "--type", "text", nullptr};
const char* const kWlCopyClear[] = {"wl-copy", "--clear", nullptr};
const char* const kXclipOut[] = {"xclip", "-o", "-selection", "clipboard", nullptr};
const char* const kXclipIn[] = {"xclip", "-i", "-selection", "clipboard", nullptr};
const char* const kXselOut[] = {"xsel", "--clipboard", "--output", nullptr};
const char* const kXselClear[] = {"xsel", "--clipboard", "--clear", nullptr};

const ClipboardTool kTools[] = {
    {"WAYLAND_DISPLAY", kWlPaste, kWlCopyClear},
    {"DISPLAY", kXclipOut, kXclipIn},
    {"DISPLAY", kXselOut, kXselClear},
};

long long nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

bool sessionPresent(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

// Starts the tool with standard input empty, standard output into `output`
// (or discarded when it is -1) and standard error discarded; no other
// descriptor of ours reaches it. -1 when it cannot start (not installed).
pid_t startTool(const char* const* args, int output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// True when the tool exits with status 0 before the deadline; a tool still
// running then is killed.
bool finishTool(pid_t pid, long long deadline)
{
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR)
            return false;
        if (nowMs() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

enum class Outcome { Missing, Failed, Done };

// Reads everything the tool prints until it ends.
Outcome readTool(const char* const* args, std::string& text)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return Outcome::Failed;
    pid_t pid = startTool(args, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return Outcome::Missing;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        struct pollfd p = {fds[0], POLLIN, 0};
        int ready = poll(&p, 1, kTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            ok = false; // stalled
            break;
        }
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (text.size() + static_cast<size_t>(n) > kMaxText) {
            ok = false;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    long long deadline = ok ? nowMs() + kTimeoutMs : 0; // a tool given up on is killed at once
    return finishTool(pid, deadline) && ok ? Outcome::Done : Outcome::Failed;
}

class ToolClipboard : public Clipboard {
public:
    bool openClipboard() override
    {
        closeClipboard();
        for (const ClipboardTool& tool : kTools) {
            if (!sessionPresent(tool.session))
                continue;
            std::string text;
            Outcome outcome = readTool(tool.readArgs, text);
            if (outcome == Outcome::Missing)
                continue;
            if (outcome == Outcome::Failed)
                return false;
            m_tool = &tool;
            m_text = std::move(text);
            return true;
        }
        return false;
    }
    bool clipboardText(std::string& text) override
    {
        if (m_tool == nullptr || m_text.empty())
            return false;
        text = fromNativeText(m_text);
        return true;
    }
    void emptyClipboard() override
    {
        if (m_tool == nullptr)
            return;
        pid_t pid = startTool(m_tool->emptyArgs, -1);
        if (pid >= 0)
            finishTool(pid, nowMs() + kTimeoutMs);
    }
    void closeClipboard() override
    {
        m_tool = nullptr;
        m_text.clear();
    }

private:
    const ClipboardTool* m_tool = nullptr;
    std::string m_text; // as the tool printed it
};

} // namespace

std::unique_ptr<Clipboard> createClipboard() { return std::make_unique<ToolClipboard>(); }

} // namespace Lk::Platform
