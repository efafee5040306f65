// The log's text layout, its window cut and the append to the log file.
#include "Application/ErrorLog.h"

#include "driver/TestSupport.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Lk;
namespace tk = Lk::TestKit;

namespace {

// The text without its time stamps.
std::string withoutTimes(const std::string& text)
{
    std::string out = text;
    for (const char* label : {"開始日時 : ", "終了日時 : "}) {
        size_t at = out.find(label);
        if (at == std::string::npos)
            continue;
        size_t start = at + std::string(label).size();
        out.replace(start, out.find("\r\n", start) - start, "T");
    }
    return out;
}

TEST(ErrorLog, LayoutOfSourcesItemsAndMessages)
{
    ErrorLog log;
    EXPECT_EQ(log.length(), 0u);
    log.finish();
    EXPECT_EQ(log.length(), 0u); // an empty log stays empty
    log.add(std::string("A.lzh"), std::string("x.txt"), std::string("m1"));
    log.add(std::string("A.lzh"), std::string("y.txt"), std::string("m2"));
    log.add(std::string("B.zip"), std::nullopt, std::string("未知のファイル形式のためスキップしました"));
    log.add(std::string("A.lzh"), std::string("z.txt"), std::nullopt);
    log.add(std::nullopt, std::string("only item"), std::nullopt);
    log.finish();
    EXPECT_EQ(withoutTimes(log.text()), "開始日時 : T\r\n\r\n"
                                        "  A.lzh\r\n    x.txt\r\n      m1\r\n    y.txt\r\n      m2\r\n"
                                        "  B.zip\r\n      未知のファイル形式のためスキップしました\r\n"
                                        "  A.lzh\r\n    z.txt\r\n    only item\r\n"
                                        "\r\n終了日時 : T\r\n\r\n");
#ifdef _WIN32 // the date in the user's long date format, whatever form that has
    std::regex time("開始日時 : [^\r\n]+ [0-9]+:[0-9]{2}:[0-9]{2}[^\r\n]*\r\n");
#else
    std::regex time("開始日時 : [0-9]+年[0-9]+月[0-9]+日 [0-9]+:[0-9]{2}:[0-9]{2}\r\n");
#endif
    EXPECT_TRUE(std::regex_search(log.text(), time));
}

TEST(ErrorLog, WindowShowsThe32767FirstBytesAndTheFileGetsAll)
{
    tk::TempDir dir;
    ErrorLog log;
    while (log.length() < 40000)
        log.add(std::string("archive.lzh"), std::string("member"), std::string(100, 'm'));
    log.finish();
    std::string shown = logWindowText(log.text());
    EXPECT_EQ(shown.size(), 32767u);
    EXPECT_EQ(shown, log.text().substr(0, 32767));
    std::string file = dir.core() + "\\log.txt";
    tk::writeFile(dir.path() / "log.txt", "earlier run\r\n");
    ASSERT_TRUE(log.appendToFile(file));
    std::string written = tk::readFile(dir.path() / "log.txt");
    EXPECT_EQ(written, "earlier run\r\n" + Platform::logFileText(log.text())); // all 40,000 bytes, as UTF-8
    EXPECT_EQ(written.find("earlier run\r\n"), 0u);
    EXPECT_FALSE(log.appendToFile(dir.core() + "\\missing\\log.txt"));
}

// The file holds the paths as the system writes them: UTF-8 with '/' on
// Linux, the program's own Shift-JIS with '\' on Windows (whatever the
// system's code page), 0x5C trail bytes kept either way.
TEST(ErrorLog, FileHoldsThePathsOfTheSystem)
{
    tk::TempDir dir;
    ErrorLog log;
    log.add(std::string("\\home\\u\\表.lzh"), std::string("十字\\構成表.dat"), std::string("CRC エラーが発生しました"));
    ASSERT_TRUE(log.appendToFile(dir.core() + "\\log.txt"));
    std::string written = TestSupport::readCoreFile(dir.core() + "\\log.txt");
#ifdef _WIN32
    const std::string expected = "  \\home\\u\\表.lzh\r\n    十字\\構成表.dat\r\n      CRC エラーが発生しました\r\n";
#else
    const std::string expected = tk::utf8(u8"  /home/u/表.lzh\r\n    十字/構成表.dat\r\n      CRC エラーが発生しました\r\n");
#endif
    EXPECT_NE(written.find(expected), std::string::npos) << written;
}

} // namespace
