// The shell menu handler: reads the selection from the shell's data object,
// adds its item to the menu, and starts the program beside the DLL with a
// list file of the selection. It extracts nothing itself.
#include "shellext/common/ShellMenu.h"

#include "shellext/common/Module.h"
#include "shellext/common/Text.h"

#include <shellapi.h>

#include <new>

namespace Lk::ShellExt {
namespace {

// A settings value of the program (four bytes, as the program reads them), or
// false when the key or the value cannot be read.
bool readSetting(const char* name, uint32_t& value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, toWide(kSettingsKey).c_str(), 0, KEY_QUERY_VALUE, &key))
        return false;
    DWORD type = 0, size = sizeof value;
    bool ok = RegQueryValueExW(key, toWide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == 0
              && size == sizeof value;
    RegCloseKey(key);
    return ok;
}

ItemKind itemKind(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(toWide(path, kCodePageUtf8).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ItemKind::Unreadable;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? ItemKind::Directory : ItemKind::File;
}

class ReleasedMedium {
public:
    explicit ReleasedMedium(STGMEDIUM& medium) : m_medium(medium) {}
    ~ReleasedMedium() { ReleaseStgMedium(&m_medium); }

private:
    STGMEDIUM& m_medium;
};

bool writeAll(HANDLE file, const std::string& bytes)
{
    DWORD written = 0;
    return WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
}

} // namespace

ShellMenu::ShellMenu(const MenuKind& kind) noexcept : m_kind(kind) { lockModule(); }

ShellMenu::~ShellMenu() { unlockModule(); }

HRESULT ShellMenu::create(const MenuKind& kind, REFIID riid, void** object) noexcept
{
    ShellMenu* menu = new (std::nothrow) ShellMenu(kind);
    if (!menu)
        return E_OUTOFMEMORY;
    HRESULT result = menu->QueryInterface(riid, object);
    menu->Release();
    return result;
}

HRESULT ShellMenu::QueryInterface(REFIID riid, void** object) noexcept
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IContextMenu))
        *object = static_cast<IContextMenu*>(this);
    else if (IsEqualIID(riid, IID_IShellExtInit))
        *object = static_cast<IShellExtInit*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG ShellMenu::AddRef() noexcept { return ULONG(InterlockedIncrement(&m_references)); }

ULONG ShellMenu::Release() noexcept
{
    LONG left = InterlockedDecrement(&m_references);
    if (left == 0)
        delete this;
    return ULONG(left);
}

HRESULT ShellMenu::Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY) noexcept
{
    try {
        if (m_kind.dropTarget) {
            wchar_t path[MAX_PATH];
            if (!folder || !SHGetPathFromIDListW(folder, path))
                return E_INVALIDARG; // not a file-system folder
            m_destination = fromWide(path, kCodePageUtf8);
        }
        m_enabled = false;
        m_paths.clear();
        HRESULT result = readSelection(data);
        // 0 shows the item only for archives and folders; missing, or any other value, always.
        uint32_t forAll = 1;
        if (m_enabled && readSetting(m_kind.forAllValue, forAll) && forAll == 0)
            m_enabled = selectionQualifies(m_paths, itemKind);
        return result;
    } catch (...) {
        m_enabled = false;
        return E_OUTOFMEMORY;
    }
}

// Reads the dropped files into the path list; the item is enabled once the
// list could be read, even when a path of it could not.
HRESULT ShellMenu::readSelection(IDataObject* data)
{
    if (!data)
        return E_FAIL;
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (FAILED(data->GetData(&format, &medium)))
        return E_FAIL;
    ReleasedMedium release(medium);
    HDROP drop = static_cast<HDROP>(medium.hGlobal);
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    HRESULT result = count == 0 ? E_FAIL : S_OK;
    for (UINT i = 0; i < count; ++i) {
        wchar_t path[MAX_PATH];
        if (DragQueryFileW(drop, i, path, MAX_PATH) == 0) {
            result = E_FAIL;
            break;
        }
        m_paths.push_back(fromWide(path, kCodePageUtf8));
    }
    m_enabled = true;
    return result;
}

HRESULT ShellMenu::QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT, UINT) noexcept
{
    if (!m_enabled)
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    std::wstring text = toWide(m_kind.itemText);
    for (const MenuInsertion& insertion : menuInsertions(m_kind, indexMenu)) {
        if (insertion.separator)
            InsertMenuW(menu, insertion.position, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        else
            InsertMenuW(menu, insertion.position, MF_BYPOSITION | MF_STRING, idCmdFirst, text.c_str());
    }
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1);
}

HRESULT ShellMenu::GetCommandString(UINT_PTR idCommand, UINT type, UINT*, CHAR* buffer, UINT bufferSize) noexcept
{
    const char* text = helpTextFor(m_kind, unsigned(idCommand), type, bufferSize);
    if (!text || !buffer)
        return E_INVALIDARG;
    lstrcpynA(buffer, text, int(bufferSize));
    return S_OK;
}

HRESULT ShellMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) noexcept
{
    // Only our one command, by offset; a verb given as text is not ours.
    if (!info || (info->fMask & CMIC_MASK_FLAG_NO_UI) || !IS_INTRESOURCE(info->lpVerb) || LOWORD(info->lpVerb) != 0)
        return E_FAIL;
    if (m_paths.empty())
        return S_OK;
    try {
        std::wstring listFile;
        HRESULT result = writeListFile(listFile);
        return SUCCEEDED(result) ? startProgram(listFile) : result;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ShellMenu::writeListFile(std::wstring& path) const
{
    wchar_t directory[MAX_PATH + 1], name[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH || !GetTempFileNameW(directory, toWide(m_kind.listFilePrefix).c_str(), 0, name))
        return E_FAIL;
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileW(name);
        return E_FAIL;
    }
    bool ok = true;
    for (const std::string& p : m_paths)
        if (!(ok = writeAll(file, listFileLine(p))))
            break;
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(name);
        return E_FAIL;
    }
    path = name;
    return S_OK;
}

HRESULT ShellMenu::startProgram(const std::wstring& listFile) const
{
    wchar_t module[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(moduleInstance(), module, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return E_FAIL;
    uint32_t flat = 0;
    if (m_kind.dropTarget && !readSetting(kFlatValue, flat))
        flat = 0;
    std::wstring line = toWide(commandLine(m_kind, fromWide(module, kCodePageUtf8), m_destination, flat != 0,
                                           fromWide(listFile, kCodePageUtf8)),
                               kCodePageUtf8);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return E_FAIL; // the list file stays behind
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return S_OK;
}

} // namespace Lk::ShellExt
