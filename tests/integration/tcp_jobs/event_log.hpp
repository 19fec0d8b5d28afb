#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/event_queue.hpp"

namespace velmora::testing {

// Takes the events of a job as they are posted and keeps them in order, so that a test can
// wait for one event (with a deadline) and then act while the job is still running.
class EventLog {
public:
    explicit EventLog(EventQueue& queue) : queue_(queue) {}

    // Waits until an event from position `from` on matches; returns its position, or nothing
    // once the deadline has passed.
    std::optional<std::size_t> wait_for(const std::function<bool(const Event&)>& match, double timeout_s = 20.0,
                                        std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        for (;;) {
            drain();
            for (std::size_t i = from; i < events_.size(); ++i) {
                if (match(events_[i])) return i;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            // The queue has no blocking take (the window polls it too); poll it at 1 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::optional<std::size_t> wait_for_kind(const std::string& kind, double timeout_s = 20.0) {
        return wait_for([&](const Event& e) { return e.kind == kind; }, timeout_s);
    }

    const std::vector<Event>& events() {
        drain();
        return events_;
    }

    std::vector<Event> of_kind(const std::string& kind) {
        std::vector<Event> out;
        for (const auto& e : events()) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }

    std::vector<std::string> texts(const std::string& kind) {
        std::vector<std::string> out;
        for (const auto& e : of_kind(kind)) out.push_back(std::get<std::string>(e.payload));
        return out;
    }

    std::vector<long long> integers(const std::string& kind) {
        std::vector<long long> out;
        for (const auto& e : of_kind(kind)) out.push_back(std::get<long long>(e.payload));
        return out;
    }

private:
    void drain() {
        while (auto e = queue_.try_take()) events_.push_back(std::move(*e));
    }

    EventQueue& queue_;
    std::vector<Event> events_;
};

}  // namespace velmora::testing
