// The password history file: zero-separated entries, no duplicates, mode 0600.
#include "ui/PasswordHistory.h"

#include "driver/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Lk;
namespace tk = Lk::TestKit;

namespace {

TEST(PasswordHistory, EntriesAndFile)
{
    EXPECT_EQ(Ui::parsePasswordHistory(std::string("one\0\0two\0three", 14)),
              (std::vector<std::string>{"one", "two", "three"}));
    std::vector<std::string> entries = {"one", "two"};
    Ui::addToPasswordHistory(entries, "two");
    Ui::addToPasswordHistory(entries, "パス");
    EXPECT_EQ(entries, (std::vector<std::string>{"one", "two", "パス"}));
    EXPECT_EQ(Ui::serializePasswordHistory(entries), std::string("one\0two\0パス\0", 13));

    tk::TempDir dir;
    std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    EXPECT_TRUE(Ui::loadPasswordHistory().empty());
    ASSERT_TRUE(Ui::savePasswordHistory(entries));
    struct stat st;
    ASSERT_EQ(stat((dir.path() / "data" / "quib" / "pwd_hist.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Ui::loadPasswordHistory(), entries);
    if (saved.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

} // namespace
