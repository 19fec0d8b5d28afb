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
    std::optional<Event> try_take();
    // Everything queued now, oldest first, in one step under the lock; the queue is left empty.
    std::deque<Event> take_all();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<Event> queue_;
};

}  // namespace velmora
