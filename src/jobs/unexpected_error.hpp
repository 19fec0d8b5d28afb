#pragma once

#include <exception>
#include <string>
#include <utility>

namespace velmora {

// The text a job reports for an error nothing below it expected: "Error inesperado: " and the
// error's own text.
inline std::string unexpected_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& exc) {
        return std::string("Error inesperado: ") + exc.what();
    } catch (...) {
        return "Error inesperado: error desconocido";
    }
}

}  // namespace velmora
