#pragma once

#include <ctime>
#include <functional>

namespace velmora {

// Seconds on the monotonic clock (sub-millisecond resolution).
double monotonic_s();

// The local calendar time of `seconds` (thread-safe, on every platform).
std::tm local_time(std::time_t seconds);

// Sleeps for `seconds` (nothing for 0 or less).
void sleep_s(double seconds);

// The waits that tests want to observe instead of waiting them out (the 2.0 s after a
// port opens, the 75 ms after a rate change, the settle time of a baud change).
using SleepFn = std::function<void(double seconds)>;

}  // namespace velmora
