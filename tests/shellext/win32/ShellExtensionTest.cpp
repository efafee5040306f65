// The two shell extension DLLs as the shell meets them: registered with
// regsvr32, created through COM, initialised with a shell data object or a
// hand-made DROPFILES block, their menu read back, and the command started
// (a recorder quib.exe beside the DLL writes down what it was given).
#include "WineSupport.h"

#include "shellext/common/MenuLogic.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <shellapi.h>

#include <optional>
#include <vector>

namespace Lk::Test {
namespace {

using ShellExt::MenuKind;

// Holds what the tests need to know about one DLL, so that each test can loop over both. clsid and
// clsidText must state the same GUID: COM calls use the first, registry paths the second. The key
// lists are relative to HKEY_CLASSES_ROOT.
struct Dll {
    const char* name;
    const char* built;
    CLSID clsid;
    const wchar_t* clsidText;
    const wchar_t* typeLib;
    const wchar_t* project; // "QuibCtxExt.QuibContextMenu"
    const wchar_t* className;
    std::vector<std::wstring> handlerKeys; // ...\QuibMenu
    std::vector<std::wstring> keptKeys;    // NoRemove parents
    // Refers to the table entry in MenuLogic, so the help text expected of the DLL is the one
    // defined there.
    const MenuKind& kind;
    const char* itemText; // as the menu shows it (CP932)
};

// In the binary form the fourth group of the text, AF27, becomes the first two bytes of the last
// array.
const Dll kCtx = {
    "ctx", QUIB_CTX_DLL,
    {0x5F98DE55, 0xD1FE, 0x4711, {0xAF, 0x27, 0xE9, 0xF0, 0x70, 0xD1, 0xF3, 0x73}},
    L"{5F98DE55-D1FE-4711-AF27-E9F070D1F373}", L"{FAEDF9E4-9EB8-45BA-9CEF-34556C494F9E}",
    L"QuibCtxExt.QuibContextMenu", L"QuibContextMenu Class",
    {L"*\\shellex\\ContextMenuHandlers\\QuibMenu", L"Directory\\shellex\\ContextMenuHandlers\\QuibMenu",
     L"Drive\\shellex\\ContextMenuHandlers\\QuibMenu"},
    {L"*\\shellex\\ContextMenuHandlers", L"Directory\\shellex\\ContextMenuHandlers",
     L"Drive\\shellex\\ContextMenuHandlers", L"CLSID"},
    ShellExt::kContextMenu, "quib で解凍",
};

const Dll kDnd = {
    "dnd", QUIB_DND_DLL,
    {0xB4147071, 0x50C4, 0x43F7, {0xA9, 0x56, 0x5C, 0x33, 0xC7, 0xBB, 0x03, 0x2B}},
    L"{B4147071-50C4-43F7-A956-5C33C7BB032B}", L"{71A0E45E-CB5F-4CE6-ACA8-AA8C209CD0A2}",
    L"QuibDnDExt.QuibDragDropMenu", L"QuibDragDropMenu Class",
    {L"Folder\\shellex\\DragDropHandlers\\QuibMenu"},
    {L"Folder\\shellex\\DragDropHandlers", L"CLSID"},
    ShellExt::kDragDropMenu, "quib でここに解凍",
};

constexpr const wchar_t* kOptions = L"Software\\Larkspire\\quib";

// The comparison goes through std::string because name is a plain pointer. Any name but "ctx"
// gives the drag-and-drop DLL.
std::wstring dllFileName(const Dll& dll) { return std::string(dll.name) == "ctx" ? L"quib_ctx.dll" : L"quib_dnd.dll"; }

// The keys registration must write for a DLL installed at `module`.
std::set<std::string> expectedKeys(const Dll& dll, const std::wstring& module)
{
    // The format is "path" for a key and "path|name=data" for a value, with an empty name for the
    // default. The parents of the handler keys are left out, because registeredKeys reads from the
    // handler keys downwards.
    std::string clsid = utf8(dll.clsidText), name = utf8(dll.className), progId = utf8(dll.project);
    std::string key = "CLSID\\" + clsid;
    std::set<std::string> out = {
        key, key + "|=" + name, key + "\\ProgID", key + "\\ProgID|=" + progId + ".1", key + "\\VersionIndependentProgID",
        key + "\\VersionIndependentProgID|=" + progId, key + "\\InprocServer32", key + "\\InprocServer32|=" + utf8(module),
        key + "\\InprocServer32|ThreadingModel=Apartment", key + "\\TypeLib", key + "\\TypeLib|=" + utf8(dll.typeLib),
        progId, progId + "|=" + name, progId + "\\CLSID", progId + "\\CLSID|=" + clsid, progId + "\\CurVer",
        progId + "\\CurVer|=" + progId + ".1", progId + ".1", progId + ".1|=" + name, progId + ".1\\CLSID",
        progId + ".1\\CLSID|=" + clsid,
    };
    for (const std::wstring& handler : dll.handlerKeys) {
        out.insert(utf8(handler));
        out.insert(utf8(handler) + "|=" + clsid);
    }
    return out;
}

std::set<std::string> registeredKeys(const Dll& dll)
{
    // Reads just the subtrees this DLL owns: its handler keys, its class and its two program
    // names. HKEY_CLASSES_ROOT holds the classes of the whole system, so it cannot be compared as
    // a whole.
    std::set<std::string> out;
    std::vector<std::wstring> roots = dll.handlerKeys;
    roots.push_back(std::wstring(L"CLSID\\") + dll.clsidText);
    roots.push_back(dll.project);
    roots.push_back(std::wstring(dll.project) + L".1");
    for (const std::wstring& root : roots)
        out.merge(registryTree(HKEY_CLASSES_ROOT, root));
    return out;
}

int regsvr32(const std::wstring& options, const std::wstring& module)
{
    // The quotes keep a path with spaces in one argument. Callers take 0 for success; /s keeps
    // regsvr32 from showing message boxes, which would stall the run.
    return run(L"regsvr32 " + options + L" \"" + module + L"\"");
}

// A DLL copied into a directory whose name has a space and characters with
// a 0x5C second byte in CP932, with the recorder quib.exe beside it,
// registered for the length of a test.
class Installed {
public:
    // The DLL and the recorder must be in place before regsvr32 loads the module. A constructor
    // cannot use ASSERT, so a failed step is recorded and the test goes on.
    explicit Installed(const Dll& dll)
        : m_directory(m_dir.path() + L"表 ソ\\"), m_module(m_directory + dllFileName(dll))
    {
        CreateDirectoryW(m_directory.c_str(), nullptr);
        EXPECT_TRUE(copyFile(dll.built, m_module));
        EXPECT_TRUE(copyFile(QUIB_RECORDER, m_directory + L"quib.exe"));
        EXPECT_EQ(regsvr32(L"/s", m_module), 0);
    }
    // Runs before the members are destroyed, so the DLL is still on disk when regsvr32 loads it to
    // unregister it.
    ~Installed() { regsvr32(L"/u /s", m_module); }

    const std::wstring& module() const { return m_module; }
    const std::wstring& directory() const { return m_directory; }

private:
    // Must stay declared before the two strings: members are built in this order, m_directory
    // needs the scratch path, and m_module needs m_directory.
    ScratchDirectory m_dir;
    std::wstring m_directory, m_module;
};

// Owns one COM reference and releases it at the end of the scope, which in a test body comes
// before TearDown calls CoUninitialize. Declared after an Installed, it also lets go of the object
// before the DLL is unregistered.
template <typename T>
struct Ref {
    T* p = nullptr;
    ~Ref()
    {
        if (p)
            p->Release();
    }
    // Overwrites p without releasing it, so p must be null at this point. Code that calls Release
    // by hand has to set p to null as well, or the destructor would release a second time.
    void** out() { return reinterpret_cast<void**>(&p); }
    T* operator->() const { return p; }
};

// A single-threaded apartment matches the ThreadingModel=Apartment the DLLs register, so COM
// creates the handler on the test's own thread and hands out direct pointers. The aliases of this
// class only give the test groups their own names.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

using Registration = ComTest;

TEST_F(Registration, Regsvr32WritesExactlyTheScriptsKeysAndRemovesThem)
{
    for (const Dll* dll : {&kCtx, &kDnd}) {
        SCOPED_TRACE(dll->name);
        ScratchDirectory dir;
        std::wstring module = dir.path() + dllFileName(*dll);
        ASSERT_TRUE(copyFile(dll->built, module));
        // Left over from elsewhere: ForceRemove keys are cleared, other handlers stay.
        std::wstring clsidKey = std::wstring(L"CLSID\\") + dll->clsidText;
        // Both plants lie inside keys the script force-removes. The exact comparison after
        // registration fails if either is still there.
        setString(HKEY_CLASSES_ROOT, clsidKey + L"\\Planted\\Deeper", nullptr, L"old");
        setString(HKEY_CLASSES_ROOT, dll->handlerKeys[0] + L"\\Stale", nullptr, L"old");
        // Another handler beside ours, under a parent that must outlive unregistration.
        std::wstring neighbour = dll->keptKeys[0] + L"\\OtherMenu";
        setString(HKEY_CLASSES_ROOT, neighbour, nullptr, L"{00000000-0000-0000-0000-000000000001}");

        ASSERT_EQ(regsvr32(L"/s", module), 0);
        EXPECT_EQ(registeredKeys(*dll), expectedKeys(*dll, module));
        // Registering twice must end in the same keys as registering once.
        ASSERT_EQ(regsvr32(L"/s", module), 0);
        EXPECT_EQ(registeredKeys(*dll), expectedKeys(*dll, module));

        ASSERT_EQ(regsvr32(L"/u /s", module), 0);
        EXPECT_EQ(registeredKeys(*dll), std::set<std::string>());
        for (const std::wstring& kept : dll->keptKeys)
            EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, kept)) << utf8(kept);
        EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, neighbour, nullptr), L"{00000000-0000-0000-0000-000000000001}");
        // Unregistration rightly leaves this key, so the test has to take away what it planted.
        deleteKeyTree(HKEY_CLASSES_ROOT, neighbour);
    }
}

using Com = ComTest;

TEST_F(Com, CreatedAfterRegistrationAnsweringExactlyThreeInterfaces)
{
    for (const Dll* dll : {&kCtx, &kDnd}) {
        SCOPED_TRACE(dll->name);
        Installed installed(*dll);
        Ref<IUnknown> object;
        // COM finds the DLL through the keys regsvr32 has just written, so this also tests the
        // class ID and the InprocServer32 path, with its space and 0x5C trail bytes.
        ASSERT_EQ(CoCreateInstance(dll->clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.out()), S_OK);
        for (REFIID iid : {IID_IUnknown, IID_IContextMenu, IID_IShellExtInit}) {
            Ref<IUnknown> answer;
            EXPECT_EQ(object->QueryInterface(iid, answer.out()), S_OK);
        }
        for (REFIID iid : {IID_IDispatch, IID_IContextMenu2, IID_IContextMenu3, IID_IPersist, IID_IClassFactory,
                           IID_IObjectWithSite}) {
            // Starts out non-null, so the check below proves that a refused QueryInterface cleared
            // the pointer.
            void* answer = reinterpret_cast<void*>(1);
            EXPECT_EQ(object->QueryInterface(iid, &answer), E_NOINTERFACE);
            EXPECT_EQ(answer, nullptr);
        }
        // The same object behind both interfaces.
        Ref<IContextMenu> menu;
        Ref<IShellExtInit> init;
        ASSERT_EQ(object->QueryInterface(IID_IContextMenu, menu.out()), S_OK);
        ASSERT_EQ(object->QueryInterface(IID_IShellExtInit, init.out()), S_OK);
        // COM identifies an object by its IUnknown pointer: asked through either interface, the
        // answer must be the same address.
        Ref<IUnknown> a, b;
        menu->QueryInterface(IID_IUnknown, a.out());
        init->QueryInterface(IID_IUnknown, b.out());
        EXPECT_EQ(a.p, b.p);
    }
}

TEST_F(Com, FactoryRefusesAggregationAndHoldsTheModule)
{
    Installed installed(kCtx);
    Ref<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(kCtx.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.out()), S_OK);
    // Finds the DLL that COM has already loaded, by its full path and without adding a load
    // reference, so the answers below come from the installed copy.
    HMODULE module = GetModuleHandleW(installed.module().c_str());
    ASSERT_NE(module, nullptr);
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE); // the factory is held

    Ref<IUnknown> outer;
    // Any real object will do as the outer one. IID_IUnknown is what COM requires when
    // aggregating, so the refusal cannot be put down to the interface asked for.
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, outer.out()), S_OK);
    void* aggregated = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer.p, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);

    // From here three things can hold the module: the lock, the object and the factory. They are
    // let go one at a time, with DllCanUnloadNow asked in between.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    Ref<IContextMenu> menu;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, menu.out()), S_OK);
    // Released by hand because the count has to drop now, not at the end of the scope; the null
    // keeps Ref from releasing again.
    factory->Release();
    factory.p = nullptr;
    EXPECT_EQ(canUnload(), S_FALSE); // lock and object
    menu->Release();
    menu.p = nullptr;
    EXPECT_EQ(canUnload(), S_FALSE); // the lock
    // Unlock through a fresh factory reference, then nothing is alive.
    ASSERT_EQ(CoGetClassObject(kCtx.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.out()), S_OK);
    // The lock was taken through an earlier reference. It counts for the module, so a later one
    // can undo it.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    factory.p = nullptr;
    EXPECT_EQ(canUnload(), S_OK);
}

// A data object offering nothing but a DROPFILES block in CF_HDROP.
class DropFiles final : public IDataObject {
public:
    // Takes its own copy of the paths. wide chooses UTF-16 names or CP932 bytes, the two forms
    // that the fWide field of a DROPFILES block tells apart.
    DropFiles(const std::vector<std::wstring>& paths, bool wide) : m_paths(paths), m_wide(wide) {}

    // Hands out the object without counting a reference, since its lifetime is that of a local
    // variable in the test.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed numbers, because nothing here may delete an object on the stack. It must therefore
    // outlive the handler's last use of it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        // tymed is a set of bits: a caller may accept several media, and global memory has to be
        // among them.
        if (format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL))
            return DV_E_FORMATETC;
        // Each path is followed by a NUL and the list by one more. For a single path "a" the ANSI
        // form is 61 00 00 and the wide form 61 00 00 00 00 00.
        std::string names;
        for (const std::wstring& path : m_paths) {
            if (m_wide)
                names.append(reinterpret_cast<const char*>(path.c_str()), (path.size() + 1) * sizeof(wchar_t));
            else
                names += cp932(path) + '\0';
        }
        names.append(m_wide ? 2 : 1, '\0');
        // A new block is made for each call, as the receiver frees what it gets. Zeroed memory
        // leaves the drop point and fNC at 0.
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + names.size());
        auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
        // An offset from the start of the block, not a pointer: the names follow directly after
        // the header.
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = m_wide;
        memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(), names.size());
        GlobalUnlock(memory);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = memory;
        // With no release object named, ReleaseStgMedium on the receiving side frees the memory
        // itself.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override
    {
        // Looks at the format alone; GetData checks the medium as well.
        return format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    std::vector<std::wstring> m_paths;
    bool m_wide;
};

// The shell's own data object for items of one folder.
HRESULT shellDataObject(const std::wstring& folder, const std::vector<std::wstring>& names, IDataObject** out)
{
    Ref<IShellFolder> desktop, parent;
    if (FAILED(SHGetDesktopFolder(&desktop.p)))
        return E_FAIL;
    // Folder paths here end in a backslash, which is cut off: "C:\t\" becomes "C:\t". The copy
    // also serves as the writable buffer ParseDisplayName asks for.
    std::wstring path = folder.substr(0, folder.size() - 1);
    PIDLIST_RELATIVE parentList = nullptr;
    HRESULT result = desktop->ParseDisplayName(nullptr, nullptr, path.data(), nullptr, &parentList, nullptr);
    if (FAILED(result))
        return result;
    result = desktop->BindToObject(parentList, nullptr, IID_IShellFolder, parent.out());
    // Freed before the result is looked at, so success and failure both release the list.
    CoTaskMemFree(parentList);
    if (FAILED(result))
        return result;
    std::vector<PCUITEMID_CHILD> children;
    for (const std::wstring& name : names) {
        PIDLIST_RELATIVE child = nullptr;
        std::wstring text = name;
        // A name that cannot be parsed ends the loop with the error in result; the lists gathered
        // so far are still freed below.
        if (FAILED(result = parent->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &child, nullptr)))
            break;
        children.push_back(child);
    }
    // One call for all the children gives one data object holding the whole selection, as when
    // several items are marked in a folder window.
    if (SUCCEEDED(result))
        result = parent->GetUIObjectOf(nullptr, UINT(children.size()), children.data(), IID_IDataObject, nullptr,
                                       reinterpret_cast<void**>(out));
    for (PCUITEMID_CHILD child : children)
        CoTaskMemFree(const_cast<ITEMID_CHILD*>(child));
    return result;
}

// The caller frees the list with CoTaskMemFree. It stays null if the path cannot be parsed.
PIDLIST_ABSOLUTE folderList(const std::wstring& path)
{
    PIDLIST_ABSOLUTE list = nullptr;
    SHParseDisplayName(path.c_str(), nullptr, &list, 0, nullptr);
    return list;
}

// One line of a menu in a form that can be compared whole. Separators carry id 0 and no text, so
// an id the handler may have given them does not matter.
struct MenuLine {
    bool separator;
    UINT id;
    std::string text;
    bool operator==(const MenuLine&) const = default;
};

// GoogleTest prints with this when a comparison fails; the CP932 text is turned into UTF-8 for the
// output.
std::ostream& operator<<(std::ostream& out, const MenuLine& line)
{
    return out << (line.separator ? "separator" : "item " + std::to_string(line.id) + " " + utf8(fromCp932(line.text)));
}

// A popup menu with two lines of its own, the handler's lines inserted at `index`.
std::vector<MenuLine> menuAfterQuery(IContextMenu* handler, UINT index, HRESULT& answer)
{
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 1, "first");
    AppendMenuA(menu, MF_STRING, 2, "last");
    // The handler may use ids 100 to 200, clear of the 1 and 2 of the menu's own lines. Its first
    // item gets 100, which item() expects.
    answer = handler->QueryContextMenu(menu, index, 100, 200, CMF_NORMAL);
    std::vector<MenuLine> lines;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char text[256] = {};
        // Set up anew for each line, because the call overwrites cch with the length of the text
        // it found.
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        // MIIM_FTYPE has to be used with MIIM_STRING; the older MIIM_TYPE cannot be combined with
        // either.
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text;
        GetMenuItemInfoA(menu, UINT(i), TRUE, &info);
        bool separator = info.fType & MFT_SEPARATOR;
        lines.push_back({separator, separator ? 0 : info.wID, separator ? "" : text});
    }
    DestroyMenu(menu);
    return lines;
}

const MenuLine kSeparator{true, 0, ""};
const MenuLine kFirst{false, 1, "first"}, kLast{false, 2, "last"};

MenuLine item(const Dll& dll) { return {false, 100, dll.itemText}; }

// Gives the handler tests a scratch folder, a temporary directory of their own and a registry
// without the three option values, so each test starts from the defaults.
class Handler : public ComTest {
protected:
    void SetUp() override
    {
        ComTest::SetUp();
        // Temporary files go to a directory with spaces, as on older systems.
        m_temp = m_files.path() + L"Local Settings\\Temp\\";
        // CreateDirectoryW makes one level at a time, so the parent comes first.
        CreateDirectoryW((m_files.path() + L"Local Settings").c_str(), nullptr);
        CreateDirectoryW(m_temp.c_str(), nullptr);
        wchar_t old[MAX_PATH] = {};
        // The earlier value is kept for TearDown. The handler runs inside this process, and
        // GetTempPath looks at TMP first, so its list files land in m_temp.
        GetEnvironmentVariableW(L"TMP", old, MAX_PATH);
        m_oldTmp = old;
        SetEnvironmentVariableW(L"TMP", m_temp.c_str());
        // The value names are spelled here just as the tests below write them; a corrected
        // spelling would name other values.
        for (const wchar_t* value : {L"ContextForAll", L"DrapDropForAll", L"DrapDropFlat"})
            deleteValue(HKEY_CURRENT_USER, kOptions, value);
    }
    void TearDown() override
    {
        // A null pointer removes the variable, which restores the state in which TMP was not set.
        SetEnvironmentVariableW(L"TMP", m_oldTmp.empty() ? nullptr : m_oldTmp.c_str());
        for (const wchar_t* value : {L"ContextForAll", L"DrapDropForAll", L"DrapDropFlat"})
            deleteValue(HKEY_CURRENT_USER, kOptions, value);
        ComTest::TearDown();
    }

    // Makes a one-byte file or an empty directory in the scratch folder and returns its full path,
    // ready for a drop list.
    std::wstring file(const std::wstring& name, bool directory = false)
    {
        std::wstring path = m_files.path() + name;
        if (directory)
            CreateDirectoryW(path.c_str(), nullptr);
        else
            writeFile(path, "x");
        return path;
    }

    // Both interfaces come from one object, so what Initialize stores through the first is what
    // the menu calls on the second work with. A failed ASSERT leaves just this function, not the
    // test.
    void create(const Dll& dll, Ref<IShellExtInit>& init, Ref<IContextMenu>& menu)
    {
        ASSERT_EQ(CoCreateInstance(dll.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, init.out()), S_OK);
        ASSERT_EQ(init->QueryInterface(IID_IContextMenu, menu.out()), S_OK);
    }

    ScratchDirectory m_files;
    std::wstring m_temp, m_oldTmp;
};

TEST_F(Handler, ShellDataObjectGivesTheItemWithItsSeparators)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "the menu text is read back in the ANSI code page, which must be 932";
    file(L"表ソ.lzh");
    file(L"readme.txt");
    for (const Dll* dll : {&kCtx, &kDnd}) {
        SCOPED_TRACE(dll->name);
        Installed installed(*dll);
        Ref<IShellExtInit> init;
        Ref<IContextMenu> menu;
        create(*dll, init, menu);
        Ref<IDataObject> data;
        // The real shell object checks that the handler copes with what the system delivers; the
        // other tests use DropFiles, where the bytes are under their control.
        ASSERT_EQ(shellDataObject(m_files.path(), {L"表ソ.lzh", L"readme.txt"}, &data.p), S_OK);
        PIDLIST_ABSOLUTE folder = folderList(m_files.path());
        ASSERT_EQ(init->Initialize(folder, data.p, nullptr), S_OK);
        CoTaskMemFree(folder);
        HRESULT answer = E_FAIL;
        EXPECT_EQ(menuAfterQuery(menu.p, 1, answer),
                  (std::vector<MenuLine>{kFirst, kSeparator, item(*dll), kSeparator, kLast}));
        // The code part is the highest id offset used plus one. The single item has offset 0, so
        // it is 1; separators do not count.
        EXPECT_EQ(answer, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
        // The same object is asked again, this time for the top of the menu, where the
        // drag-and-drop handler leaves out the first separator and the context menu keeps it.
        std::vector<MenuLine> top = menuAfterQuery(menu.p, 0, answer);
        if (dll == &kCtx)
            EXPECT_EQ(top, (std::vector<MenuLine>{kSeparator, item(*dll), kSeparator, kFirst, kLast}));
        else
            EXPECT_EQ(top, (std::vector<MenuLine>{item(*dll), kSeparator, kFirst, kLast}));
    }
}

TEST_F(Handler, InvokeStartsTheProgramBesideTheDllWithTheListFile)
{
    // An ordinary name, one with spaces and characters whose second CP932 byte is 0x5C, and a
    // directory, in an order the list file must keep.
    const std::vector<std::wstring> names = {L"b.zip", L"表 ソ 能.lzh", L"a folder"};
    std::vector<std::wstring> paths = {file(names[0]), file(names[1]), file(names[2], true)};
    std::wstring destination = m_files.path() + L"drop here";
    CreateDirectoryW(destination.c_str(), nullptr);
    for (bool wide : {false, true})
        for (const Dll* dll : {&kCtx, &kDnd})
            for (DWORD flat : {0u, 1u}) {
                // The flat option belongs to the drag-and-drop handler, so there are three runs
                // for each data form: one for the context menu and two for the drop.
                if (dll == &kCtx && flat)
                    continue;
                if (!wide && GetACP() != 932)
                    continue; // ANSI drop data is in the system's code page, which cannot hold these names
                SCOPED_TRACE(std::string(dll->name) + (wide ? " wide" : " ansi") + (flat ? " flat" : ""));
                // Written before the object is created, so it is in force whenever the handler
                // reads it.
                setDword(HKEY_CURRENT_USER, kOptions, L"DrapDropFlat", flat);
                Installed installed(*dll);
                Ref<IShellExtInit> init;
                Ref<IContextMenu> menu;
                create(*dll, init, menu);
                DropFiles data(paths, wide);
                PIDLIST_ABSOLUTE folder = folderList(destination);
                ASSERT_EQ(init->Initialize(folder, &data, nullptr), S_OK);
                CoTaskMemFree(folder);
                CMINVOKECOMMANDINFO info = {};
                info.cbSize = sizeof info;
                // A verb with a zero high word is an offset from the first id rather than a
                // string; 0 is the handler's one item.
                info.lpVerb = MAKEINTRESOURCEA(0);
                info.nShow = SW_SHOWNORMAL;
                ASSERT_EQ(menu->InvokeCommand(&info), S_OK);
                // The program runs as a process of its own. It writes this file last, so the
                // command and list records are complete once it appears.
                ASSERT_TRUE(waitForFile(installed.directory() + L"record-done.txt"));

                std::string command = readFile(installed.directory() + L"record-command.txt");
                std::string expected = "\"" + cp932(installed.directory()) + "quib.exe\"";
                if (dll == &kDnd)
                    expected += " -sd \"" + cp932(destination) + "\"" + (flat ? " -c-" : "");
                // The rest of the temporary name changes from run to run, so the command is
                // compared up to "qui" and then by its last five characters.
                expected += " -bt \"" + cp932(m_temp) + "qui";
                EXPECT_EQ(command.substr(0, expected.size()), expected);
                EXPECT_EQ(command.substr(command.size() - 5), ".tmp\"");
                std::string list;
                // The list is expected in UTF-8, while the command line above was recorded in
                // CP932.
                for (const std::wstring& path : paths)
                    list += "\"" + utf8(path) + "\"\r\n";
                EXPECT_EQ(readFile(installed.directory() + L"record-list.txt"), list);
            }
}

// The list file is UTF-8: a name CP932 cannot hold reaches the program whole,
// never as '?' nor as its look-alike (cafe.zip, another file).
TEST_F(Handler, ANameOutsideCp932ReachesTheProgramWhole)
{
    std::wstring accented = file(L"café.zip");
    // The look-alike really exists, so a name flattened to plain letters would lead to a valid but
    // different file.
    file(L"cafe.zip");
    Installed installed(kCtx);
    Ref<IShellExtInit> init;
    Ref<IContextMenu> menu;
    create(kCtx, init, menu);
    // The wide form is needed: CP932 has no é, so an ANSI block would lose the name before the
    // handler saw it.
    DropFiles data({accented}, true);
    // The context menu handler needs no target folder, so none is given.
    ASSERT_EQ(init->Initialize(nullptr, &data, nullptr), S_OK);
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.lpVerb = MAKEINTRESOURCEA(0);
    ASSERT_EQ(menu->InvokeCommand(&info), S_OK);
    ASSERT_TRUE(waitForFile(installed.directory() + L"record-done.txt"));
    EXPECT_EQ(readFile(installed.directory() + L"record-list.txt"), "\"" + utf8(accented) + "\"\r\n");
}

TEST_F(Handler, ForAllSettingZeroShowsTheItemOnlyForArchivesAndFolders)
{
    std::wstring text = file(L"readme.txt"), zip = file(L"a.LzH"), folder = file(L"sub", true);
    // This path is never created, so its attributes cannot be read; the drop block carries the
    // name all the same.
    std::wstring gone = m_files.path() + L"gone.txt";
    // A missing value or 1 shows the item for any file. With 0 one archive or folder in the
    // selection is enough, and the extension matches whatever its case.
    const struct {
        std::vector<std::wstring> paths;
        std::optional<DWORD> value;
        bool shown;
    } cases[] = {
        {{text}, std::nullopt, true}, {{text}, 1, true},   {{text}, 0, false},
        {{text, zip}, 0, true},       {{folder}, 0, true}, {{gone}, 0, true}, // unreadable attributes qualify
    };
    for (const Dll* dll : {&kCtx, &kDnd}) {
        Installed installed(*dll);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(dll->name) + " " + utf8(c.paths.back()) + " " +
                         (c.value ? std::to_string(*c.value) : "missing"));
            // Each handler has its own setting.
            const wchar_t* value = dll == &kCtx ? L"ContextForAll" : L"DrapDropForAll";
            if (c.value)
                setDword(HKEY_CURRENT_USER, kOptions, value, *c.value);
            else
                deleteValue(HKEY_CURRENT_USER, kOptions, value);
            // A fresh object for each case, so no earlier selection or setting can carry over.
            Ref<IShellExtInit> init;
            Ref<IContextMenu> menu;
            create(*dll, init, menu);
            DropFiles data(c.paths, true);
            PIDLIST_ABSOLUTE target = folderList(m_files.path());
            EXPECT_EQ(init->Initialize(target, &data, nullptr), S_OK);
            CoTaskMemFree(target);
            HRESULT answer = E_FAIL;
            size_t lines = menuAfterQuery(menu.p, 1, answer).size();
            EXPECT_EQ(answer, MAKE_HRESULT(SEVERITY_SUCCESS, 0, c.shown ? 1 : 0));
            // The menu has two lines of its own; a shown item adds three, with its two separators,
            // to make five.
            EXPECT_EQ(lines, c.shown ? 5u : 2u);
        }
    }
}

TEST_F(Handler, RefusalsAndFailures)
{
    std::wstring zip = file(L"a.zip");
    for (const Dll* dll : {&kCtx, &kDnd}) {
        SCOPED_TRACE(dll->name);
        Installed installed(*dll);
        Ref<IShellExtInit> init;
        Ref<IContextMenu> menu;
        create(*dll, init, menu);
        PIDLIST_ABSOLUTE folder = folderList(m_files.path());
        // No data object, and an empty drop.
        EXPECT_EQ(init->Initialize(folder, nullptr, nullptr), E_FAIL);
        HRESULT answer = S_OK;
        EXPECT_EQ(menuAfterQuery(menu.p, 0, answer).size(), 2u);
        DropFiles data({zip}, true);
        // The same object takes a proper selection after the refusal, so the failures below cannot
        // come from an empty one.
        ASSERT_EQ(init->Initialize(folder, &data, nullptr), S_OK);
        CoTaskMemFree(folder);

        CMINVOKECOMMANDINFO info = {};
        info.cbSize = sizeof info;
        // Three refusals follow: an offset past the single item, a verb given as a string, and the
        // right item with the flag that forbids user interface.
        info.lpVerb = MAKEINTRESOURCEA(1);
        EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
        info.lpVerb = "open";
        EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
        info.lpVerb = MAKEINTRESOURCEA(0);
        info.fMask = CMIC_MASK_FLAG_NO_UI;
        EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
        // A program started by mistake runs on its own and needs a moment to write its record;
        // checking at once could miss it.
        Sleep(200);
        EXPECT_EQ(GetFileAttributesW((installed.directory() + L"record-done.txt").c_str()), INVALID_FILE_ATTRIBUTES);
        // Without the program beside the DLL the start fails; its list file stays behind.
        ASSERT_TRUE(DeleteFileW((installed.directory() + L"quib.exe").c_str()));
        info.fMask = 0;
        EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
        WIN32_FIND_DATAW found;
        // The handler's own temporary directory is searched, so what is found is the list file of
        // the start that failed.
        HANDLE left = FindFirstFileW((m_temp + L"qui*.tmp").c_str(), &found);
        EXPECT_NE(left, INVALID_HANDLE_VALUE);
        if (left != INVALID_HANDLE_VALUE) {
            EXPECT_EQ(readFile(m_temp + found.cFileName), "\"" + utf8(zip) + "\"\r\n");
            FindClose(left);
            // Removed so that the search for the second DLL does not find the first one's file.
            DeleteFileW((m_temp + found.cFileName).c_str());
        }

        std::string help = dll->kind.helpText;
        // Exactly the text and its NUL. Given a size one smaller, the call must refuse rather than
        // cut the text short; given the full size, it must succeed.
        std::vector<char> buffer(help.size() + 1, 'x');
        EXPECT_EQ(menu->GetCommandString(0, GCS_HELPTEXTA, nullptr, buffer.data(), UINT(help.size())), E_INVALIDARG);
        EXPECT_EQ(menu->GetCommandString(0, GCS_HELPTEXTA, nullptr, buffer.data(), UINT(buffer.size())), S_OK);
        EXPECT_EQ(std::string(buffer.data()), help);
        EXPECT_EQ(menu->GetCommandString(0, GCS_VERBA, nullptr, buffer.data(), UINT(buffer.size())), E_INVALIDARG);
        EXPECT_EQ(menu->GetCommandString(1, GCS_HELPTEXTA, nullptr, buffer.data(), UINT(buffer.size())), E_INVALIDARG);
    }
}

TEST_F(Handler, DropOntoAVirtualFolderFails)
{
    Installed installed(kDnd);
    Ref<IShellExtInit> init;
    Ref<IContextMenu> menu;
    create(kDnd, init, menu);
    PIDLIST_ABSOLUTE controls = nullptr;
    // The Control Panel is a shell folder without a file system path, so there is no directory the
    // drag-and-drop handler could pass after -sd.
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_CONTROLS, &controls), S_OK);
    DropFiles data({file(L"a.zip")}, true);
    EXPECT_EQ(init->Initialize(controls, &data, nullptr), E_INVALIDARG);
    CoTaskMemFree(controls);
    HRESULT answer = S_OK;
    EXPECT_EQ(menuAfterQuery(menu.p, 0, answer).size(), 2u);
    // An answer of success with count 0 tells the shell that no ids were used, so the menu still
    // opens, without the item.
    EXPECT_EQ(answer, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0));
}

} // namespace
} // namespace Lk::Test
