// The folder tree's rules.
#include "ui/FolderTree.h"

#include "Application/Path.h"

namespace Lk::Ui {

bool keepFolderChild(const FolderAttributes& a) { return a.hasSubfolders || (a.folder && a.fileSystem); }

int compareNamesIgnoringCase(const std::string& a, const std::string& b)
{
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    size_t i = 0;
    while (i < a.size() && i < b.size()) {
        size_t step = charLength(a, i);
        for (size_t k = i; k < i + step && k < b.size(); ++k) {
            unsigned char x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
            if (step == 1) {
                x = fold(x);
                y = fold(y);
            }
            if (x != y)
                return x < y ? -1 : 1;
        }
        i += step;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {

FolderItem childNamed(FolderTreeView& tree, FolderItem item, const std::string& name)
{
    for (FolderItem child : tree.children(item))
        if (tree.text(child) == name)
            return child;
    return 0;
}

} // namespace

bool selectLiteralPath(FolderTreeView& tree, const std::string& literalPath)
{
    FolderItem current = tree.root();
    if (current == 0)
        return false;
    if (literalPath.empty()) {
        tree.select(current);
        return true;
    }
    size_t start = 0;
    for (;;) {
        size_t slash = literalPath.find('/', start);
        if (slash == std::string::npos)
            return false;
        FolderItem child = childNamed(tree, current, literalPath.substr(start, slash - start));
        if (child == 0)
            return false;
        current = child;
        start = slash + 1;
        if (start == literalPath.size()) {
            tree.select(current);
            return true;
        }
        if (!tree.expand(current))
            return false;
    }
}

std::optional<std::string> literalPathOfSelection(FolderTreeView& tree)
{
    FolderItem root = tree.root();
    FolderItem item = tree.selection();
    if (root == 0 || item == 0)
        return std::nullopt;
    std::string path;
    for (; item != 0 && item != root; item = tree.parent(item))
        path = tree.text(item) + "/" + path;
    return path;
}

std::string folderPathWithSeparator(const std::string& path)
{
    std::string result = path;
    ensureTrailingBackslash(result);
    return result;
}

} // namespace Lk::Ui
