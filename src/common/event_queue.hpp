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
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<Event> queue_;
};

}  // namespace velmora
