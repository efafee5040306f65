// Clipboard decoding: the offer made before the settings window, with a
// scripted clipboard for the decisions. (The real clipboards: the session
// clipboard of the POSIX layer in platform/posix, the Win32 one in
// platform/win32.)
#include "Application/Clipboard.h"
#include "driver/TestSupport.h"
#include "support/FileFacts.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Lk;
namespace tk = Lk::TestKit;

namespace {

// Runs tryClipboard against a scripted clipboard and scripted answers, then checks what each path
// leaves behind: the launch result, the questions asked, the queued items, the temporary file and
// the clipboard itself. The fake records openings, closing and emptying, so a test can tell
// whether the clipboard was released and whether its text was kept. The fixture turns decoding on
// and points the temporary directory at a folder of its own. The tests go from offers that are
// never made, through Yes and No, to a target name that is already taken or cannot be created.
class FakeClipboard : public Platform::Clipboard {
public:
    bool reachable = true;
    // No value stands for a clipboard without text, which differs from one holding an empty
    // string.
    std::optional<std::string> text;
    bool open = false, emptied = false;
    int openings = 0;

    bool openClipboard() override
    {
        ++openings;
        // The assignment is meant: `open` follows `reachable`, so a failed opening leaves nothing
        // to close.
        return open = reachable;
    }
    bool clipboardText(std::string& out) override
    {
        // Reading is valid only between opening and closing, as with the Win32 clipboard; a read
        // outside that span fails the test.
        EXPECT_TRUE(open);
        if (!text)
            return false;
        out = *text;
        return true;
    }
    // The flag is never reset, so a test with several rounds has to check for false before the
    // round that empties the clipboard.
    void emptyClipboard() override { emptied = true; }
    void closeClipboard() override { open = false; }
};

// "data" as a.bin, as sharutils' uuencode writes it.
const std::string kEncoded = "begin 644 a.bin\n$9&%T80``\n`\nend\n";

// ScriptedUi records a message box as "message " followed by its text, hence the prefix.
const std::string kQuestion = std::string("message ") + "クリップボードのテキストをデコードしますか？";
const std::string kOverwrite = std::string("message ") + "クリップボード展開用のテンポラリファイルが存在しますが上書きしますか？";

class ClipboardOffer : public ::testing::Test {
protected:
    tk::IsolatedSettings isolated;
    tk::TempDir temp;
    FakeClipboard clipboard;
    tk::ScriptedUi ui;
    CommandList items;

    void SetUp() override
    {
        settings().DecodeClipboard = 1;
        settings().Temporary = temp.core(); // no trailing separator: one is added
    }
    std::string corePath() const { return temp.core() + "\\" + kClipboardFileName; }
    std::string file() const { return corePath(); }
};

// Each case breaks one condition of the offer and keeps the others. In the last one 4096 filler
// bytes and a line feed put the "begin" line at offset 4097, so valid encoded text is present but
// lies too far in to be noticed.
TEST_F(ClipboardOffer, NothingToDecodeOpensTheSettingsWithoutAQuestion)
{
    const std::string encoded = kEncoded;
    struct Case {
        const char* what;
        bool reachable;
        std::optional<std::string> text;
        uint32_t decodeClipboard;
    } cases[] = {
        {"no clipboard", false, encoded, 1},
        {"no text", true, std::nullopt, 1},
        {"decoding off", true, encoded, 0},
        {"plain text", true, std::string("begin the meeting at 10\nsee you\n"), 1},
        {"encoded text after the first 4096 bytes", true, std::string(4096, 'x') + "\n" + encoded, 1},
    };
    for (const Case& c : cases) {
        FakeClipboard board;
        board.reachable = c.reachable;
        board.text = c.text;
        settings().DecodeClipboard = c.decodeClipboard;
        tk::ScriptedUi quiet;
        CommandList list;
        EXPECT_EQ(tryClipboard(list, quiet, board), LaunchResult::ShowSettings) << c.what;
        EXPECT_TRUE(quiet.asked.empty()) << c.what;
        EXPECT_TRUE(list.empty()) << c.what;
        EXPECT_FALSE(board.open) << c.what << ": left open";
        EXPECT_FALSE(board.emptied) << c.what;
        // With decoding switched off the clipboard is not even opened; otherwise it is tried once,
        // also when that attempt fails.
        EXPECT_EQ(board.openings, c.decodeClipboard != 0 ? 1 : 0) << c.what;
    }
    EXPECT_FALSE(TestSupport::existsAtName(file()));
}

TEST_F(ClipboardOffer, YesWritesTheWholeBlockAndQueuesTheDestinationQuestionAndTheTemporaryFile)
{
    // A MIME body inside the first 4 KiB, the block itself much longer.
    std::string text = "From: a@example.org\nMIME-Version: 1.0\nContent-Type: text/plain\n"
                       "Content-Transfer-Encoding: base64\n\naGVsbG8K\n\n" +
                       std::string(9000, 'z') + "\n";
    clipboard.text = text;
    ui.messageAnswers = {Ui::Answer::Yes};
    ASSERT_EQ(tryClipboard(items, ui, clipboard), LaunchResult::Run);
    EXPECT_EQ(ui.asked, std::vector<std::string>({kQuestion}));
    // The order matters: switches act on the paths after them, so S1 has to stand before the
    // temporary file.
    CommandList expected = {{Switch::S1, std::string(), 0}, {Switch::Ta, corePath(), 0}};
    EXPECT_EQ(items, expected);
    EXPECT_EQ(TestSupport::readCoreFile(file()), text);
    if (TestSupport::hasUnixModes()) {
        // Mode 0600 lets only the owner read or write the copied clipboard text.
        EXPECT_EQ(TestSupport::unixModeOf(file()), 0600u);
    }
    EXPECT_TRUE(clipboard.emptied);
    EXPECT_FALSE(clipboard.open);
}

TEST_F(ClipboardOffer, NoLeavesEverythingAsItWas)
{
    clipboard.text = kEncoded;
    ui.messageAnswers = {Ui::Answer::No};
    EXPECT_EQ(tryClipboard(items, ui, clipboard), LaunchResult::ShowSettings);
    EXPECT_EQ(ui.asked, std::vector<std::string>({kQuestion}));
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(TestSupport::existsAtName(file()));
    EXPECT_FALSE(clipboard.emptied);
    EXPECT_FALSE(clipboard.open);
}

TEST_F(ClipboardOffer, AnExistingFileIsReplacedOnlyWhenTheUserAgrees)
{
    clipboard.text = kEncoded;
    TestSupport::writeCoreFile(file(), "left over");
    // The answers are used in order: the first accepts decoding, the second refuses the overwrite.
    ui.messageAnswers = {Ui::Answer::Yes, Ui::Answer::No};
    EXPECT_EQ(tryClipboard(items, ui, clipboard), LaunchResult::ShowSettings);
    EXPECT_EQ(ui.asked, std::vector<std::string>({kQuestion, kOverwrite}));
    EXPECT_EQ(TestSupport::readCoreFile(file()), "left over");
    EXPECT_FALSE(clipboard.emptied);

    // The record of questions grows from call to call, so it is cleared for the second round to be
    // compared on its own.
    ui.asked.clear();
    ui.messageAnswers = {Ui::Answer::Yes, Ui::Answer::Yes};
    EXPECT_EQ(tryClipboard(items, ui, clipboard), LaunchResult::Run);
    EXPECT_EQ(ui.asked, std::vector<std::string>({kQuestion, kOverwrite}));
    EXPECT_EQ(TestSupport::readCoreFile(file()), *clipboard.text);
    EXPECT_TRUE(clipboard.emptied);
}

// A link planted where the file goes is never written through.
TEST_F(ClipboardOffer, APlantedLinkIsNeverFollowed)
{
    clipboard.text = kEncoded;
    TestSupport::writeCoreFile(temp / "victim", "precious");
    if (!TestSupport::makeSymbolicLink(temp / "victim", file(), false))
        GTEST_SKIP() << "no symbolic link to a file can be made here (Wine shows none)";
    ui.messageAnswers = {Ui::Answer::Yes, Ui::Answer::Yes}; // decode, and replace what is there
    EXPECT_EQ(tryClipboard(items, ui, clipboard), LaunchResult::Run);
    EXPECT_EQ(TestSupport::readCoreFile(temp / "victim"), "precious");
    // Agreeing to the overwrite replaces the link itself: the name now holds a regular file with
    // the text, while the link's old target keeps its content.
    EXPECT_FALSE(TestSupport::isLink(file()));
    EXPECT_EQ(TestSupport::readCoreFile(file()), *clipboard.text);
}

// A dangling link does not look like a file, and creating the file still refuses it.
TEST_F(ClipboardOffer, ADanglingLinkIsNeverFollowed)
{
    clipboard.text = kEncoded;
    if (!TestSupport::makeSymbolicLink(temp / "created", file(), false))
        GTEST_SKIP() << "no symbolic link to a file can be made here (Wine shows none)";
    // One answer is enough, since no overwrite question comes up for a dangling link; the second
    // recorded message is the write error.
    ui.messageAnswers = {Ui::Answer::Yes};
    EXPECT_EQ(tryClipboard(items, ui, clipboard), LaunchResult::ShowSettings);
    EXPECT_FALSE(TestSupport::existsAtName(temp / "created"));
    ASSERT_EQ(ui.asked.size(), 2u);
    // rfind with position 0 tests for a prefix, so whatever follows the message is left open.
    EXPECT_EQ(ui.asked[1].rfind(std::string("message ") + "ファイルに書き込めません", 0), 0u) << ui.asked[1];
    EXPECT_TRUE(items.empty());
}

TEST_F(ClipboardOffer, AFileThatCannotBeCreatedIsReportedAndTheSettingsOpen)
{
    // The parent folder does not exist, so creation fails after the user has already said Yes.
    settings().Temporary = temp.core() + "\\missing\\";
    clipboard.text = kEncoded;
    ui.messageAnswers = {Ui::Answer::Yes};
    EXPECT_EQ(tryClipboard(items, ui, clipboard), LaunchResult::ShowSettings);
    ASSERT_EQ(ui.asked.size(), 2u);
    EXPECT_NE(ui.asked[1].find("ファイルに書き込めません"), std::string::npos);
    EXPECT_TRUE(items.empty());
    // The text stays on the clipboard because no copy of it was written.
    EXPECT_FALSE(clipboard.emptied);
    EXPECT_FALSE(clipboard.open);
}

} // namespace
