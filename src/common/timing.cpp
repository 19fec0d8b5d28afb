/*
 * Wraps the standard clocks and sleep; local_time calls each platform's reentrant conversion,
 * whose argument order differs between the two.
 */
#include "common/timing.hpp"

#include <chrono>
#include <thread>

namespace velmora {

double monotonic_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::tm local_time(std::time_t seconds) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

void sleep_s(double seconds) {
    if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace velmora
