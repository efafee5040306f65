// Helpers of the program's tests: a temporary directory that is removed
// afterwards, an isolated settings store, shell commands, running build/quib,
// and a scripted user interface.
#pragma once

#include "Application/Settings.h"
#include "archive/Archive.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "support/Archives.h"
#include "support/Scratch.h"
#include "support/Settings.h"
#include "support/SettingsStore.h"
#include "support/ShellOutput.h"
#include "support/System.h"
#include "ui/UserInterface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


namespace Lk::TestKit {

namespace fs = std::filesystem;

// A UTF-8 literal (a Linux name or file text) as bytes.
inline std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class TempDir {
public:
    const fs::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    // The same directory as a core path (CP932, backslashes).
    std::string core() const { return m_scratch.core(); }
    // A core path below it.
    std::string operator/(const std::string& relative) const { return m_scratch / relative; }

private:
    TestSupport::ScratchDir m_scratch;
    fs::path m_path = fs::path(Platform::toNativePath(m_scratch.core()));
};

inline void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its exit status (-1 where no Linux shell can run).
inline int sh(const std::string& command) { return TestSupport::runShell(command); }

// Points the settings store at a directory of its own for the test's life.
class IsolatedSettings {
public:
    explicit IsolatedSettings(const std::string& settingsText = std::string())
    {
#ifdef _WIN32
        m_hadFileClass = TestSupport::fileClassExists();
        TestSupport::importRegistryText(settingsText); // the real registry of the test's prefix
#else
        m_saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        TestSupport::setEnvironment("XDG_CONFIG_HOME", (m_dir.path() / "config").string().c_str());
        if (!settingsText.empty())
            writeFile(file(), settingsText);
#endif
        Platform::registryReload();
        resetSettings();
    }
    ~IsolatedSettings()
    {
#ifdef _WIN32
        TestSupport::clearProgramSettings();
        if (!m_hadFileClass)
            TestSupport::removeFileClass();
#else
        TestSupport::setEnvironment("XDG_CONFIG_HOME", m_saved.empty() ? nullptr : m_saved.c_str());
#endif
        Platform::registryReload();
        resetSettings();
    }
    fs::path file() const { return m_dir.path() / "config" / "quib" / "settings.reg"; }
    const TempDir& dir() const { return m_dir; }
    // What the store holds now, as REGEDIT4 text (the file on POSIX, the registry exported on Windows).
    std::string storeText() const { return TestSupport::settingsStoreText(m_dir.core() + "\\config\\quib\\settings.reg"); }

private:
    TempDir m_dir;
    std::string m_saved;
    bool m_hadFileClass = false;
};

// The settings file the end-to-end runs start from.
inline std::string settingsFile(const std::vector<std::string>& values)
{
    std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Larkspire\\quib]\n\"FirstRun\"=dword:00000000\n"
                       "\"Version\"=dword:01040000\n\"AutoOpen\"=dword:00000000\n\"AutoCreateSmart\"=dword:00000000\n";
    for (const std::string& v : values)
        text += v + "\n";
    return text;
}

struct RunResult {
    int status = -1;
    std::string output; // standard output and standard error together
};

// Runs build/quib with the arguments in a home of its own, stdin from /dev/null.
#ifdef _WIN32
inline RunResult runQuib(const TempDir& home, const std::vector<std::string>& args)
{
    std::vector<std::string> coreArgs;
    for (const std::string& a : args)
        coreArgs.push_back(Platform::fromNativeText(a));
    TestSupport::ProgramOutput out =
        TestSupport::runProgram(TestSupport::buildTreePath(QUIB_BINARY), coreArgs, home.core());
    return {out.status, out.output};
}
#else
inline RunResult runQuib(const TempDir& home, const std::vector<std::string>& args)
{
    std::string command = "cd " + shellQuote(home.str()) + " && HOME=" + shellQuote(home.str()) +
                          " XDG_CONFIG_HOME=" + shellQuote(home.str() + "/config") +
                          " XDG_DATA_HOME=" + shellQuote(home.str() + "/data") +
                          " TMPDIR=" + shellQuote(home.str() + "/tmp") + " " + QUIB_BINARY;
    for (const std::string& a : args)
        command += " " + shellQuote(a);
    fs::create_directories(home.path() / "tmp");
    TestSupport::ShellOutput out = TestSupport::runShellCapturing(command + " </dev/null 2>&1");
    return {out.status, out.output};
}
#endif

// A ustar archive of the members in order. A member without data is a
// hole of `size` zeros in the file, so a member of a gigabyte costs no disk:
// a run is certainly still busy with it a moment after it starts.
struct TarMember {
    std::string name;
    uint64_t size = 0; // for a hole
    std::string data;  // otherwise
};
inline void writeTar(const fs::path& path, const std::vector<TarMember>& members)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const TarMember& m : members) {
        uint64_t size = m.data.empty() ? m.size : m.data.size();
        out << TestSupport::ustarHeader(m.name, size, 0644, 1000000000, '0');
        uint64_t padded = (size + 511) / 512 * 512;
        if (m.data.empty()) {
            out.seekp(static_cast<std::streamoff>(padded), std::ios::cur);
        } else {
            std::string data = m.data + std::string(padded - size, '\0');
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
    }
    std::string end(1024, '\0');
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
}

// A user interface that answers from a script and records what it was asked.
class ScriptedUi : public Ui::UserInterface {
public:
    std::deque<Ui::Answer> messageAnswers;
    std::deque<int> overwriteAnswers, passwordAnswers, destinationAnswers, saveNameAnswers;
    std::string passwordToGive, destinationToGive, saveNameToGive;
    std::vector<std::string> asked; // one line per question or message

    Ui::Answer showMessage(const std::string& text, const char*, Ui::Icon, Ui::Buttons) override
    {
        asked.push_back("message " + text);
        if (messageAnswers.empty())
            return Ui::Answer::Ok;
        Ui::Answer a = messageAnswers.front();
        messageAnswers.pop_front();
        return a;
    }
    int askDestination(const std::string& ref, std::string& directory) override
    {
        asked.push_back("destination " + ref);
        directory = destinationToGive;
        return next(destinationAnswers);
    }
    Decision askOverwrite(std::string& outputPath, const ArchiveEntry&) override
    {
        asked.push_back("overwrite " + outputPath);
        return static_cast<Decision>(next(overwriteAnswers));
    }
    PasswordAnswer askPassword(const std::string&, const std::string& name) override
    {
        asked.push_back("password " + name);
        int a = next(passwordAnswers);
        return {static_cast<Decision>(a), a >= 1 && a <= 3 ? passwordToGive : std::string()};
    }
    int askSaveName(const std::string&, std::string& name) override
    {
        asked.push_back("savename " + name);
        name = saveNameToGive;
        return next(saveNameAnswers);
    }
    std::unique_ptr<Ui::ProgressWindow> createProgressWindow(ProgressCounter&, CancelFlag&, Ui::Suspendable&) override
    {
        return nullptr;
    }
    bool showSettingsWindow() override
    {
        asked.push_back("settings");
        return true;
    }
    void runFirstRunWizard() override { asked.push_back("wizard"); }
    void showLogWindow(const std::string& text) override { shownLog = text; }
    std::string shownLog;

private:
    static int next(std::deque<int>& answers)
    {
        if (answers.empty())
            return 0;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
};

} // namespace Lk::TestKit
