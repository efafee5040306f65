// The command line: tokens, switches, items, applying them and list files.
#include "Application/CommandLine.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "Application/Settings.h"
#include "Application/TextCodec.h"
#include "driver/TestSupport.h"
#include "platform/Conventions.h"
#include "support/FsPath.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <map>

using namespace Lk;
using Lk::TestKit::TempDir;

namespace {

// Follows a command line through its three stages: tokenizeCommandLine splits the text and
// remembers which tokens were quoted, parseCommandItems turns tokens into switches and paths, and
// applyCommandItems changes the settings and hands the paths to a CommandTarget. The fixtures
// build on each other. Parse works inside a temporary directory with real files, because parsing
// looks names up on disk; Apply adds isolated settings, a log and a Recorder that notes what would
// be extracted. The tokens helper makes unquoted tokens only, so tests of quoting build theirs by
// hand.
std::vector<CommandToken> tokens(std::initializer_list<const char*> texts)
{
    std::vector<CommandToken> out;
    for (const char* t : texts)
        out.push_back({t, false});
    return out;
}

struct TokenCase {
    const char* text;
    bool ok;
    // Not compared when `ok` is false, since a failed split returns no list.
    std::vector<CommandToken> expected;
};

// The quoted flag is compared along with the text because the parser depends on it: a plain -o+ is
// a switch, while a quoted one is a path.
TEST(Tokenize, Cases)
{
    const TokenCase cases[] = {
        {"", true, {}},
        {"  a  b\tc ", true, {{"a", false}, {"b", false}, {"c", false}}},
        {"\"a b\" c", true, {{"a b", true}, {"c", false}}},
        {"\"\" x", true, {{"x", false}}},                          // empty quotes give no token
        {"ab\"cd ef", true, {{"ab", false}}},                     // a quote inside a word ends the line
        {"\"open", false, {}},                                    // an unclosed quote fails
        {"-o+ \"-o+\"", true, {{"-o+", false}, {"-o+", true}}},
        // 表 is 0x95 0x5C and 0x5C is no separator; a lead byte before a quote
        // takes the quote as its trail byte.
        {"\"\x95\x5C\" x", true, {{"\x95\x5C", true}, {"x", false}}},
        {"\"\x95\"x\" y", true, {{"\x95\"x", true}, {"y", false}}},
    };
    for (const TokenCase& c : cases) {
        auto result = tokenizeCommandLine(c.text);
        // This has to be an ASSERT, as the result is dereferenced below when `ok` is true.
        ASSERT_EQ(result.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*result, c.expected) << c.text;
        }
    }
}

class Parse : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The content is arbitrary; parsing needs the names to exist but does not need real
        // archives.
        TestKit::writeFile(dir.path() / "a.lzh", "x");
        TestKit::writeFile(dir.path() / "list.txt", "x");
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    // The directory goes away with the fixture; later tests need a working directory.
    void TearDown() override { std::filesystem::current_path(m_previous); }
    TempDir dir;
    std::filesystem::path m_previous;
};

// A plus sign gives the value 1, a minus sign or a plain switch gives 0. Letter case does not
// matter, and neither does text after the sign: -fs+x is read as -fs+. A switch that needs a sign
// fails without one, as -fs does, and -sd fails when no argument follows it.
TEST_F(Parse, SwitchForms)
{
    struct Case {
        std::vector<CommandToken> tokens;
        LaunchResult result;
        Switch id;
        uint8_t value;
    };
    const Case cases[] = {
        {tokens({"-fs+", "a.lzh"}), LaunchResult::Run, Switch::Fs, 1},
        {tokens({"-FS+", "a.lzh"}), LaunchResult::Run, Switch::Fs, 1},
        {tokens({"-fs+x", "a.lzh"}), LaunchResult::Run, Switch::Fs, 1},
        {tokens({"-ph-", "a.lzh"}), LaunchResult::Run, Switch::Ph, 0},
        {tokens({"-ts-", "a.lzh"}), LaunchResult::Run, Switch::Ts, 0},
        {tokens({"-s2x", "a.lzh"}), LaunchResult::Run, Switch::S2, 0}, // plain: the rest ignored
        {tokens({"-fs", "a.lzh"}), LaunchResult::BadCommandLine, Switch::Path, 0},
        {tokens({"-fs?", "a.lzh"}), LaunchResult::BadCommandLine, Switch::Path, 0},
        {tokens({"-q", "a.lzh"}), LaunchResult::BadCommandLine, Switch::Path, 0},
        {tokens({"-", "a.lzh"}), LaunchResult::BadCommandLine, Switch::Path, 0},
        {tokens({"a.lzh", "-sd"}), LaunchResult::BadCommandLine, Switch::Path, 0},
        {tokens({"-o+"}), LaunchResult::NoArchive, Switch::O, 1},
        // Logged when applied on Linux; on Windows the whole line is refused.
        {tokens({"missing.lzh"}), Platform::kMissingInputIsLogged ? LaunchResult::Run : LaunchResult::BadCommandLine,
         Switch::Path, 0},
    };
    for (const Case& c : cases) {
        CommandList items;
        EXPECT_EQ(parseCommandItems(c.tokens, false, items), c.result) << c.tokens[0].text;
        // Switch::Path in a row means that the items are not examined. A NoArchive result still
        // fills the list: -o+ alone leaves one item, O with value 1.
        if (c.result != LaunchResult::BadCommandLine && c.id != Switch::Path) {
            ASSERT_FALSE(items.empty());
            EXPECT_EQ(items[0].id, c.id) << c.tokens[0].text;
            EXPECT_EQ(items[0].value, c.value) << c.tokens[0].text;
        }
    }
}

TEST_F(Parse, ArgumentsAreTakenWhateverTheyLookLike)
{
    CommandList items;
    // -p takes -o+ as its password and -ta takes a.lzh as its file, so four tokens become two
    // items and no path is left to run.
    ASSERT_EQ(parseCommandItems(tokens({"-p", "-o+", "-ta", "a.lzh"}), false, items), LaunchResult::NoArchive);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (CommandItem{Switch::P, "-o+", 0}));
    EXPECT_EQ(items[1].id, Switch::Ta); // -ta alone counts as no input
    // A quoted token is a path, here one that is not there.
    std::vector<CommandToken> quoted = {{"-o+", true}};
    if (Platform::kMissingInputIsLogged) {
        EXPECT_EQ(parseCommandItems(quoted, false, items), LaunchResult::Run);
        // The list came in with two items from the call before, so a size of 1 also shows that
        // parsing starts it afresh.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].id, Switch::Path);
        EXPECT_TRUE(items[0].missing);
    } else {
        EXPECT_EQ(parseCommandItems(quoted, false, items), LaunchResult::BadCommandLine);
    }
    // Once a file of that name exists, the same quoted token is a found path on either platform
    // and is still not read as a switch.
    TestKit::writeFile(dir.path() / "-o+", "x");
    EXPECT_EQ(parseCommandItems(quoted, false, items), LaunchResult::Run);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, Switch::Path);
    EXPECT_FALSE(items[0].missing);
    // An empty argument is an argument: the password, not a hole before the archive.
    ASSERT_EQ(parseCommandItems({{"-p", false}, {"", false}, {"a.lzh", false}}, false, items), LaunchResult::Run);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (CommandItem{Switch::P, "", 0}));
    EXPECT_EQ(items[1].id, Switch::Path);
    EXPECT_FALSE(items[1].missing);
}

TEST_F(Parse, PathsBecomeTrueNamesAndTemporaryGoesFirst)
{
    CommandList items;
    // The flag `true` puts the T item ahead of everything typed. A.LZH is found whatever its case
    // and becomes a.lzh, the name on disk.
    ASSERT_EQ(parseCommandItems(tokens({"A.LZH", "-bt", "list.txt"}), true, items), LaunchResult::Run);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, Switch::T);
    EXPECT_EQ(items[1].argument, "a.lzh");
    EXPECT_EQ(items[2], (CommandItem{Switch::Bt, "list.txt", 0}));
    // Without tokens the flag adds nothing: even the T item is absent, and the three earlier items
    // are gone.
    EXPECT_EQ(parseCommandItems({}, true, items), LaunchResult::ShowSettings);
    EXPECT_TRUE(items.empty());
    // A wildcard names the first match.
    TestKit::writeFile(dir.path() / "b.lzh", "x");
    ASSERT_EQ(parseCommandItems(tokens({"*.lzh"}), false, items), LaunchResult::Run);
    EXPECT_EQ(items[0].argument, "a.lzh");
}

// Records what is handed to the worker, with the settings at that moment.
class Recorder : public CommandTarget {
public:
    int extract(const std::string& path) override
    {
        // The setting is read at the moment of the call, so the record shows which switches had
        // taken effect before this path.
        extracted.push_back(path + (settings().AutoOpen ? " open" : " closed"));
        // Results are looked up by bare file name, so tests need not spell out the directory; a
        // name without an entry gives 0, and the run goes on.
        return resultFor.count(fileNamePart(path)) ? resultFor[fileNamePart(path)] : 0;
    }
    bool showTemporarySettings() override
    {
        extracted.push_back("settings");
        return settingsAnswer;
    }
    std::vector<std::string> extracted;
    std::map<std::string, int> resultFor;
    bool settingsAnswer = true;
};

class Apply : public Parse {
protected:
    TestKit::IsolatedSettings isolated;
    ErrorLog log;
    Recorder target;

    void apply(std::initializer_list<const char*> texts)
    {
        CommandList items;
        // A failed ASSERT leaves only this helper and not the test that called it. Each call
        // parses into a new list, but the settings, the log and the recorder carry over to the
        // next call.
        ASSERT_EQ(parseCommandItems(tokens(texts), false, items), LaunchResult::Run);
        applyCommandItems(items, target, log);
    }
};

TEST_F(Apply, SwitchesApplyToThePathsAfterThem)
{
    TestKit::writeFile(dir.path() / "b.lzh", "x");
    apply({"a.lzh", "-o-", "b.lzh"});
    EXPECT_EQ(target.extracted, (std::vector<std::string>{"a.lzh open", "b.lzh closed"}));
    EXPECT_FALSE(log.hasEntries());
}

TEST_F(Apply, StopEndsTheRunAndCancelledTemporarySettingsToo)
{
    TestKit::writeFile(dir.path() / "b.lzh", "x");
    target.resultFor["a.lzh"] = 1;
    apply({"a.lzh", "b.lzh"});
    EXPECT_EQ(target.extracted, (std::vector<std::string>{"a.lzh open"}));
    target.extracted.clear();
    target.result = 0;
    target.settingsAnswer = false;
    CommandList items;
    // Parsed by hand because apply() passes false for the temporary flag. With true the T item
    // comes first, its settings question is answered with a cancel, and b.lzh is never reached.
    parseCommandItems(tokens({"b.lzh"}), true, items);
    applyCommandItems(items, target, log);
    EXPECT_EQ(target.extracted, (std::vector<std::string>{"settings"}));
    EXPECT_TRUE(settings().temporaryMode);
}

TEST_F(Apply, SettingSwitchesAndTheirLimits)
{
    std::string longName(260, 'd');
    std::string password(256, 'p');
    // The directory of 260 bytes and the password of 256 bytes are both over their limits. Each is
    // logged and left unset, and the switches after it still take effect.
    apply({"-sd", longName.c_str(), "-s2", "-lf", "/tmp/x.log", "-p", password.c_str(), "-c-", "-i-", "a.lzh"});
    Settings& s = settings();
    EXPECT_EQ(s.Destination, 2u);
    EXPECT_TRUE(s.Path.empty());
    // Paths are kept in core form, so the slashes arrive as backslashes; -lf also turns the error
    // log on, as the next check shows.
    EXPECT_EQ(s.LogFileName, "\\tmp\\x.log");
    EXPECT_EQ(s.ErrorLog, 1u);
    // The refused password leaves the decision at asking the user, not at running with an empty or
    // shortened one.
    EXPECT_EQ(s.passwordDecision, Decision::Ask);
    EXPECT_EQ(s.AutoCreate, 0u);
    EXPECT_FALSE(s.interactive);
    std::string text = log.text();
    EXPECT_NE(text.find("解凍先のディレクトリ名が長すぎるため設定されませんでした。"), std::string::npos);
    EXPECT_NE(text.find("  -p\r\n      パスワードが長すぎます。\r\n"), std::string::npos);
    EXPECT_EQ(text.find(password), std::string::npos); // the password itself is never logged
    // This second call works on the settings left by the first, and `s` refers to them: an
    // accepted -sd moves Destination from 2 back to 0.
    apply({"-sd", "/out/dir", "-p", "secret", "a.lzh"});
    EXPECT_EQ(s.Path, "\\out\\dir");
    EXPECT_EQ(s.Destination, 0u);
    EXPECT_EQ(s.password, "secret");
    EXPECT_EQ(s.passwordDecision, Decision::GoRun);
}

TEST_F(Apply, ListFiles)
{
    TestKit::writeFile(dir.path() / "b.lzh", "x");
    TestKit::writeFile(dir.path() / "inner.txt", "b.lzh\n");
    std::string lines = "# a comment\n\n\"" + dir.str() + "/a.lzh\"\r\n\"unclosed\n-o- -b inner.txt\n" +
                        std::string(300, 'x') + "\nb.lzh\n";
    TestKit::writeFile(dir.path() / "list.txt", lines);
    apply({"-bt", "list.txt"});
    EXPECT_EQ(target.extracted, (std::vector<std::string>{dir.core() + "\\a.lzh open", "b.lzh closed"}));
    EXPECT_EQ(log.text().find("開始日時"), 0u);
    // Comment and blank lines count towards the number, which makes the bad line number 4. The
    // error does not end the list, as -o- on the next line still acts.
    EXPECT_NE(log.text().find("  list.txt\r\n    4 行目\r\n      コマンドラインが不正です。\r\n"), std::string::npos)
        << log.text();
    EXPECT_FALSE(TestKit::fs::exists(dir.path() / "list.txt")); // -bt deletes the list
    EXPECT_TRUE(TestKit::fs::exists(dir.path() / "inner.txt"));  // -b does not
}

// A list as the shell extensions write it, in UTF-8: a name CP932 cannot hold
// reaches the run whole, on every platform.
TEST_F(Apply, AListInUtf8NamesWhatCp932CannotHold)
{
    const std::string names[] = {"caf\xC3\xA9.zip", "\xE8\xA1\xA8 \xED\x95\x9C.lzh"}; // café.zip, 表 한.lzh
    std::string lines;
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        std::string core = dir.core() + "\\" + utf8ToCore(name);
        // The files have to exist, or the paths would count as missing input and the log would not
        // stay empty.
        TestKit::writeFile(TestSupport::fsPath(core), "x");
        // The list holds the UTF-8 name behind a forward slash, while the expected path is core
        // text with a backslash, so the comparison covers both conversions.
        lines += "\"" + dir.str() + "/" + name + "\"\r\n";
        expected.push_back(core + " open");
    }
    TestKit::writeFile(dir.path() / "list.txt", lines);
    apply({"-bt", "list.txt"});
    EXPECT_EQ(target.extracted, expected);
    EXPECT_FALSE(log.hasEntries()) << log.text();
}

TEST_F(Apply, ListLineOf255BytesIsReadAndTheLastLineNeedsNoLineFeed)
{
    std::string path = dir.str() + "/a.lzh";
    // Two quotes and trailing blanks bring the line to exactly 255 bytes, not counting its CRLF.
    // The subtraction is unsigned, so the path may have at most 253 bytes.
    std::string padded = "\"" + path + "\"" + std::string(255 - path.size() - 2, ' ');
    ASSERT_EQ(padded.size(), 255u);
    TestKit::writeFile(dir.path() / "list.txt", padded + "\r\n-o-\n\"" + path + "\"");
    apply({"-b", "list.txt"});
    // One entry comes from the 255-byte line and one from the last line, which ends at its quote
    // without a line feed; both name the same archive.
    EXPECT_EQ(target.extracted.size(), 2u);
    EXPECT_TRUE(TestKit::fs::exists(dir.path() / "list.txt"));
}

} // namespace
