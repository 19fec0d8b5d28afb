#pragma once

#include <string>

namespace velmora {

// Our own Spanish text for an errno value: the common causes by name (time-out, refused,
// reset, unreachable network or host, broken pipe, input/output error, permission denied,
// device busy, no such device); any other code gets a generic text with the platform's own
// text in parentheses.
std::string os_error_text(int err);

// The same for a resolver (getaddrinfo) result code; EAI_SYSTEM is told by `err`.
std::string resolver_error_text(int code, int err = 0);

}  // namespace velmora
