#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace velmora {

// Runs `work` on a helper thread and waits for what it returns until `deadline`; nothing once
// the deadline has passed first. For a call that cannot be bounded itself (a name lookup): the
// helper is then left to end on its own, and its result is freed by whichever side lets go
// last. Throws std::system_error when no thread can be started.
template <class T, class Work, class TimePoint>
std::optional<T> call_by_deadline(Work work, TimePoint deadline) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, work = std::move(work)]() mutable {
        T value = work();
        {
            std::lock_guard lock(outcome->mutex);
            outcome->value.emplace(std::move(value));
        }
        outcome->done.notify_all();
    }).detach();
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.wait_until(lock, deadline, [&] { return outcome->value.has_value(); })) return std::nullopt;
    return std::move(outcome->value);
}

}  // namespace velmora
