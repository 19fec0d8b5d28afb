#pragma once

#include <deque>
#include <mutex>
#include <optional>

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
    std::optional<Event> try_take();
    // Everything queued now, oldest first, in one step under the lock; the queue is left empty.
    std::deque<Event> take_all();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<Event> queue_;
};

}  // namespace velmora
