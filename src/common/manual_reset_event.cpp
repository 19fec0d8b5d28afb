#include "common/manual_reset_event.hpp"

#include <chrono>

#include "common/timing.hpp"

namespace velmora {

void ManualResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        if (!set_) set_at_ = monotonic_s();
        set_ = true;
    }
    cv_.notify_all();
}

void ManualResetEvent::clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool ManualResetEvent::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

double ManualResetEvent::set_at() const {
    std::lock_guard lock(mutex_);
    return set_at_;
}

bool ManualResetEvent::wait_for(double seconds) {
    std::unique_lock lock(mutex_);
    if (seconds <= 0.0) return set_;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    cv_.wait_until(lock, deadline, [this] { return set_; });
    return set_;
}

}  // namespace velmora
