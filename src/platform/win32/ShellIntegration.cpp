// The shell integration on Windows: shortcuts through the shell's link object,
// the shell extensions registered through their own entry points, and file
// associations that point extension keys at the program's file class.
//
// Class keys go under HKEY_CLASSES_ROOT. Where the system refuses that write
// (a standard user, whose HKEY_CLASSES_ROOT writes would reach the machine's
// classes), the same key goes under HKEY_CURRENT_USER\Software\Classes, which
// the shell merges into HKEY_CLASSES_ROOT for that user.
#include "platform/win32/ShellIntegration.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

namespace Lk::Platform::Win32 {
namespace {

// Applies the user's shell choices by writing shortcut files, calling the registration entry
// points of DLLs and changing class keys in the registry. shellOperations builds one
// WindowsShellOperations from currentShellPlaces at its first call, and its methods act on those
// stored paths. Association is a two-way path: associateExtension saves an extension's previous
// class in the options key, and restoreExtension reads it from there to undo the change. The small
// owners ComScope, ComPtr and Key release what they hold on each return path. Results are plain
// booleans, so a caller learns that a step failed but not why.
constexpr const wchar_t* kFileClass = L"QuibDecompressor";
constexpr const wchar_t* kOptionsKey = L"Software\\Larkspire\\quib";
constexpr const wchar_t* kUserClasses = L"Software\\Classes\\";

// The row index is the group's bit number, so the order must not change: bit 5 gives .GZ and .TGZ.
// A null second entry marks a group with one extension and is skipped by associationExtensions.
const wchar_t* const kGroupExtensions[Ui::kAssociationGroups][2] = {
    {L".LZH", L".LZS"}, {L".ZIP", nullptr}, {L".RAR", nullptr}, {L".CAB", nullptr},
    {L".ARJ", nullptr}, {L".GZ", L".TGZ"},  {L".BZ2", L".TBZ"}, {L".Z", L".TAZ"},
    {L".TAR", nullptr}, {L".UUE", L".XXE"}, {L".MIM", nullptr}, {L".HQX", nullptr},
};

std::wstring directoryOf(const std::wstring& path)
{
    size_t last = path.find_last_of(L'\\');
    return last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1);
}

std::string ansi(const std::wstring& text)
{
    // No "best fit": a look-alike character would name another file.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The count n includes the terminator because the input length is -1: four plain letters give
    // n = 5, and pop_back leaves 4. A failed conversion uses one zero byte, which becomes an empty
    // string.
    std::string out(size_t(n > 0 ? n : 1), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.pop_back();
    return out;
}

bool isFile(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring linkIn(const std::wstring& folder)
{
    if (folder.empty())
        return {};
    return folder + (folder.back() == L'\\' ? L"" : L"\\") + L"quib.lnk";
}

// A null list or one without a file system path gives an empty string, which linkIn passes on as
// "no shortcut here".
std::wstring folderPath(LPCITEMIDLIST list)
{
    wchar_t path[MAX_PATH];
    return list && SHGetPathFromIDListW(list, path) ? std::wstring(path) : std::wstring();
}

// Balances COM initialisation for one scope. S_FALSE (already initialised on this thread) counts
// as success and needs its CoUninitialize; a failed call must not have one. Declare it before any
// ComPtr, since locals are destroyed in reverse order and the interfaces must be released first.
class ComScope {
public:
    ComScope() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }

private:
    HRESULT m_result;
};

template <typename T>
class ComPtr {
public:
    ~ComPtr()
    {
        if (m_p)
            m_p->Release();
    }
    // Hands the raw slot to a COM call that fills it. It does not release an earlier pointer, so
    // use it once on an empty ComPtr.
    T** out() { return &m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// Owns one registry handle. Call open or create once per object, since a second call would
// overwrite the handle without closing it, and use the other methods only after that call returned
// 0.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    long open(HKEY parent, const std::wstring& name, REGSAM access)
    {
        return RegOpenKeyExW(parent, name.c_str(), 0, access, &m_key);
    }
    long create(HKEY parent, const std::wstring& name)
    {
        return RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr,
                               &m_key, nullptr);
    }
    // A string value; false when it is missing or not text.
    bool read(const wchar_t* name, std::wstring& out, DWORD bufferBytes) const
    {
        // One character more than the stated size, so that an odd byte count still fits: 520 bytes
        // give 261 characters. A value larger than bufferBytes fails the query, and out then keeps
        // its old content.
        std::wstring buffer(bufferBytes / sizeof(wchar_t) + 1, L'\0');
        DWORD type = 0, size = bufferBytes;
        if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        buffer.resize(size / sizeof(wchar_t));
        // Registry text may be stored with or without its terminator, so trailing zeros are
        // removed instead of assuming exactly one.
        while (!buffer.empty() && buffer.back() == L'\0')
            buffer.pop_back();
        out = buffer;
        return true;
    }
    long erase(const wchar_t* name) { return RegDeleteValueW(m_key, name); }
    bool hasSubkeys() const
    {
        DWORD count = 0;
        RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
        return count != 0;
    }
    long write(const wchar_t* name, const std::wstring& text)
    {
        return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              DWORD((text.size() + 1) * sizeof(wchar_t)));
    }

private:
    HKEY m_key = nullptr;
};

// Creates a class key and sets its default value: under HKEY_CLASSES_ROOT,
// or per user when that is refused.
bool setClassDefault(const std::wstring& name, const std::wstring& text)
{
    Key key;
    long result = key.create(HKEY_CLASSES_ROOT, name);
    if (result == 0)
        result = key.write(nullptr, text);
    // Only a refusal, whether at creating or at writing, leads to the per-user key. Success and
    // every other error end here.
    if (result != ERROR_ACCESS_DENIED)
        return result == 0;
    Key user;
    return user.create(HKEY_CURRENT_USER, kUserClasses + name) == 0 && user.write(nullptr, text) == 0;
}

// Returns the raw Win32 code, because deleteClassKey has to tell "not found" from "denied". The
// subkey check comes first since RegDeleteKeyW refuses a key that has subkeys; a default value
// that is already missing counts as removed.
long deleteKeyOrDefault(HKEY root, const std::wstring& name)
{
    Key key;
    long result = key.open(root, name, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (result)
        return result;
    // Still holding subkeys of other programs: only our value goes.
    if (key.hasSubkeys()) {
        result = key.erase(nullptr);
        return result == ERROR_FILE_NOT_FOUND ? 0 : result;
    }
    return RegDeleteKeyW(root, name.c_str());
}

// Deletes a class key the program made (its default value only, when other
// programs keep subkeys there), from the machine's classes and the user's.
bool deleteClassKey(const std::wstring& name)
{
    auto gone = [](long result) { return result == 0 || result == ERROR_FILE_NOT_FOUND; };
    long machine = deleteKeyOrDefault(HKEY_CLASSES_ROOT, name);
    long user = deleteKeyOrDefault(HKEY_CURRENT_USER, kUserClasses + name);
    // A denied machine key is acceptable only if the user's key was really deleted. Denied with
    // user = 0 is success; denied with the user's key not found is failure, because nothing was
    // removed.
    return gone(user) && (gone(machine) || (machine == ERROR_ACCESS_DENIED && user == 0));
}

// Reads the old class before overwriting it, then saves it under a value named after the
// extension. With .ZIP set to CompressedFolder, the options key receives .ZIP = CompressedFolder.
// An empty text is saved too: it tells restoreExtension that there was no class to return to.
bool associateExtension(const std::wstring& extension)
{
    std::wstring previous;
    Key current;
    if (current.open(HKEY_CLASSES_ROOT, extension, KEY_QUERY_VALUE) == 0)
        current.read(nullptr, previous, 2 * MAX_PATH); // missing reads as empty
    if (!setClassDefault(extension, kFileClass))
        return false;
    Key options;
    return options.create(HKEY_CURRENT_USER, kOptionsKey) == 0 && options.write(extension.c_str(), previous) == 0;
}

bool restoreExtension(const std::wstring& extension)
{
    Key options;
    std::wstring saved;
    if (options.open(HKEY_CURRENT_USER, kOptionsKey, KEY_QUERY_VALUE | KEY_SET_VALUE) != 0 ||
        !options.read(extension.c_str(), saved, 2 * MAX_PATH))
        return false;
    // An empty saved text means the extension had no default class, so its key goes. A missing
    // value has already returned false above, with the classes untouched.
    bool ok = saved.empty() ? deleteClassKey(extension) : setClassDefault(extension, saved);
    // The saved class is blanked only after the class key was put back, so a failed restore can be
    // tried again with the same name.
    return ok && options.write(extension.c_str(), L"") == 0;
}

} // namespace

std::vector<std::wstring> associationExtensions(int bit)
{
    std::vector<std::wstring> out;
    if (bit >= 0 && bit < Ui::kAssociationGroups)
        for (const wchar_t* extension : kGroupExtensions[bit])
            if (extension)
                out.push_back(extension);
    return out;
}

std::wstring shortPath(const std::wstring& path)
{
    wchar_t buffer[MAX_PATH];
    DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    // A length of MAX_PATH or more is the size the call would have needed, not a result, so the
    // long path is returned as it came.
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : path;
}

ShellPlaces currentShellPlaces()
{
    ShellPlaces places;
    wchar_t program[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
    // A truncated name reports the full buffer size, 261, and is rejected. The program path then
    // stays empty, and createShortcut refuses to make a link.
    if (length > 0 && length <= MAX_PATH)
        places.program.assign(program, length);
    // An item list with no items stands for the desktop, the root of the shell's namespace, so its
    // path is the desktop folder. It lives on the stack and is not freed, unlike the SendTo list
    // below.
    ITEMIDLIST empty = {};
    places.desktopLink = linkIn(folderPath(&empty));
    LPITEMIDLIST sendTo = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_SENDTO, &sendTo))) {
        places.sendToLink = linkIn(folderPath(sendTo));
        CoTaskMemFree(sendTo);
    }
    return places;
}

WindowsShellOperations::WindowsShellOperations(ShellPlaces places, ShellNotice notice)
    : m_places(std::move(places)), m_notice(notice)
{
}

const std::wstring& WindowsShellOperations::linkPath(Ui::Shortcut which) const
{
    return which == Ui::Shortcut::Desktop ? m_places.desktopLink : m_places.sendToLink;
}

bool WindowsShellOperations::shortcutExists(Ui::Shortcut which)
{
    return !linkPath(which).empty() && isFile(linkPath(which));
}

bool WindowsShellOperations::setShortcut(bool on, Ui::Shortcut which)
{
    const std::wstring& path = linkPath(which);
    if (path.empty())
        return false;
    // Only a file is a shortcut: a directory of that name is neither kept nor deleted as one.
    bool exists = isFile(path);
    // Both directions succeed at once if the wanted state already holds; an existing link is kept
    // without being rewritten.
    if (on)
        return exists || createShortcut(path);
    return !exists || DeleteFileW(path.c_str());
}

// A link to the program with its first icon, starting in the program's directory.
bool WindowsShellOperations::createShortcut(const std::wstring& path) const
{
    if (m_places.program.empty())
        return false;
    ComScope com;
    ComPtr<IShellLinkA> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(link.out()))))
        return false;
    // IShellLinkA takes text in the ANSI code page, so the paths are converted here. The link's
    // own path stays UTF-16, since IPersistFile::Save takes wide text.
    std::string program = ansi(m_places.program), directory = ansi(directoryOf(m_places.program));
    if (FAILED(link->SetIconLocation(program.c_str(), 0)) || FAILED(link->SetPath(program.c_str())) ||
        FAILED(link->SetWorkingDirectory(directory.c_str())))
        return false;
    ComPtr<IPersistFile> file;
    return SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()))) &&
           SUCCEEDED(file->Save(path.c_str(), TRUE));
}

bool WindowsShellOperations::registerShellHandler(bool on, Ui::ShellHandler which)
{
    // The DLL beside the program, by its full path: nothing else on the
    // library search path is loaded in its place.
    std::wstring dll = directoryOf(m_places.program) +
                       (which == Ui::ShellHandler::ContextMenu ? L"quib_ctx.dll" : L"quib_dnd.dll");
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        m_notice(L"ロードできてないよ");
        return false;
    }
    using Entry = HRESULT(STDAPICALLTYPE*)();
    auto entry = reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(module, on ? "DllRegisterServer" : "DllUnregisterServer")));
    if (!entry) {
        m_notice(L"GetProc できてないよ");
        FreeLibrary(module);
        return false;
    }
    // The DLL must stay loaded until its entry point has returned; only the plain result code is
    // used after FreeLibrary.
    HRESULT result = entry();
    FreeLibrary(module);
    return SUCCEEDED(result);
}

bool WindowsShellOperations::associateGroup(int bit)
{
    bool ok = bit >= 0 && bit < Ui::kAssociationGroups;
    // The call stands before "&& ok" so that one failed extension does not stop the next. With
    // .LZH failing and .LZS succeeding, both are tried and the result is false. A bit out of range
    // gives an empty list and false.
    for (const std::wstring& extension : associationExtensions(bit))
        ok = associateExtension(extension) && ok;
    return ok;
}

bool WindowsShellOperations::restoreGroup(int bit)
{
    bool ok = bit >= 0 && bit < Ui::kAssociationGroups;
    for (const std::wstring& extension : associationExtensions(bit))
        ok = restoreExtension(extension) && ok;
    return ok;
}

// Makes the shell reread its associations and icons. associateGroup and restoreGroup do not call
// it, so a caller can change several groups and notify once.
void WindowsShellOperations::notifyAssociationsChanged()
{
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

} // namespace Lk::Platform::Win32

namespace Lk::Ui {
namespace {

void showNotice(const wchar_t* text)
{
    MessageBoxW(nullptr, text, L"注意", MB_OK | MB_TOPMOST | MB_SETFOREGROUND);
}

} // namespace

ShellOperations& shellOperations()
{
    static Platform::Win32::WindowsShellOperations shell(Platform::Win32::currentShellPlaces(), showNotice);
    return shell;
}

} // namespace Lk::Ui
