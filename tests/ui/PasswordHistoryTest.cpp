// The password history file: zero-separated entries, no duplicates, kept
// for the user only (mode 0600 on POSIX, protected for the user on Windows).
#include "ui/PasswordHistory.h"

#include "driver/TestSupport.h"
#include "platform/System.h"
#include "support/FileFacts.h"

#include <gtest/gtest.h>

using namespace Lk;
namespace tk = Lk::TestKit;

namespace {

TEST(PasswordHistory, Entries)
{
    EXPECT_EQ(Ui::parsePasswordHistory(std::string("one\0\0two\0three", 14)),
              (std::vector<std::string>{"one", "two", "three"}));
    std::vector<std::string> entries = {"one", "two"};
    Ui::addToPasswordHistory(entries, "two");
    Ui::addToPasswordHistory(entries, "パス");
    EXPECT_EQ(entries, (std::vector<std::string>{"one", "two", "パス"}));
    EXPECT_EQ(Ui::serializePasswordHistory(entries), std::string("one\0two\0パス\0", 13));
}

// The file lies where the platform keeps the program's per-user files:
// below XDG_DATA_HOME on POSIX, next to the program on Windows (whatever
// was there is put back afterwards).
class HistoryFile {
public:
    HistoryFile()
    {
#ifdef _WIN32
        m_had = Platform::readWholeFile(path(), m_before);
        Platform::deleteFile(path());
#else
        const char* saved = std::getenv("XDG_DATA_HOME");
        m_hadVariable = saved != nullptr;
        m_before = saved != nullptr ? saved : "";
        TestSupport::setEnvironment("XDG_DATA_HOME", (m_dir.str() + "/data").c_str());
#endif
    }
    ~HistoryFile()
    {
#ifdef _WIN32
        Platform::deleteFile(path());
        if (m_had)
            Platform::writePrivateFile(path(), m_before);
#else
        TestSupport::setEnvironment("XDG_DATA_HOME", m_hadVariable ? m_before.c_str() : nullptr);
#endif
    }
    static std::string path() { return Platform::userDataDirectory() + "\\pwd_hist.bin"; }

private:
    tk::TempDir m_dir;
    std::string m_before;
    bool m_had = false, m_hadVariable = false;
};

TEST(PasswordHistory, FileIsTheUsersAloneAndReadsBack)
{
    HistoryFile file;
    EXPECT_TRUE(Ui::loadPasswordHistory().empty());
    const std::vector<std::string> entries = {"hunter2", "\x95\x5C" "pass"}; // 表: a 0x5C trail byte
    ASSERT_TRUE(Ui::savePasswordHistory(entries));
    std::string stored = TestSupport::readCoreFile(HistoryFile::path());
    if (TestSupport::hasUnixModes()) {
        EXPECT_EQ(TestSupport::unixModeOf(HistoryFile::path()), 0600u);
    } else {
        EXPECT_EQ(stored.find("hunter2"), std::string::npos); // protected, not plain
    }
    EXPECT_EQ(Ui::loadPasswordHistory(), entries);

    // A plain file of the old form is still read; a protected one that
    // cannot be opened offers nothing.
    ASSERT_TRUE(Platform::writePrivateFile(HistoryFile::path(), std::string("old\0older\0", 10)));
    EXPECT_EQ(Ui::loadPasswordHistory(), (std::vector<std::string>{"old", "older"}));
    if (!TestSupport::hasUnixModes()) {
        stored.back() ^= 1;
        ASSERT_TRUE(Platform::writePrivateFile(HistoryFile::path(), stored));
        EXPECT_TRUE(Ui::loadPasswordHistory().empty());
    }
}

} // namespace
