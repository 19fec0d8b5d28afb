#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace velmora {

// Lets a test wait for a virtual card's ground truth to reach a state. The service thread calls
// notify() after every change it makes; wait_for() re-tests its predicate after each one. The
// predicate runs with no lock held here, so it may take the card's own lock to read its state.
class ChangeSignal {
public:
    void notify();
    bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::uint64_t generation_ = 0;
};

}  // namespace velmora
