#include "common/job_thread.hpp"

#include <chrono>
#include <thread>

namespace velmora {

std::shared_ptr<JobThread> JobThread::start(std::function<void()> body) {
    auto state = std::make_shared<State>();
    std::thread([state, body = std::move(body)]() mutable {
        try {
            body();
        } catch (...) {
            // Workers report through events and never raise; nothing may escape a
            // detached thread.
        }
        body = nullptr;  // release what the job captured before it counts as ended
        {
            std::lock_guard lock(state->mutex);
            state->running = false;
        }
        state->cv.notify_all();
    }).detach();
    return std::shared_ptr<JobThread>(new JobThread(std::move(state)));
}

bool JobThread::is_running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

bool JobThread::wait_for(double seconds) const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !state_->running; });
    return !state_->running;
}

}  // namespace velmora
