// The folder tree's rules over a tree of folders given as a table: which
// children are kept and how they are ordered, selecting by literal path
// with branches loaded on the way, and the two names of the selection.
#include "ui/FolderTree.h"

#include <gtest/gtest.h>

#include <map>

using namespace Lk;

namespace {

// A namespace of folders: every folder lists its children, loaded into the
// view only when the folder is expanded.
class TableTree : public Ui::FolderTreeView {
public:
    explicit TableTree(std::map<std::string, std::vector<std::string>> folders) : m_folders(std::move(folders))
    {
        m_nodes.push_back({"", 0, {}, true}); // item 1, the desktop, loaded at creation
        load(1);
    }
    Ui::FolderItem root() override { return 1; }
    Ui::FolderItem parent(Ui::FolderItem item) override { return node(item).parent; }
    std::vector<Ui::FolderItem> children(Ui::FolderItem item) override { return node(item).children; }
    std::string text(Ui::FolderItem item) override { return node(item).text; }
    bool expand(Ui::FolderItem item) override
    {
        expanded.push_back(text(item));
        if (!node(item).loaded)
            load(item);
        m_selection = item;
        return !node(item).children.empty();
    }
    void select(Ui::FolderItem item) override { m_selection = item; }
    Ui::FolderItem selection() override { return m_selection; }
    std::vector<std::string> expanded;

private:
    struct Node {
        std::string text;
        Ui::FolderItem parent;
        std::vector<Ui::FolderItem> children;
        bool loaded = false;
    };
    Node& node(Ui::FolderItem item) { return m_nodes.at(item - 1); }
    std::string key(Ui::FolderItem item)
    {
        return item == 1 ? std::string() : key(node(item).parent) + node(item).text + "/";
    }
    void load(Ui::FolderItem item)
    {
        node(item).loaded = true;
        for (const std::string& name : m_folders[key(item)]) {
            m_nodes.push_back({name, item, {}, false});
            node(item).children.push_back(m_nodes.size());
        }
    }
    std::map<std::string, std::vector<std::string>> m_folders;
    std::vector<Node> m_nodes;
    Ui::FolderItem m_selection = 0;
};

TableTree sample()
{
    return TableTree({{"", {"マイ コンピュータ", "ネットワーク"}},
                      {"マイ コンピュータ/", {"C:", "D:"}},
                      {"マイ コンピュータ/C:/", {"Users", "work"}},
                      {"マイ コンピュータ/C:/work/", {"deep"}}});
}

TEST(FolderTree, LiteralPathSelectsEachLevelOnTheWay)
{
    struct Case {
        std::string path;
        bool found;
        std::string selected; // the literal path of what is selected afterwards
        std::vector<std::string> expanded;
    } cases[] = {
        {"", true, "", {}},
        {"マイ コンピュータ/", true, "マイ コンピュータ/", {}},
        {"マイ コンピュータ/C:/work/deep/", true, "マイ コンピュータ/C:/work/deep/",
         {"マイ コンピュータ", "C:", "work"}},
        // The last folder is gone: its parent stays selected.
        {"マイ コンピュータ/C:/work/gone/", false, "マイ コンピュータ/C:/work/", {"マイ コンピュータ", "C:", "work"}},
        {"マイ コンピュータ/c:/", false, "マイ コンピュータ/", {"マイ コンピュータ"}}, // names match by case
        {"マイ コンピュータ/C:", false, "マイ コンピュータ/", {"マイ コンピュータ"}},  // no closing "/"
        {"マイ コンピュータ/D:/x/", false, "マイ コンピュータ/D:/", {"マイ コンピュータ", "D:"}}, // no children
    };
    for (const Case& c : cases) {
        TableTree tree = sample();
        tree.select(tree.root());
        EXPECT_EQ(Ui::selectLiteralPath(tree, c.path), c.found) << c.path;
        EXPECT_EQ(Ui::literalPathOfSelection(tree), c.selected) << c.path;
        EXPECT_EQ(tree.expanded, c.expanded) << c.path;
    }
}

TEST(FolderTree, NoSelectionHasNoLiteralPath)
{
    TableTree tree = sample();
    EXPECT_EQ(Ui::literalPathOfSelection(tree), std::nullopt);
}

TEST(FolderTree, KeptChildren)
{
    struct Case {
        Ui::FolderAttributes attributes;
        bool kept;
    } cases[] = {
        {{true, true, false}, true},   // a file-system folder without subfolders
        {{false, true, true}, true},   // a virtual folder with subfolders (My Computer)
        {{false, true, false}, false}, // the recycle bin, printers
        {{true, false, false}, false}, // a file-system object that is no folder (a zip shown as folder)
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ui::keepFolderChild(c.attributes), c.kept);
    EXPECT_FALSE(Ui::sortsChildrenAt(0));
    EXPECT_FALSE(Ui::sortsChildrenAt(1));
    EXPECT_TRUE(Ui::sortsChildrenAt(2));
}

TEST(FolderTree, NamesSortWithoutRegardToCaseButKeepDoubleByteCharacters)
{
    std::vector<std::string> names = {"beta", "Alpha", "\x83\x61", "alpha2", "\x83\x41", "ALPHA"};
    Ui::sortByName(names, [](const std::string& s) { return s; }, Ui::compareNamesIgnoringCase);
    // ア (83 41) and ャ (83 61) differ only as ASCII letters would in their second byte.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "ALPHA", "alpha2", "beta", "\x83\x41", "\x83\x61"}));
    EXPECT_NE(Ui::compareNamesIgnoringCase("\x83\x41", "\x83\x61"), 0);
    EXPECT_EQ(Ui::compareNamesIgnoringCase("Work", "wORK"), 0);
}

TEST(FolderTree, FileSystemPathEndsInOneBackslash)
{
    EXPECT_EQ(Ui::folderPathWithSeparator("C:\\"), "C:\\");
    EXPECT_EQ(Ui::folderPathWithSeparator("C:\\work"), "C:\\work\\");
    EXPECT_EQ(Ui::folderPathWithSeparator("C:\\\x95\x5C"), "C:\\\x95\x5C\\"); // 表 ends in the byte of '\'
}

} // namespace
