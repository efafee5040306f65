// The decisions of the two shell menu handlers: which selections get the
// item, its place in the menu, the help-text buffer rule, the list file and
// the program's command line.
#include "shellext/common/MenuLogic.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace Lk::ShellExt {
namespace {

// Paths here are UTF-8, written as bytes (the file's plain literals are CP932).
constexpr const char* kHyouCafe = "\xE8\xA1\xA8 caf\xC3\xA9"; // 表 café
constexpr const char* kSmallA = "\xE3\x81\x81";                // ぁ

TEST(MenuLogic, KnownExtensionsAtTheEndOfThePathIgnoringCase)
{
    const struct {
        const char* path;
        bool known;
    } cases[] = {
        {"C:\\a.LzH", true},       {"C:\\x\\b.tar.gz", true}, {"C:\\z.z", true},         {"D:\\setup.exe", true},
        {"C:\\mail.mim", true},    {"C:\\archive.lha", false}, {"C:\\a.jar", false},     {"C:\\readme.txt", false},
        {"C:\\zip", false},        {"C:\\a.zip\\b", false},   {"C:\\表.ZIP", true},      {"C:\\a.gzip", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasKnownExtension(c.path), c.known) << c.path;
}

TEST(MenuLogic, SelectionQualifiesByExtensionDirectoryOrUnreadableAttributes)
{
    std::map<std::string, ItemKind> kinds = {
        {"C:\\readme.txt", ItemKind::File}, {"C:\\folder", ItemKind::Directory}, {"C:\\gone", ItemKind::Unreadable},
        {"C:\\a.zip", ItemKind::File},
    };
    auto kindOf = [&](const std::string& path) { return kinds.at(path); };
    EXPECT_FALSE(selectionQualifies({"C:\\readme.txt"}, kindOf));
    EXPECT_FALSE(selectionQualifies({}, kindOf));
    EXPECT_TRUE(selectionQualifies({"C:\\readme.txt", "C:\\a.zip"}, kindOf));
    EXPECT_TRUE(selectionQualifies({"C:\\readme.txt", "C:\\folder"}, kindOf));
    EXPECT_TRUE(selectionQualifies({"C:\\gone"}, kindOf));
}

TEST(MenuLogic, MenuPlacement)
{
    using V = std::vector<std::pair<unsigned, bool>>;
    auto placed = [](const MenuKind& kind, unsigned index) {
        V out;
        for (const MenuInsertion& m : menuInsertions(kind, index))
            out.emplace_back(m.position, m.separator);
        return out;
    };
    // The context menu: separator, item, separator, wherever it goes.
    EXPECT_EQ(placed(kContextMenu, 0), (V{{0, true}, {1, false}, {2, true}}));
    EXPECT_EQ(placed(kContextMenu, 4), (V{{4, true}, {5, false}, {6, true}}));
    // The drag-and-drop menu: at the top the item comes first.
    EXPECT_EQ(placed(kDragDropMenu, 0), (V{{0, false}, {1, true}}));
    EXPECT_EQ(placed(kDragDropMenu, 3), (V{{3, true}, {4, false}, {5, true}}));
}

TEST(MenuLogic, HelpTextNeedsRoomForItsNul)
{
    for (const MenuKind* kind : {&kContextMenu, &kDragDropMenu}) {
        unsigned length = unsigned(std::string(kind->helpText).size());
        EXPECT_EQ(helpTextFor(*kind, 0, kHelpTextAnsi, length), nullptr);
        EXPECT_STREQ(helpTextFor(*kind, 0, kHelpTextAnsi, length + 1), kind->helpText);
        EXPECT_EQ(helpTextFor(*kind, 1, kHelpTextAnsi, 260), nullptr);
        EXPECT_EQ(helpTextFor(*kind, 0, 5 /* the wide help text */, 260), nullptr);
        EXPECT_EQ(helpTextFor(*kind, 0, 0 /* the verb */, 260), nullptr);
    }
    EXPECT_STREQ(kContextMenu.helpText, "quib を起動してアーカイブを解凍");
    EXPECT_STREQ(kDragDropMenu.helpText, "quib を起動してここにアーカイブを解凍");
}

TEST(MenuLogic, ListFileQuotesEveryPathWithCrLfInOrder)
{
    EXPECT_EQ(listFileText({"C:\\b.lzh", "C:\\My Files\\" + std::string(kHyouCafe) + ".zip", "D:\\"}),
              "\"C:\\b.lzh\"\r\n\"C:\\My Files\\" + std::string(kHyouCafe) + ".zip\"\r\n\"D:\\\"\r\n");
    EXPECT_EQ(listFileText({}), "");
}

TEST(MenuLogic, CommandLines)
{
    const std::string list = "C:\\Documents and Settings\\u\\Local Settings\\Temp\\quib1A.tmp";
    EXPECT_EQ(commandLine(kContextMenu, "C:\\Program Files\\quib\\quib_ctx.dll", "", false, list),
              "\"C:\\Program Files\\quib\\quib.exe\" -bt \"" + list + "\"");
    EXPECT_EQ(commandLine(kDragDropMenu, "C:\\quib\\quib_dnd.dll", "D:\\work", true, list),
              "\"C:\\quib\\quib.exe\" -sd \"D:\\work\" -c- -bt \"" + list + "\"");
    EXPECT_EQ(commandLine(kDragDropMenu, "C:\\quib\\quib_dnd.dll", "D:\\my work", false, "C:\\t\\q.tmp"),
              "\"C:\\quib\\quib.exe\" -sd \"D:\\my work\" -bt \"C:\\t\\q.tmp\"");
}

TEST(MenuLogic, ProgramBesideTheModuleOfAUtf8Path)
{
    // ぁ is E3 81 81 in UTF-8: a CP932 scan would take 81 5C for one
    // character and miss the separator after it.
    EXPECT_EQ(programBeside("C:\\" + std::string(kSmallA) + "\\quib_ctx.dll"), "C:\\" + std::string(kSmallA) + "\\quib.exe");
    EXPECT_EQ(programBeside("C:\\x\\" + std::string(kHyouCafe)), "C:\\x\\quib.exe");
    EXPECT_EQ(programBeside("quib_ctx.dll"), "");
}

} // namespace
} // namespace Lk::ShellExt
