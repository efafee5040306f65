// What every progress display shares, whatever draws it: the bar's
// formula, the hand-over of the member name, and the cancel question with
// the worker held while it is open.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace Lk {
struct CancelFlag;
}

namespace Lk::Ui {

constexpr const char* kCancelQuestion = "これ以降の解凍作業をキャンセルしてよろしいですか？";
// Member names of this many bytes or more are not shown.
constexpr size_t kMaxShownName = 260;

// The bar position 0..100 for `done` of `total` bytes. Large members are
// computed in floating point so that the product cannot overflow 32 bits.
unsigned progressPercent(uint64_t done, uint64_t total);

// The member name handed from the worker to the display. The worker only
// stores the name; a message to the display is due only when the display
// has shown the previous one, so at most one is ever pending and the
// display always ends up with the latest name.
class PendingName {
public:
    enum class Post { Ignored, Stored, Notify };
    Post post(const std::string& name);
    // On the display's side: the latest name; the next post notifies again.
    std::string take();

private:
    std::mutex m_mutex;
    std::string m_name;
    bool m_displayed = true;
};

// Whether the display runs (timer on, Cancel enabled) and the cancel
// question. The question holds the worker cooperatively: its next poll of
// the cancel flag, and its next pause or resume of the display, wait until
// the question is answered.
class ProgressActivity {
public:
    explicit ProgressActivity(CancelFlag& cancel) : m_cancel(cancel) {}
    bool isActive() const;
    // Worker side; true when the state changed (the caller then updates its window).
    bool pause();
    bool resume();
    // Display side. Nothing happens while the display is paused (a question
    // of the worker is open). onPause/onResume update the window around the
    // question; askYes shows it. True when the run was cancelled.
    bool confirmCancel(const std::function<bool()>& askYes, const std::function<void()>& onPause = {},
                       const std::function<void()>& onResume = {});

private:
    CancelFlag& m_cancel;
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_active = false;
    bool m_asking = false;
};

} // namespace Lk::Ui
