// The Windows entry point.
#include "platform/win32/Entry.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    return Lk::Platform::Win32::runWindowsProgram(instance);
}
