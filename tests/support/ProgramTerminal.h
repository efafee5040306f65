// build/quib driven through a pseudo-terminal, for the tests of the
// interactive program: start it, wait for a text, type, wait for its exit.
#pragma once

#include "driver/TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace Lk::TestKit {

inline long long nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// build/quib on the slave side of a pseudo-terminal.
class Terminal {
public:
    // Each entry of environment sets a variable, or unsets it when its value is empty.
    Terminal(const TempDir& home, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& environment = {})
    {
        m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            std::string h = home.str();
            setenv("HOME", h.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
            setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
            setenv("TMPDIR", (h + "/tmp").c_str(), 1);
            setenv("TERM", "dumb", 1);
            for (const auto& [name, value] : environment) {
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
            if (chdir(h.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv = {const_cast<char*>(QUIB_BINARY)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QUIB_BINARY, argv.data());
            _exit(127);
        }
    }
    ~Terminal()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }
    // Waits until the output holds the text (UTF-8); false after the timeout.
    bool expect(const std::string& text, int timeoutMs = 10000)
    {
        long long end = nowMs() + timeoutMs;
        while (m_output.find(text, m_seen) == std::string::npos) {
            long long left = end - nowMs();
            if (left <= 0 || !pump(static_cast<int>(left)))
                return m_output.find(text, m_seen) != std::string::npos;
        }
        m_seen = m_output.find(text, m_seen) + text.size();
        return true;
    }
    void send(const std::string& text) { EXPECT_EQ(write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // The exit status; a program still running after 20 s is killed (-1).
    int wait()
    {
        int status = 0;
        for (long long end = nowMs() + 20000; waitpid(m_pid, &status, WNOHANG) == 0;) {
            pump(50);
            if (nowMs() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
        }
        while (pump(50)) {
        }
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return m_output; }
    // Whether the terminal echoes what is typed (the program must leave it so).
    bool echoes() const
    {
        struct termios t;
        return tcgetattr(m_master, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }

private:
    bool pump(int timeoutMs)
    {
        struct pollfd p = {m_master, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_output.append(buffer, static_cast<size_t>(n));
        return true;
    }
    int m_master = -1;
    pid_t m_pid = -1;
    bool m_exited = false;
    std::string m_output;
    size_t m_seen = 0;
};

} // namespace Lk::TestKit
