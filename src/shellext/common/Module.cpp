// The module, its class factory and the four exports of a shell extension.
#include "shellext/common/Module.h"

#include <objbase.h>

namespace Lk::ShellExt {
namespace {

// Holds the DLL's module handle and one lock count, and serves the COM entry points from them.
// DllMain stores the handle, which the registration code later uses to find its resource and path.
// DllGetClassObject hands out the static factory, whose CreateInstance passes on to kDll.
// References to the factory and LockServer calls move the same count, and DllCanUnloadNow lets the
// DLL go when it is zero.
HINSTANCE g_instance = nullptr;
volatile LONG g_locks = 0;

// The one factory of the DLL's class: a static object whose references
// count as module locks (the module must stay while a factory is held).
class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) noexcept override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static and is not deleted, so the returned 2 and Release's 1 are fixed
    // numbers; the real count is g_locks.
    ULONG STDMETHODCALLTYPE AddRef() noexcept override
    {
        lockModule();
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override
    {
        unlockModule();
        return 1;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // The result pointer is already null here, so a caller who ignores the error finds no
        // stale object.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return kDll.createInstance(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override
    {
        if (lock)
            lockModule();
        else
            unlockModule();
        return S_OK;
    }
};

ClassFactory g_factory;

} // namespace

// Interlocked, because COM may take and drop references on several threads at once.
void lockModule() noexcept { InterlockedIncrement(&g_locks); }
void unlockModule() noexcept { InterlockedDecrement(&g_locks); }
long moduleLockCount() noexcept { return g_locks; }
HINSTANCE moduleInstance() noexcept { return g_instance; }

} // namespace Lk::ShellExt

using namespace Lk::ShellExt;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) noexcept
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        // No work is done per thread, so the thread notifications are switched off.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, kDll.clsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    // QueryInterface also takes the reference, and with it the module lock, that the caller must
    // release.
    return g_factory.QueryInterface(riid, object);
}

STDAPI DllCanUnloadNow() { return moduleLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return runRegistrationScript(true); }

STDAPI DllUnregisterServer() { return runRegistrationScript(false); }
