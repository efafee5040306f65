// The in-process dialog driver of the Windows tests.
#include "DialogDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace Lk::TestKit::Win32 {
namespace {

// Thread hooks report window activations to the live driver, which pairs a window with the first
// queued step whose caption matches and arms a timer; the timer callback then takes the step out
// and runs it. Both callbacks are static and reach the object through g_driver, so only one driver
// may be alive at a time. A step has to be queued before the activation that is to pick it up. The
// mutex guards the queues and records the callbacks share with the test. The free functions at the
// end are what steps use to work the controls.
DialogDriver* g_driver = nullptr;

std::wstring windowText(HWND window)
{
    // Longer text is cut to 1023 characters, in recorded boxes too.
    wchar_t buffer[1024] = {};
    GetWindowTextW(window, buffer, 1024);
    return buffer;
}

// The text of a message box: its static control (id 0xFFFF).
std::wstring messageText(HWND box)
{
    HWND label = GetDlgItem(box, 0xFFFF);
    return label ? windowText(label) : std::wstring();
}

} // namespace

DialogDriver::DialogDriver(DWORD threadId)
{
    g_driver = this;
    hookThread(threadId ? threadId : GetCurrentThreadId());
}

DialogDriver::~DialogDriver()
{
    for (HHOOK hook : m_hooks)
        UnhookWindowsHookEx(hook);
    g_driver = nullptr;
}

void DialogDriver::hookThread(DWORD threadId)
{
    // No module handle: the procedure lives in this process and the hook covers a single thread.
    HHOOK hook = SetWindowsHookExW(WH_CBT, cbtProc, nullptr, threadId);
    std::lock_guard lock(m_mutex);
    if (hook)
        m_hooks.push_back(hook);
}

void DialogDriver::on(const std::wstring& caption, Step step)
{
    std::lock_guard lock(m_mutex);
    m_steps.emplace_back(caption, std::move(step));
}

void DialogDriver::answer(const std::wstring& caption, int button)
{
    on(caption, [this, button](HWND box) {
        {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back({windowText(box), messageText(box)});
        }
        // Posted, not sent: the step returns before the box handles the button and closes.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    });
}

std::vector<DialogDriver::Box> DialogDriver::boxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::vector<std::wstring> DialogDriver::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

size_t DialogDriver::pendingSteps() const
{
    std::lock_guard lock(m_mutex);
    return m_steps.size() + m_scheduled.size();
}

LRESULT CALLBACK DialogDriver::cbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && g_driver)
        g_driver->activated(reinterpret_cast<HWND>(wParam));
    if (code == HCBT_DESTROYWND && g_driver) {
        std::lock_guard lock(g_driver->m_mutex);
        // Windows reuses handles; a later window with this one must count as new in m_shown.
        g_driver->m_seen.erase(reinterpret_cast<HWND>(wParam));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The window is coming up: its step runs from the message loop, after the
// activation is complete. One step per window at a time.
void DialogDriver::activated(HWND window)
{
    std::lock_guard lock(m_mutex);
    // runStep removes the entry before running it, so a dialog reactivated after a message box can
    // take its next queued step.
    for (const Scheduled& s : m_scheduled)
        if (s.window == window)
            return;
    std::wstring caption = windowText(window);
    if (m_seen.insert(window).second)
        m_shown.push_back(caption);
    // Queue order decides: with "" queued before "Open", a window titled "Open" gets the "" step.
    auto it = std::find_if(m_steps.begin(), m_steps.end(),
                           [&](const auto& s) { return s.first == caption || s.first.empty(); });
    if (it == m_steps.end())
        return;
    // A timer without a window belongs to the calling thread, here the hooked one, so its message
    // loop runs the step.
    UINT_PTR timer = SetTimer(nullptr, 0, 10, runStep);
    m_scheduled.push_back({timer, window, std::move(it->second)});
    m_steps.erase(it);
}

void CALLBACK DialogDriver::runStep(HWND, UINT, UINT_PTR timer, DWORD)
{
    // Timers repeat; a step that opens a modal loop would otherwise see this one fire again.
    KillTimer(nullptr, timer);
    DialogDriver* driver = g_driver;
    if (!driver)
        return;
    Scheduled due{};
    {
        std::lock_guard lock(driver->m_mutex);
        auto it = std::find_if(driver->m_scheduled.begin(), driver->m_scheduled.end(),
                               [&](const Scheduled& s) { return s.timer == timer; });
        if (it == driver->m_scheduled.end())
            return;
        // Moved out so the step runs unlocked: it may call on() or bring up a window, and both
        // take the mutex.
        due = std::move(*it);
        driver->m_scheduled.erase(it);
    }
    if (IsWindow(due.window))
        due.step(due.window);
}

// Returns only once the click is handled; if that opens a modal dialog, queue the dialog's step
// first.
void click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void type(HWND dialog, int id, const std::wstring& text)
{
    HWND control = GetDlgItem(dialog, id);
    SetWindowTextW(control, text.c_str()); // edit boxes tell their dialog with EN_CHANGE
    wchar_t cls[32] = {};
    GetClassNameW(control, cls, 32);
    if (lstrcmpiW(cls, L"ComboBox") == 0) // a combo box's own edit does not: tell it as typing would
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_EDITCHANGE), reinterpret_cast<LPARAM>(control));
}

void check(HWND dialog, int id, bool on)
{
    if (isChecked(dialog, id) != on)
        click(dialog, id);
}

std::wstring text(HWND dialog, int id) { return windowText(GetDlgItem(dialog, id)); }
bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
bool isChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void photograph(HWND window, const std::string& name)
{
    const char* dir = std::getenv("QUIB_SHOTS");
    RECT r;
    if (!dir || !*dir || !GetWindowRect(window, &r))
        return;
    UpdateWindow(window);
    int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    // Bitmap rows are padded to four bytes: width 101 gives 303, rounded up to 304.
    DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    BITMAPFILEHEADER file = {0x4D42, 0, 0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
    file.bfSize = file.bfOffBits + rowBytes * static_cast<DWORD>(height);
    std::string path = std::string(dir) + "\\" + name + ".bmp";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(&file, sizeof file, 1, f);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f);
        std::fwrite(bits, rowBytes, static_cast<size_t>(height), f);
        std::fclose(f);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

HWND waitForWindow(const wchar_t* cls, const std::wstring& caption, DWORD ms)
{
    // Looks at least once, even with ms 0. No messages are pumped here, so another thread has to
    // bring the window up.
    for (DWORD waited = 0; waited <= ms; waited += 10) {
        HWND window = FindWindowW(cls, caption.c_str());
        if (window && IsWindowVisible(window))
            return window;
        Sleep(10);
    }
    return nullptr;
}

} // namespace Lk::TestKit::Win32
