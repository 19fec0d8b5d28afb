#pragma once

#include <condition_variable>
#include <mutex>

namespace velmora {

// A stop signal shared by the UI thread and one job: stays set until cleared, and a
// timed wait on it ends at once when it is set.
class ManualResetEvent {
public:
    void set();
    void clear();
    bool is_set() const;
    // Monotonic time (monotonic_s) at which the event last went from clear to set; a set
    // while already set keeps the first time. Meaningful only while is_set().
    double set_at() const;
    // Waits up to `seconds` (0 or less: no wait). Returns whether the event is set.
    bool wait_for(double seconds);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    double set_at_ = 0.0;
};

}  // namespace velmora
