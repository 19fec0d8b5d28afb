#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace velmora {

// A stop signal shared by the UI thread and one job: stays set until cleared, and a
// timed wait on it ends at once when it is set.
class ManualResetEvent {
public:
    using Clock = std::chrono::steady_clock;

    void set();
    void clear();
    bool is_set() const;
    // Monotonic time (monotonic_s) at which the event last went from clear to set; a set
    // while already set keeps the first time. Meaningful only while is_set().
    double set_at() const;
    // Waits up to `seconds` (0 or less: no wait). Returns whether the event is set.
    bool wait_for(double seconds);

    // When the event was set by a set() made at or after `since`, or nothing: the moment it
    // went from clear to set, or, when it was already set before `since`, the latest set()
    // call. A job passes the moment it began, so a stop left over from an earlier run only
    // counts once somebody sets the event again.
    std::optional<Clock::time_point> set_since(Clock::time_point since) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    // A copy of `set_` for the looks that a job takes around every write: written under the
    // mutex together with `set_`, read without it. A reader that sees it set also sees the
    // times of that set (release/acquire).
    std::atomic<bool> set_flag_{false};
    Clock::time_point set_at_{};    // the set() that found the event clear
    Clock::time_point last_set_{};  // the latest set()
};

}  // namespace velmora
