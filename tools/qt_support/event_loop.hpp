#pragma once

#include <functional>

namespace velmora {

// Runs the Qt event loop (not a busy loop) until `done` holds or `seconds` pass; returns `done()`.
bool run_loop_until(const std::function<bool()>& done, double seconds);

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1 when it cannot be read.
long proc_status_kib(const char* field);

}  // namespace velmora
