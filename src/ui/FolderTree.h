// The rules of the folder tree, over an abstract tree of folders: which
// children are shown and in which order, the literal path (display names
// from below the desktop, each followed by "/"), selecting by literal path
// with branches loaded on the way, and the file-system path of a folder.
// The Windows tree control implements FolderTreeView over the shell
// namespace; tests implement it over a table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Lk::Ui {

// Shell attributes of an enumerated child.
struct FolderAttributes {
    bool fileSystem = false;
    bool folder = false;
    bool hasSubfolders = false;
};

// Shown are folders with subfolders and file-system folders; virtual
// folders without subfolders (the recycle bin, printers) are left out.
bool keepFolderChild(const FolderAttributes& attributes);

// Children of the desktop (depth 0) and of its children keep the shell's
// order; deeper levels are sorted by display name.
inline bool sortsChildrenAt(int depth) { return depth >= 2; }

// Sorts `items` by `name(item)` with `compare` (negative, 0, positive),
// the case-insensitive comparison of the platform.
template <typename T, typename Name, typename Compare>
void sortByName(std::vector<T>& items, Name name, Compare compare);

// Case-insensitive comparison of CP932 names: ASCII letters fold, double-byte
// characters compare by their bytes.
int compareNamesIgnoringCase(const std::string& a, const std::string& b);

using FolderItem = uintptr_t; // 0 is "no item"

class FolderTreeView {
public:
    virtual ~FolderTreeView() = default;
    virtual FolderItem root() = 0;
    virtual FolderItem parent(FolderItem item) = 0;
    virtual std::vector<FolderItem> children(FolderItem item) = 0; // those loaded so far
    virtual std::string text(FolderItem item) = 0;
    // Loads the children on the first expansion and selects the item;
    // false when the item cannot be expanded.
    virtual bool expand(FolderItem item) = 0;
    virtual void select(FolderItem item) = 0;
    virtual FolderItem selection() = 0;
};

// The folder named by the literal path is selected; true when the whole
// path was found. A path found only in part leaves its deepest folder selected.
bool selectLiteralPath(FolderTreeView& tree, const std::string& literalPath);
// The literal path of the selection; nothing without a selection or a root.
std::optional<std::string> literalPathOfSelection(FolderTreeView& tree);

// The form of a folder's file-system path in the tree: ends in one backslash.
std::string folderPathWithSeparator(const std::string& path);

template <typename T, typename Name, typename Compare>
void sortByName(std::vector<T>& items, Name name, Compare compare)
{
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return compare(name(a), name(b)) < 0; });
}

} // namespace Lk::Ui
