// Runs the DLL's registration script (REGISTRY resource 101) against the
// Windows registry. %MODULE% is the DLL's own path.
//
// Keys go under HKEY_CLASSES_ROOT. Where the system refuses that (a standard
// user on a system that keeps per-machine classes apart), registration writes
// the same keys under HKEY_CURRENT_USER\Software\Classes, which the shell
// merges into HKEY_CLASSES_ROOT for that user; unregistration removes them
// from both places.
#include "shellext/common/Module.h"
#include "shellext/common/RegistryScript.h"
#include "shellext/common/Text.h"

#include <string>
#include <vector>

namespace Lk::ShellExt {
namespace {

// Connects the portable script code to the real registry. runRegistrationScript has loadScript
// read and parse the DLL's resource, then gives the parsed roots and two WindowsRegistry objects,
// one for the machine and one for the user, to registerClasses or unregisterClasses. Those call
// back through the RegistryTarget interface, where names turn from UTF-8 to UTF-16 and Win32 error
// codes are returned unchanged. DllMain must have stored the module handle first, since both the
// resource and %MODULE% are looked up with it.
constexpr WORD kScriptResource = 101;
constexpr const wchar_t* kUserClasses = L"Software\\Classes";

// Names and texts of the script are UTF-8 (the module path may hold any character).
std::wstring wide(const std::string& s) { return toWide(s, kCodePageUtf8); }

HKEY hkey(RegistryTarget::Key key) { return reinterpret_cast<HKEY>(key); }

// The script's HKCR: HKEY_CLASSES_ROOT itself, or the key below which the
// user's own classes live (opened when first asked for).
class WindowsRegistry final : public RegistryTarget {
public:
    // A null path means that parent itself is the root; otherwise path is created or opened below
    // parent. The path is not copied and must outlive the object.
    WindowsRegistry(HKEY parent, const wchar_t* path) : m_parent(parent), m_path(path) {}
    ~WindowsRegistry()
    {
        // Set just for the user's classes; the predefined parent key is not closed here.
        if (m_opened)
            RegCloseKey(m_opened);
    }

    // The key handed out stays the property of this object, so callers must not pass it to
    // closeKey.
    long rootKey(const std::string& name, Key& out) override
    {
        if (name != "HKCR" && name != "HKEY_CLASSES_ROOT")
            return ERROR_INVALID_PARAMETER;
        HKEY classes = m_parent;
        if (m_path) {
            // Kept for later calls, so several roots in a script share one handle.
            if (!m_opened) {
                if (long result = RegCreateKeyExW(m_parent, m_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                  &m_opened, nullptr))
                    return result;
            }
            classes = m_opened;
        }
        out = reinterpret_cast<Key>(classes);
        return 0;
    }
    long createKey(Key parent, const std::string& name, Key& out) override
    {
        HKEY key = nullptr;
        // Opens the key when it exists already, with its values left in place. On success the
        // caller owns the handle and has to give it to closeKey.
        long result = RegCreateKeyExW(hkey(parent), wide(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &key, nullptr);
        out = reinterpret_cast<Key>(key);
        return result;
    }
    long openKey(Key parent, const std::string& name, Key& out) override
    {
        HKEY key = nullptr;
        long result = RegOpenKeyExW(hkey(parent), wide(name).c_str(), 0, KEY_ALL_ACCESS, &key);
        out = reinterpret_cast<Key>(key);
        return result;
    }
    void closeKey(Key key) override { RegCloseKey(hkey(key)); }
    long setValue(Key key, const ScriptValue& value) override
    {
        std::wstring name = wide(value.name);
        if (value.isDword)
            return RegSetValueExW(hkey(key), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.dword),
                                  sizeof value.dword);
        std::wstring text = wide(value.text);
        // The size is in bytes and counts the terminating NUL: "abc" takes (3 + 1) * 2 = 8. An
        // empty name sets the key's default value.
        return RegSetValueExW(hkey(key), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              DWORD((text.size() + 1) * sizeof(wchar_t)));
    }
    long deleteValue(Key key, const std::string& name) override
    {
        return RegDeleteValueW(hkey(key), wide(name).c_str());
    }
    long hasSubkeys(Key key, bool& out) override
    {
        DWORD count = 0;
        long result = RegQueryInfoKeyW(hkey(key), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
        out = count != 0;
        return result;
    }
    long deleteKey(Key parent, const std::string& name) override
    {
        // Windows refuses to delete a key that still has subkeys, so these must be gone before.
        return RegDeleteKeyW(hkey(parent), wide(name).c_str());
    }
    long deleteTree(Key parent, const std::string& name) override
    {
        HKEY key = nullptr;
        long result = RegOpenKeyExW(hkey(parent), wide(name).c_str(), 0, KEY_ALL_ACCESS, &key);
        if (result)
            return result;
        // The names are collected before anything is deleted, because deleting during the
        // enumeration would shift the indexes and skip keys.
        std::vector<std::string> children;
        // A key name has at most 255 characters, plus the NUL.
        wchar_t child[256];
        for (DWORD i = 0;; ++i) {
            // Set anew on each round, as the call overwrites it with the length of the name found.
            DWORD length = 256;
            if (RegEnumKeyExW(key, i, child, &length, nullptr, nullptr, nullptr, nullptr))
                break;
            children.push_back(fromWide(child, kCodePageUtf8));
        }
        // The first child that cannot be deleted ends the work, and the key itself is then kept;
        // children deleted before it stay deleted.
        for (const std::string& c : children)
            if ((result = deleteTree(reinterpret_cast<Key>(key), c)) != 0)
                break;
        RegCloseKey(key);
        return result ? result : RegDeleteKeyW(hkey(parent), wide(name).c_str());
    }

private:
    HKEY m_parent;
    const wchar_t* m_path;
    HKEY m_opened = nullptr;
};

bool loadScript(std::vector<ScriptRoot>& roots)
{
    HINSTANCE module = moduleInstance();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kScriptResource), L"REGISTRY");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!bytes)
        return false;
    // Resource data has no terminating NUL, so the length must come from SizeofResource.
    std::string text(bytes, SizeofResource(module, found));
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH + 1);
    // A path that does not fit is cut and reported as the full buffer size, MAX_PATH + 1, so this
    // check also keeps a shortened path out of the registry.
    if (length == 0 || length > MAX_PATH)
        return false;
    std::string error;
    // The parser's message is dropped; the caller learns just that the script was not usable.
    return parseRegistryScript(text, {{"MODULE", fromWide(path, kCodePageUtf8)}}, roots, error);
}

} // namespace

HRESULT runRegistrationScript(bool registering) noexcept
{
    // No exception may leave a COM export. Whatever is thrown below, including a failed
    // allocation, is reported as out of memory.
    try {
        std::vector<ScriptRoot> roots;
        if (!loadScript(roots))
            return E_UNEXPECTED;
        WindowsRegistry machine(HKEY_CLASSES_ROOT, nullptr), user(HKEY_CURRENT_USER, kUserClasses);
        long result = registering ? registerClasses(machine, user, roots) : unregisterClasses(machine, user, roots);
        // Win32 code 5, for example, becomes 0x80070005.
        return result ? HRESULT_FROM_WIN32(result) : S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace Lk::ShellExt
