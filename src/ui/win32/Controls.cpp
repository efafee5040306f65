// The program's window classes: QUIB_DLG for its dialogs, PathLabel (a
// static text that shortens paths in the middle) and SHTreeCtrl (a tree of
// the shell's folders loaded branch by branch), registered on demand with a
// count per class, and the two names of the tree's selection.
#include "ui/FolderTree.h"
#include "ui/ResourceIds.h"
#include "ui/win32/WinDialogs.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <vector>

namespace Lk::Ui::Win32 {
namespace {

constexpr wchar_t kPathLabelClass[] = L"PathLabel";
constexpr wchar_t kTreeClass[] = L"SHTreeCtrl";
constexpr size_t kLabelText = 260;

// The procedures of the system classes, filled in by registerDerived. pathLabelProc and treeProc
// pass on to them what they do not handle themselves.
WNDPROC g_staticProc = nullptr;
WNDPROC g_treeProc = nullptr;
int g_labelCount = 0;
int g_treeCount = 0;
IShellFolder* g_desktop = nullptr; // shared by every tree

// ---- PathLabel ------------------------------------------------------------

void paintPathLabel(HWND window)
{
    // Font and text are asked of the original static procedure, which stores them. A null font
    // means the system font, which a fresh device context already has, so nothing is selected
    // then.
    HFONT font = reinterpret_cast<HFONT>(CallWindowProcW(g_staticProc, window, WM_GETFONT, 0, 0));
    wchar_t text[kLabelText] = {};
    CallWindowProcW(g_staticProc, window, WM_GETTEXT, kLabelText, reinterpret_cast<LPARAM>(text));
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    RECT client;
    GetClientRect(window, &client);
    // DT_PATH_ELLIPSIS cuts out the middle and keeps the last path element where it can;
    // DT_NOPREFIX shows an ampersand in a folder name as it is.
    DrawTextW(dc, text, -1, &client, DT_PATH_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE);
    // The font belongs to the control, so the old object goes back before the device context is
    // released.
    if (previous)
        SelectObject(dc, previous);
    EndPaint(window, &paint);
}

LRESULT CALLBACK pathLabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        paintPathLabel(window);
        return 0;
    }
    // The original procedure runs first, so the new text, font or state is stored before the
    // repaint reads it.
    LRESULT result = CallWindowProcW(g_staticProc, window, message, wParam, lParam);
    // The static control draws its text at once on these, not through WM_PAINT.
    if (message == WM_SETTEXT || message == WM_SETFONT || message == WM_ENABLE)
        InvalidateRect(window, nullptr, TRUE);
    return result;
}

// ---- SHTreeCtrl -----------------------------------------------------------

LPITEMIDLIST itemIds(HWND tree, HTREEITEM item)
{
    // The lParam of an item is its ID list, counted from the desktop. The pointer is borrowed: the
    // item keeps ownership and the caller must not free it. Null when the item cannot be read.
    TVITEMW tv = {};
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    return TreeView_GetItem(tree, &tv) ? reinterpret_cast<LPITEMIDLIST>(tv.lParam) : nullptr;
}

// With SHGFI_PIDL the first argument is an ID list instead of a path, so folders without a path
// get an icon too. The index refers to the system image list that createTree attaches.
int smallIcon(LPCITEMIDLIST ids, UINT extra)
{
    SHFILEINFOW info = {};
    SHGetFileInfoW(reinterpret_cast<LPCWSTR>(ids), 0, &info, sizeof info,
                   SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | extra);
    return info.iIcon;
}

// Returns an empty string if the shell gives no name. StrRetToBufW also frees what the shell may
// have allocated inside the STRRET.
std::wstring displayName(IShellFolder* folder, LPCITEMIDLIST child, SHGDNF flags)
{
    STRRET name = {};
    wchar_t text[MAX_PATH] = {};
    if (SUCCEEDED(folder->GetDisplayNameOf(child, flags, &name)))
        StrRetToBufW(&name, child, text, MAX_PATH);
    return text;
}

// On insertion the item takes over ids, which treeNotification frees when the item is deleted. The
// list must start at the desktop, because smallIcon and loadBranch read it that way. hasChildren
// shows the expand button before any child is loaded.
HTREEITEM insertItem(HWND tree, HTREEITEM parent, const std::wstring& text, LPITEMIDLIST ids, bool hasChildren)
{
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM;
    insert.item.pszText = const_cast<wchar_t*>(text.c_str());
    insert.item.iImage = smallIcon(ids, 0);
    insert.item.iSelectedImage = smallIcon(ids, SHGFI_OPENICON);
    insert.item.cChildren = hasChildren ? 1 : 0;
    insert.item.lParam = reinterpret_cast<LPARAM>(ids);
    return TreeView_InsertItem(tree, &insert);
}

// Counts the parents: the root has depth 0, its direct children 1.
int depthOf(HWND tree, HTREEITEM item)
{
    int depth = 0;
    while ((item = TreeView_GetParent(tree, item)) != nullptr)
        ++depth;
    return depth;
}

// A subfolder between enumeration and insertion. ids is the full list from the desktop, not the
// relative one the enumerator returns; insertItem hands it to the tree item.
struct Child {
    std::wstring name;
    LPITEMIDLIST ids;
    bool hasSubfolders;
};

// Overrides the expand button of an item: a count of 0 removes it.
void setChildCount(HWND tree, HTREEITEM item, int count)
{
    TVITEMW tv = {};
    tv.mask = TVIF_CHILDREN;
    tv.hItem = item;
    tv.cChildren = count;
    TreeView_SetItem(tree, &tv);
}

// Collects the subfolders first and inserts them afterwards, because insertItem appends at the end
// and the order must be settled by then. folder must be the shell folder that item stands for, as
// the child lists are relative to it.
void loadChildren(HWND tree, HTREEITEM item, IShellFolder* folder)
{
    LPCITEMIDLIST parentIds = itemIds(tree, item);
    IEnumIDList* list = nullptr;
    if (FAILED(folder->EnumObjects(tree, SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN, &list)))
        return; // no children, and the expand button stays as it was
    std::vector<Child> kept;
    LPITEMIDLIST child = nullptr;
    while (list && list->Next(1, &child, nullptr) == S_OK) {
        // In and out: the bits set here ask the question, and the call leaves set those that apply
        // to the child.
        SFGAOF attributes = SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
        LPCITEMIDLIST one = child;
        FolderAttributes a;
        if (SUCCEEDED(folder->GetAttributesOf(1, &one, &attributes)))
            a = {(attributes & SFGAO_FILESYSTEM) != 0, (attributes & SFGAO_FOLDER) != 0,
                 (attributes & SFGAO_HASSUBFOLDER) != 0};
        // ILCombine allocates a new list from parent and child, so the relative child list can be
        // freed right after, whether the folder was kept or not.
        if (keepFolderChild(a))
            kept.push_back({displayName(folder, child, SHGDN_INFOLDER), ILCombine(parentIds, child), a.hasSubfolders});
        CoTaskMemFree(child);
    }
    if (list)
        list->Release();
    // The depth is that of the parent, so the children of the root are judged with 0 and their
    // children with 1.
    if (sortsChildrenAt(depthOf(tree, item)))
        sortByName(kept, [](const Child& c) -> const std::wstring& { return c.name; },
                   [](const std::wstring& a, const std::wstring& b) {
                       // CompareStringW answers 1, 2 or 3 for less, equal or greater; subtracting
                       // 2 turns this into the usual -1, 0 or 1. The length -1 means the strings
                       // end at their terminator.
                       return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) - 2;
                   });
    for (Child& c : kept)
        if (c.ids)
            insertItem(tree, item, c.name, c.ids, c.hasSubfolders);
    // The button was set from the shell's subfolder attribute, but the filter may have dropped
    // everything; without this an empty folder would keep a button that opens nothing.
    if (kept.empty())
        setChildCount(tree, item, 0);
}

// Loads the branch of a folder that has no children yet.
void loadBranch(HWND tree, HTREEITEM item)
{
    LPITEMIDLIST ids = itemIds(tree, item);
    // An item that already has children is left alone, so expanding it again adds no duplicates.
    // This makes it harmless that both TreeWindow::expand and the notification call this function.
    if (!ids || TreeView_GetChild(tree, item) || !g_desktop)
        return;
    // The root is the desktop itself, whose folder object is already at hand.
    if (item == TreeView_GetRoot(tree)) {
        loadChildren(tree, item, g_desktop);
        return;
    }
    IShellFolder* folder = nullptr;
    // Since the stored list starts at the desktop, one binding reaches a folder at any depth. The
    // folder object is needed just for the enumeration and is released after it.
    if (SUCCEEDED(g_desktop->BindToObject(ids, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)))) {
        loadChildren(tree, item, folder);
        folder->Release();
    }
}

// Fills a new tree with the desktop as root and its first level. Without g_desktop, which
// registerControls obtains, the tree stays empty.
void createTree(HWND tree)
{
    LPITEMIDLIST desktopIds = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktopIds)) || !g_desktop)
        return;
    SHFILEINFOW info = {};
    HIMAGELIST images = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(
        reinterpret_cast<LPCWSTR>(desktopIds), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    if (images) {
        // The image list is the system's own, shared and not to be destroyed here. CLR_NONE draws
        // the icons transparently over the tree's background.
        ImageList_SetBkColor(images, CLR_NONE);
        TreeView_SetImageList(tree, images, TVSIL_NORMAL);
    }
    HTREEITEM root = insertItem(tree, TVI_ROOT, displayName(g_desktop, desktopIds, SHGDN_NORMAL), desktopIds, true);
    if (root)
        loadChildren(tree, root, g_desktop);
}

// The tree window as the portable rules see it.
class TreeWindow : public FolderTreeView {
public:
    explicit TreeWindow(HWND tree) : m_tree(tree) {}
    FolderItem root() override { return item(TreeView_GetRoot(m_tree)); }
    FolderItem parent(FolderItem i) override { return item(TreeView_GetParent(m_tree, handle(i))); }
    std::vector<FolderItem> children(FolderItem i) override
    {
        std::vector<FolderItem> result;
        // Walks the items present now; a branch that was not loaded yet yields an empty vector, so
        // expand comes first.
        for (HTREEITEM c = TreeView_GetChild(m_tree, handle(i)); c; c = TreeView_GetNextSibling(m_tree, c))
            result.push_back(item(c));
        return result;
    }
    std::string text(FolderItem i) override
    {
        wchar_t buffer[MAX_PATH] = {};
        TVITEMW tv = {};
        tv.mask = TVIF_TEXT;
        tv.hItem = handle(i);
        tv.pszText = buffer;
        tv.cchTextMax = MAX_PATH;
        return TreeView_GetItem(m_tree, &tv) ? narrow(buffer) : std::string();
    }
    bool expand(FolderItem i) override
    {
        loadBranch(m_tree, handle(i)); // whether or not the host forwards the notification
        bool expanded = TreeView_Expand(m_tree, handle(i), TVE_EXPAND) != FALSE;
        TreeView_SelectItem(m_tree, handle(i));
        // TreeView_Expand can report failure for a branch that is already open, so having children
        // counts as success too.
        return expanded || TreeView_GetChild(m_tree, handle(i)) != nullptr;
    }
    void select(FolderItem i) override { TreeView_SelectItem(m_tree, handle(i)); }
    FolderItem selection() override { return item(TreeView_GetSelection(m_tree)); }

private:
    // The handle itself travels as the FolderItem and back, so this class keeps no table of items
    // and nothing to update when the tree changes.
    static FolderItem item(HTREEITEM h) { return reinterpret_cast<FolderItem>(h); }
    static HTREEITEM handle(FolderItem i) { return reinterpret_cast<HTREEITEM>(i); }
    HWND m_tree;
};

// Does the two jobs tied to an item's life: frees its ID list on deletion, where the data stands
// in itemOld, and loads its branch just before expansion, where it stands in itemNew. A collapse
// has another action bit and is ignored.
LRESULT treeNotification(HWND tree, const NMHDR* header)
{
    const NMTREEVIEWW* view = reinterpret_cast<const NMTREEVIEWW*>(header);
    if (header->code == TVN_DELETEITEMW) {
        CoTaskMemFree(reinterpret_cast<void*>(view->itemOld.lParam));
    } else if (header->code == TVN_ITEMEXPANDINGW && (view->action & TVE_EXPAND)) {
        loadBranch(tree, view->itemNew.hItem);
        TreeView_SelectItem(tree, view->itemNew.hItem);
    }
    return FALSE; // never stops an expansion
}

LRESULT CALLBACK treeProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        // The original procedure must set up the control before items can be added; -1 means the
        // creation failed and there is no tree to fill.
        LRESULT result = CallWindowProcW(g_treeProc, tree, message, wParam, lParam);
        if (result != -1)
            createTree(tree);
        return result;
    }
    case WM_NOTIFY:
        // A tree view sends its notifications to its parent, so its own arrive here when the host
        // window sends them back. The host has to do this, or ID lists are not freed on deletion
        // and the expand button loads nothing. Those from other windows go to the original
        // procedure.
        if (reinterpret_cast<const NMHDR*>(lParam)->hwndFrom == tree)
            return treeNotification(tree, reinterpret_cast<const NMHDR*>(lParam));
        break;
    // lParam points at the path as narrow text, and null counts as an empty path. The result is 1
    // if selectLiteralPath succeeds, otherwise 0.
    case kTreeSelectLiteralPath: {
        TreeWindow view(tree);
        return selectLiteralPath(view, lParam ? reinterpret_cast<const char*>(lParam) : "") ? 1 : 0;
    }
    }
    return CallWindowProcW(g_treeProc, tree, message, wParam, lParam);
}

// ---- registration ---------------------------------------------------------

bool registerDerived(HINSTANCE instance, const wchar_t* base, const wchar_t* name, WNDPROC proc, WNDPROC& baseProc)
{
    // Copies the system class and swaps the procedure, so the new class keeps the styles and extra
    // window bytes the original procedure relies on. baseProc is set before any window of the new
    // class can exist.
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(nullptr, base, &wc))
        return false;
    baseProc = wc.lpfnWndProc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    // A global class would be visible to every module in the process; without the flag the name
    // belongs to this instance, which is also the one unregisterControls passes.
    wc.style &= ~CS_GLOBALCLASS;
    return RegisterClassExW(&wc) != 0;
}

} // namespace

namespace {

// Destroying a window of this class ends the message loop of its thread.
LRESULT CALLBACK mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

// A top-level class of the program: its icon and the arrow cursor.
bool registerProgramClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc, UINT style, int windowExtra)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = windowExtra;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_QUIB));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    return RegisterClassExW(&wc) != 0;
}

} // namespace

bool registerDialogClass(HINSTANCE instance)
{
    // DefDlgProcW keeps its dialog state in the extra window bytes, so a class that uses it must
    // reserve DLGWINDOWEXTRA.
    return registerProgramClass(instance, L"QUIB_DLG", DefDlgProcW, CS_DBLCLKS | CS_SAVEBITS | CS_BYTEALIGNWINDOW,
                                DLGWINDOWEXTRA);
}

bool registerMainClass(HINSTANCE instance) { return registerProgramClass(instance, L"QUIB_CLASS", mainProc, 0, 0); }

// Zero size and no WS_VISIBLE: the window serves as an owner and is not seen. registerMainClass
// must have run before, or the creation fails and returns null.
HWND createSheetOwner(HINSTANCE instance, const std::string& title)
{
    return CreateWindowExW(0, L"QUIB_CLASS", wide(title).c_str(), WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, nullptr,
                           nullptr, instance, nullptr);
}

// controls is a set of bits, and a count moves only for a class whose bit is set. The first
// request registers the class, later ones just count, so each call needs an unregisterControls
// with the same bits.
void registerControls(HINSTANCE instance, unsigned controls)
{
    if ((controls & kPathLabel) && g_labelCount++ == 0)
        registerDerived(instance, L"Static", kPathLabelClass, pathLabelProc, g_staticProc);
    if ((controls & kTreeControl) && g_treeCount++ == 0) {
        // The tree view class must exist before registerDerived can copy it.
        INITCOMMONCONTROLSEX init = {sizeof init, ICC_TREEVIEW_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&init);
        // Fetched before any tree can be created, since createTree and loadBranch do nothing
        // without it.
        SHGetDesktopFolder(&g_desktop);
        registerDerived(instance, WC_TREEVIEWW, kTreeClass, treeProc, g_treeProc);
    }
}

// The last user removes the class, so its windows must be destroyed by then: Windows refuses to
// unregister a class still in use. The test for a positive count keeps a surplus call from driving
// it below zero.
void unregisterControls(HINSTANCE instance, unsigned controls)
{
    if ((controls & kPathLabel) && g_labelCount > 0 && --g_labelCount == 0)
        UnregisterClassW(kPathLabelClass, instance);
    if ((controls & kTreeControl) && g_treeCount > 0 && --g_treeCount == 0) {
        UnregisterClassW(kTreeClass, instance);
        if (g_desktop)
            g_desktop->Release();
        g_desktop = nullptr;
    }
}

// Three outcomes: false with an empty path when nothing is selected or the folder has no place in
// the file system, true with an empty path for the root, and true with the folder's path
// otherwise.
bool treeFileSystemPath(HWND tree, std::string& path)
{
    path.clear();
    HTREEITEM selected = TreeView_GetSelection(tree);
    if (!selected)
        return false;
    if (selected == TreeView_GetRoot(tree))
        return true;
    wchar_t buffer[MAX_PATH] = {};
    LPITEMIDLIST ids = itemIds(tree, selected);
    if (!ids || !SHGetPathFromIDListW(ids, buffer) || !buffer[0])
        return false;
    path = folderPathWithSeparator(narrow(buffer));
    return true;
}

// Joins the names as the tree shows them, by the portable rules, instead of asking the shell. When
// there is no literal path the string is emptied and the result is false, so an empty but valid
// path stays distinguishable.
bool treeLiteralPath(HWND tree, std::string& path)
{
    TreeWindow view(tree);
    std::optional<std::string> literal = literalPathOfSelection(view);
    path = literal.value_or(std::string());
    return literal.has_value();
}

} // namespace Lk::Ui::Win32
