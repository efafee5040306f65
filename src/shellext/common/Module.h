// What every in-process COM server of the program has: a module lock count
// that keeps the DLL loaded while objects or locks are alive, one class
// factory, and the four standard exports (Module.cpp), all driven by the one
// description each DLL defines.
#pragma once

#include <windows.h>

namespace Lk::ShellExt {

struct DllDescription {
    const CLSID& clsid;
    // A new object of the DLL's one class, asked for the interface.
    HRESULT (*createInstance)(REFIID riid, void** object) noexcept;
};

// Defined by each DLL.
extern const DllDescription kDll;

void lockModule() noexcept;
void unlockModule() noexcept;
long moduleLockCount() noexcept;
HINSTANCE moduleInstance() noexcept;

// The registration script (REGISTRY resource 101) run forwards or backwards.
HRESULT runRegistrationScript(bool registering) noexcept;

} // namespace Lk::ShellExt
