// The progress window: dialog 210 on a thread of its own, driven by the
// worker. Status and archive texts are sent (the worker waits until they
// are shown); the member name goes through the shared buffer with at most
// one posted message pending; the bar follows the progress counter every
// 100 ms. Cancel (the button, Escape, the close box, the end of the
// session) asks first, with the worker held at its next poll of the flag.
#include "ui/win32/WinDialogs.h"

#include "Application/Settings.h"
#include "archive/Archive.h"
#include "ui/Progress.h"
#include "ui/ResourceIds.h"

#include <commctrl.h>

namespace Lk::Ui::Win32 {
namespace {

// Private messages, in the application range (the dialog manager uses the
// first user messages itself).
constexpr UINT kSetStatus = WM_APP + 1;
constexpr UINT kSetArchive = WM_APP + 2;
// Posted, while the other messages here are sent. It carries no pointer, because the caller's
// string may be gone when it is handled; the text waits in m_name.
constexpr UINT kShowFile = WM_APP + 3;
constexpr UINT kClose = WM_APP + 4;
constexpr UINT kPause = WM_APP + 5;
constexpr UINT kResume = WM_APP + 6;
constexpr UINT_PTR kTimerId = 1;

// The public methods run on the worker's thread, the message handlers below on the dialog's.
// m_window joins them: it is set while the dialog is up, and without it the calls send nothing.
// start() comes first, and close() or the destructor ends the thread.
class DialogProgress : public ProgressWindow {
public:
    DialogProgress(HINSTANCE instance, ProgressCounter& counter, CancelFlag& cancel)
        : m_instance(instance), m_counter(counter), m_activity(cancel)
    {
    }
    ~DialogProgress() override
    {
        // Closing waits for the dialog thread, which uses this object through its raw pointer; the
        // handles can go after that.
        close();
        if (m_thread)
            CloseHandle(m_thread);
        if (m_ready)
            CloseHandle(m_ready);
    }

    bool start() override
    {
        // m_thread stays set after close(), so an object can be started once.
        if (m_window || m_thread)
            return false;
        m_ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!m_ready)
            return false;
        m_thread = CreateThread(nullptr, 0, threadMain, this, 0, nullptr);
        if (!m_thread)
            return false;
        // Waiting on both keeps a dialog that could not be created from blocking the caller for
        // ever. Index 0, the ready event, is the one that means success.
        HANDLE waits[] = {m_ready, m_thread};
        // The thread that ends before the window came up has failed.
        return WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 && m_window;
    }
    void setStatusText(const std::string& text) override { send(kSetStatus, text); }
    void setArchiveName(const std::string& text) override { send(kSetArchive, text); }
    bool setFileName(const std::string& text) override
    {
        // Read once, so the test, the post and the result agree even if the dialog ends in
        // between.
        HWND window = m_window;
        if (m_name.post(text) == PendingName::Post::Notify && window)
            PostMessageW(window, kShowFile, 0, 0);
        return window != nullptr;
    }
    void pauseProgress(bool resetBar) override
    {
        // The window is tested first, so the state in m_activity does not change when there is no
        // dialog to show it.
        if (m_window && m_activity.pause())
            SendMessageW(m_window, kPause, resetBar, 0);
    }
    void resumeProgress(bool bringToFront) override
    {
        if (m_window && m_activity.resume())
            SendMessageW(m_window, kResume, bringToFront, 0);
    }
    // Ends the dialog without asking. kClose returns after end() has run, and the wait then covers
    // the rest of threadMain, including the release of the label class. It must not be called on
    // the dialog's own thread, which would wait for itself.
    bool close() override
    {
        HWND window = m_window;
        if (!window)
            return false;
        SendMessageW(window, kClose, 0, 0);
        WaitForSingleObject(m_thread, INFINITE);
        return true;
    }

private:
    static DWORD WINAPI threadMain(void* self)
    {
        auto* progress = static_cast<DialogProgress*>(self);
        // The label class has to exist before the dialog creates its controls. DialogBoxParamW
        // runs its own message loop and returns after EndDialog, when the window is gone and the
        // class can be given back.
        registerControls(progress->m_instance, kPathLabel);
        DialogBoxParamW(progress->m_instance, MAKEINTRESOURCEW(IDD_PROGRESS), nullptr, dialogProc,
                        reinterpret_cast<LPARAM>(progress));
        unregisterControls(progress->m_instance, kPathLabel);
        return 0;
    }
    static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The object arrives with WM_INITDIALOG and is kept in the dialog's user slot. Messages
        // before that, such as WM_SETFONT, find a null pointer and get the default handling.
        if (message == WM_INITDIALOG)
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* self = reinterpret_cast<DialogProgress*>(GetWindowLongPtrW(dialog, DWLP_USER));
        return self ? self->handle(dialog, message, wParam, lParam) : FALSE;
    }

    void send(UINT message, const std::string& text)
    {
        // Passing the address of the caller's string works because SendMessageW does not return
        // until the dialog has handled it; a posted message could outlive the text.
        if (m_window)
            SendMessageW(m_window, message, 0, reinterpret_cast<LPARAM>(&text));
    }
    // Stopping the bar also disables Cancel, and startTimer enables it again, so the button is
    // usable while the bar is running.
    void stopTimer(HWND dialog, bool resetBar)
    {
        KillTimer(dialog, kTimerId);
        if (resetBar)
            SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, 0, 0);
        EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    }
    void startTimer(HWND dialog, bool bringToFront)
    {
        SetTimer(dialog, kTimerId, 100, nullptr);
        if (bringToFront)
            SetForegroundWindow(dialog);
        EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
    }
    void confirmCancel(HWND dialog)
    {
        // Hands over the question and the two ways to hold and restart the display. Both pass
        // false, so the bar keeps its position and the dialog is not brought to the front again.
        m_activity.confirmCancel(
            [dialog] {
                return showMessageBox(dialog, kCancelQuestion, Caption::Confirm, Icon::Question, Buttons::YesNo) ==
                       Answer::Yes;
            },
            [this, dialog] { stopTimer(dialog, false); }, [this, dialog] { startTimer(dialog, false); });
    }
    void open(HWND dialog)
    {
        const Settings& s = settings();
        if (s.progressPositionValid)
            SetWindowPos(dialog, nullptr, static_cast<int>(s.ProgressLeft), static_cast<int>(s.ProgressTop), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER);
        SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        // The dialog opens at rest, with an empty bar and Cancel disabled; resumeProgress sets it
        // going.
        stopTimer(dialog, true);
        // Must precede SetEvent, because start() reads m_window as soon as it wakes.
        m_window = dialog;
        SetEvent(m_ready);
    }
    void end(HWND dialog)
    {
        RECT place;
        if (GetWindowRect(dialog, &place)) {
            // Stored unsigned and cast back in open(). A window left of the main screen survives
            // this: -8 is kept as 4294967288 and becomes -8 again.
            settings().ProgressLeft = static_cast<uint32_t>(place.left);
            settings().ProgressTop = static_cast<uint32_t>(place.top);
        }
        KillTimer(dialog, kTimerId);
        // Cleared before the dialog goes away, so later calls from the worker see no window
        // instead of a dead handle.
        m_window = nullptr;
        EndDialog(dialog, 0);
    }
    INT_PTR handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_INITDIALOG:
            open(dialog);
            return TRUE;
        case WM_TIMER:
            // Relaxed loads are enough, as the numbers just feed the display; a pair read at
            // slightly different moments is corrected at the next tick.
            SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETPOS,
                                progressPercent(m_counter.done.load(std::memory_order_relaxed),
                                                m_counter.total.load(std::memory_order_relaxed)),
                                0);
            return TRUE;
        case WM_COMMAND:
            // The dialog manager turns Escape into this same command, so key and button share one
            // path.
            if (LOWORD(wParam) == IDCANCEL)
                confirmCancel(dialog);
            return TRUE;
        case WM_CLOSE:
            confirmCancel(dialog);
            return TRUE;
        case WM_QUERYENDSESSION:
            confirmCancel(dialog);
            // A dialog procedure returns message results through DWLP_MSGRESULT. TRUE lets the
            // session end whatever the user answered.
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case kSetStatus:
            setItemText(dialog, IDC_PROGRESS_STATUS, *reinterpret_cast<const std::string*>(lParam));
            return TRUE;
        case kSetArchive:
            setItemText(dialog, IDC_PROGRESS_ARCHIVE, *reinterpret_cast<const std::string*>(lParam));
            return TRUE;
        case kShowFile:
            setItemText(dialog, IDC_PROGRESS_FILE, m_name.take());
            return TRUE;
        case kPause:
            stopTimer(dialog, wParam != 0);
            return TRUE;
        case kResume:
            startTimer(dialog, wParam != 0);
            return TRUE;
        // Separate from WM_CLOSE, which stands for the user's close box and asks first.
        case kClose:
            end(dialog);
            return TRUE;
        }
        return FALSE;
    }

    HINSTANCE m_instance;
    // Held by reference, so the counter has to outlive this object; the timer reads it on the
    // dialog's thread.
    ProgressCounter& m_counter;
    ProgressActivity m_activity;
    PendingName m_name;
    HANDLE m_thread = nullptr;
    HANDLE m_ready = nullptr;
    // Atomic because the dialog's thread writes it while the worker reads it.
    std::atomic<HWND> m_window{nullptr};
};

} // namespace

// The window is not shown yet; the caller has to call start() and check its result.
std::unique_ptr<ProgressWindow> createProgressWindow(HINSTANCE instance, ProgressCounter& counter, CancelFlag& cancel)
{
    return std::make_unique<DialogProgress>(instance, counter, cancel);
}

} // namespace Lk::Ui::Win32
