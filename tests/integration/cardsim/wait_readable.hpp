#pragma once

#include <chrono>

namespace velmora::test {

// Waits until `fd` has something to read or `deadline` passes. False on the deadline and on a
// failed poll, which the raw peers treat alike: the bytes that have come so far are the answer.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace velmora::test
