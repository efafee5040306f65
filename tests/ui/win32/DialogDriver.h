// Drives the program's dialogs from inside the test process: a WH_CBT hook
// on the thread that shows them sees every dialog and message box come up;
// the step queued for its caption then runs on that thread from the modal
// loop (clicks by BM_CLICK, typed text, radio and check boxes). Message
// boxes are answered and recorded with their caption and text.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Lk::TestKit::Win32 {

class DialogDriver {
public:
    using Step = std::function<void(HWND window)>;
    struct Box {
        std::wstring caption, text;
    };

    // Hooks the calling thread (0) or another thread of this process.
    explicit DialogDriver(DWORD threadId = 0);
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    // The next window titled `caption` to come up gets `step` (an empty caption: whatever comes up).
    void on(const std::wstring& caption, Step step);
    // The next message box titled `caption` is recorded and answered with `button` (IDOK, IDYES ...).
    void answer(const std::wstring& caption, int button);
    // Hooks one more thread (the progress window's).
    void hookThread(DWORD threadId);

    std::vector<Box> boxes() const;
    // The captions of the dialogs and message boxes that came up, in order.
    std::vector<std::wstring> shown() const;
    size_t pendingSteps() const;

private:
    static LRESULT CALLBACK cbtProc(int code, WPARAM wParam, LPARAM lParam);
    static void CALLBACK runStep(HWND, UINT, UINT_PTR timer, DWORD);
    void activated(HWND window);

    mutable std::mutex m_mutex;
    std::vector<HHOOK> m_hooks;
    std::deque<std::pair<std::wstring, Step>> m_steps;
    std::vector<Box> m_boxes;
    std::vector<std::wstring> m_shown;
    std::set<HWND> m_seen;
    struct Scheduled {
        UINT_PTR timer;
        HWND window;
        Step step;
    };
    std::vector<Scheduled> m_scheduled;
};

// Control actions for the steps.
void click(HWND dialog, int id);
void type(HWND dialog, int id, const std::wstring& text);
void check(HWND dialog, int id, bool on = true);
std::wstring text(HWND dialog, int id);
bool enabled(HWND dialog, int id);
bool isChecked(HWND dialog, int id);
// With QUIB_SHOTS set (a directory), a picture of the window as NAME.bmp there.
void photograph(HWND window, const std::string& name);
// The window of this process titled `caption` with the class, once it is visible (null after `ms`).
HWND waitForWindow(const wchar_t* className, const std::wstring& caption, DWORD ms = 5000);

} // namespace Lk::TestKit::Win32
