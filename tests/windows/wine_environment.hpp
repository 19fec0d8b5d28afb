#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::testing {

// What scripts/test-windows tells the programs it runs under wine: the COM ports linked to the
// virtual buses and the loopback ports of the virtual TCP cards. A missing one is a failure,
// never a skipped test: these programs are meant to run only from there.
inline std::string wine_setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) + " is not set: run these tests through scripts/test-windows");
    return value;
}

inline int wine_port_setting(const char* name) { return std::stoi(wine_setting(name)); }

// Re-tests `condition` every millisecond until it holds or `timeout_s` has passed.
inline bool wait_until(const std::function<bool()>& condition, double timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace velmora::testing
