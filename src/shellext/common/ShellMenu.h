// The one shell menu handler class behind both DLLs: IContextMenu and
// IShellExtInit, in this order of its virtual tables. The MenuKind decides
// which menu it is (the context menu, or the drag-and-drop menu with its drop
// target).
#pragma once

#include "shellext/common/MenuLogic.h"

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace Lk::ShellExt {

class ShellMenu final : public IContextMenu, public IShellExtInit {
public:
    static HRESULT create(const MenuKind& kind, REFIID riid, void** object) noexcept;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;

    // IContextMenu
    HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                               UINT flags) noexcept override;
    HRESULT STDMETHODCALLTYPE InvokeCommand(CMINVOKECOMMANDINFO* info) noexcept override;
    HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR idCommand, UINT type, UINT* reserved, CHAR* buffer,
                                               UINT bufferSize) noexcept override;

    // IShellExtInit
    HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY progIdKey) noexcept override;

private:
    explicit ShellMenu(const MenuKind& kind) noexcept;
    ~ShellMenu();

    HRESULT readSelection(IDataObject* data);
    HRESULT writeListFile(std::wstring& path) const;
    HRESULT startProgram(const std::wstring& listFile) const;

    const MenuKind& m_kind;
    volatile LONG m_references = 1;
    std::string m_destination;       // drag and drop: the folder dropped on (UTF-8)
    std::vector<std::string> m_paths; // the selection, in its order (UTF-8)
    bool m_enabled = false;
};

// The DLL description's creation function for one kind of menu.
template <const MenuKind& kind>
HRESULT createShellMenu(REFIID riid, void** object) noexcept
{
    return ShellMenu::create(kind, riid, object);
}

} // namespace Lk::ShellExt
