#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

// A job's thread: detached, so it never keeps the process alive, and asked whether it
// still runs. It counts as running until its function has returned, which is after the
// job posted its finished event.
class JobThread {
public:
    static std::shared_ptr<JobThread> start(std::function<void()> body);

    bool is_running() const;
    // Waits up to `seconds` for the function to return; true when it has. For tests and
    // for tools; the window never waits on a job.
    bool wait_for(double seconds) const;

private:
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable cv;
        bool running = true;
    };
    explicit JobThread(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// A handle that may be empty ("none"): running only when it holds a running thread.
inline bool is_running(const std::shared_ptr<JobThread>& thread) { return thread && thread->is_running(); }

}  // namespace velmora
