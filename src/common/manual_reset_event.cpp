/*
 * Implements a set-until-cleared flag whose state lives under a mutex and is mirrored in an
 * atomic, so is_set and the first look of set_since skip the lock; set wakes every timed waiter.
 */
#include "common/manual_reset_event.hpp"

namespace velmora {

void ManualResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        // Only a clear-to-set change moves set_at_; a repeated set() keeps it and advances only
        // last_set_.
        if (!set_) set_at_ = now;
        last_set_ = now;
        set_ = true;
        set_flag_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
}

void ManualResetEvent::clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
    set_flag_.store(false, std::memory_order_release);
}

bool ManualResetEvent::is_set() const { return set_flag_.load(std::memory_order_acquire); }

double ManualResetEvent::set_at() const {
    std::lock_guard lock(mutex_);
    // On the scale of monotonic_s(): seconds of the steady clock.
    return std::chrono::duration<double>(set_at_.time_since_epoch()).count();
}

bool ManualResetEvent::wait_for(double seconds) {
    // Zero, negative and NaN all fail this test, so they poll instead of waiting.
    if (!(seconds > 0.0)) return is_set();
    std::unique_lock lock(mutex_);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    cv_.wait_until(lock, deadline, [this] { return set_; });
    return set_;
}

std::optional<ManualResetEvent::Clock::time_point> ManualResetEvent::set_since(Clock::time_point since) const {
    // Asked before every exchange of a running job, nearly always while nothing is set.
    if (!is_set()) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Checked again under the lock, because a clear() may have run after the lock-free look.
    if (!set_) return std::nullopt;
    if (set_at_ >= since) return set_at_;
    if (last_set_ >= since) return last_set_;
    return std::nullopt;
}

}  // namespace velmora
