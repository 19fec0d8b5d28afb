#pragma once

#include <string>

namespace velmora {

// Our own Spanish text for an errno value: the common causes by name (time-out, refused,
// reset, unreachable network or host, broken pipe, input/output error, permission denied,
// device busy, no such device); any other code gets a generic text with the platform's own
// text in parentheses. The same on every platform: the Windows layers turn their codes into
// the errno value of the same cause first (errno_for_win32_error).
std::string os_error_text(int err);

// The same for a resolver (getaddrinfo) result code; EAI_SYSTEM is told by `err`.
std::string resolver_error_text(int code, int err = 0);

#ifdef _WIN32
// The errno value with the same cause as a Windows system or Winsock code (GetLastError,
// WSAGetLastError), or 0 when no errno value names that cause.
int errno_for_win32_error(unsigned long code);

// Our text for a Windows code: os_error_text of the errno value with the same cause, so that
// a refused connection or a time-out reads the same as on Linux; any other code gets the
// generic text with the system's own message in parentheses.
std::string win32_error_text(unsigned long code);

// The code an OsError carries for a Windows code: the errno value of the same cause when
// there is one (so callers test ETIMEDOUT or ECONNREFUSED on every platform), else the code.
int portable_error_code(unsigned long code);
#endif

}  // namespace velmora
