/*
 * A mutex-guarded FIFO that job threads post events to and the window drains, either one event at
 * a time or all at once by a swap.
 */
#include "common/event_queue.hpp"

namespace velmora {

void EventQueue::post(Event event) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
}

// Both events are pushed under one lock, so no other post can land between them and take_all gets
// both or neither.
void EventQueue::post_together(Event first, Event second) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(first));
    queue_.push_back(std::move(second));
}

void EventQueue::post_all(std::vector<Event>& events) {
    if (events.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (Event& event : events) queue_.push_back(std::move(event));
    }
    // The caller's vector is cleared only after the moves, so it can be reused for the next batch.
    events.clear();
}

std::optional<Event> EventQueue::try_take() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Event event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

std::deque<Event> EventQueue::take_all() {
    std::deque<Event> taken;
    std::lock_guard lock(mutex_);
    // The swap empties the queue in constant time, so the lock is held only briefly.
    taken.swap(queue_);
    return taken;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace velmora
