#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "common/event.hpp"

namespace velmora {

// Unbounded first-in first-out queue: jobs post from any thread, the event pump takes on
// the UI thread without waiting.
class EventQueue {
public:
    void post(Event event);
    // Both events in one step: a pump run takes both or neither (a counter and the per-card
    // totals it adds to reach the window together).
    void post_together(Event first, Event second);
    // Every event of `events`, in their order, in one step like post_together; `events` is left
    // empty with its capacity, so a job that collects its events in it allocates nothing per event.
    void post_all(std::vector<Event>& events);
    std::optional<Event> try_take();
    // Everything queued now, oldest first, in one step under the lock; the queue is left empty.
    std::deque<Event> take_all();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<Event> queue_;
};

}  // namespace velmora
