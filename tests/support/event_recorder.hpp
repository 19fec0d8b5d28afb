#pragma once

// Takes a job's events off the queue as they are posted and lets a test wait, with a
// deadline, until what it expects has arrived.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/event_queue.hpp"
#include "common/timing.hpp"

namespace velmora {

// Readable failure messages: a kind by its name, an event by its kind's name.
inline void PrintTo(EventKind kind, std::ostream* os) { *os << event_kind_name(kind); }
inline void PrintTo(const Event& event, std::ostream* os) { *os << "Event(" << event.name() << ")"; }

}  // namespace velmora

namespace velmora::test {

class EventRecorder {
public:
    explicit EventRecorder(EventQueue& queue) : queue_(queue) {}

    const std::vector<Event>& events() {
        take();
        return events_;
    }

    // What has been taken so far, without taking more (safe inside a wait_until predicate).
    const std::vector<Event>& seen() const { return events_; }

    // Forgets what was seen so far (a new job on the same queue).
    void reset() {
        take();
        events_.clear();
    }

    // Waits until `done` holds for the events seen so far; false at the deadline.
    bool wait_until(const std::function<bool(const std::vector<Event>&)>& done, double timeout_s = 20.0) {
        const double deadline = monotonic_s() + timeout_s;
        for (;;) {
            take();
            if (done(events_)) return true;
            if (monotonic_s() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Waits until an event that `match` accepts has been seen; its position, or nothing once
    // the deadline has passed.
    std::optional<std::size_t> wait_for_match(const std::function<bool(const Event&)>& match, double timeout_s = 20.0) {
        std::optional<std::size_t> found;
        wait_until(
            [&](const std::vector<Event>& seen) {
                for (std::size_t i = 0; i < seen.size(); ++i) {
                    if (match(seen[i])) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            timeout_s);
        return found;
    }

    bool wait_for(const Event& wanted, double timeout_s = 20.0) {
        return wait_until([&](const std::vector<Event>& seen) { return index_of(wanted, seen) >= 0; }, timeout_s);
    }

    bool wait_for_kind(EventKind kind, double timeout_s = 20.0) {
        return wait_until(
            [&](const std::vector<Event>& seen) {
                for (const Event& e : seen)
                    if (e.kind() == kind) return true;
                return false;
            },
            timeout_s);
    }
    template <class E>
    bool wait_for_kind(double timeout_s = 20.0) {
        return wait_for_kind(E::kind, timeout_s);
    }

    // The events of one kind, as that kind's own type.
    template <class E>
    std::vector<E> of_kind() {
        take();
        std::vector<E> out;
        for (const Event& e : events_)
            if (const E* typed = e.get_if<E>()) out.push_back(*typed);
        return out;
    }

    // The texts of a kind that carries one, and the numbers of a kind that carries one.
    template <class E>
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const E& e : of_kind<E>()) out.push_back(e.text);
        return out;
    }
    template <class E>
    std::vector<long long> integers() {
        std::vector<long long> out;
        for (const E& e : of_kind<E>()) out.push_back(e.value);
        return out;
    }

    std::vector<EventKind> kinds() {
        take();
        std::vector<EventKind> out;
        for (const Event& e : events_) out.push_back(e.kind());
        return out;
    }

    static int index_of(const Event& wanted, const std::vector<Event>& seen) {
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == wanted) return static_cast<int>(i);
        return -1;
    }

private:
    void take() {
        while (auto e = queue_.try_take()) {
            events_.push_back(std::move(*e));
        }
    }

    EventQueue& queue_;
    std::vector<Event> events_;
};

}  // namespace velmora::test
