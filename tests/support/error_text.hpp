#pragma once

#include <functional>
#include <string>

namespace velmora::testing {

// The message of the `Error` that `call` throws, or "(no error)" when it returns: a test can
// then check both that the call failed and what it said, in one expectation.
template <class Error>
std::string error_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace velmora::testing
