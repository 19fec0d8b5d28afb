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
    // Waits up to `seconds` (0 or less: no wait). Returns whether the event is set.
    bool wait_for(double seconds);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace velmora
