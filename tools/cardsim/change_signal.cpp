#include "cardsim/change_signal.hpp"

namespace velmora {

void ChangeSignal::notify() {
    {
        std::lock_guard lk(mu_);
        ++generation_;
    }
    changed_.notify_all();
}

bool ChangeSignal::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lk(mu_);
    for (;;) {
        // A change that lands while pred() runs moves the generation past `seen`, so the wait
        // below returns at once instead of missing it.
        const std::uint64_t seen = generation_;
        lk.unlock();
        if (pred()) return true;
        lk.lock();
        if (!changed_.wait_until(lk, deadline, [&] { return generation_ != seen; })) {
            lk.unlock();
            return pred();
        }
    }
}

}  // namespace velmora
