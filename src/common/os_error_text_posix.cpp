// The resolver's codes as netdb.h defines them on Linux.
#include <netdb.h>

#include <string>

#include "common/os_error_text.hpp"

namespace velmora {

// Resolver codes are numbered apart from errno; only EAI_SYSTEM defers to the errno passed in err,
// through os_error_text.
std::string resolver_error_text(int code, int err) {
    switch (code) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        // EAI_NODATA and EAI_ADDRFAMILY are optional in netdb.h, so each joins its case only when
        // defined.
        case EAI_NODATA:
#endif
            return "Nombre de equipo desconocido";
        case EAI_AGAIN:
            return "El servidor de nombres no respondio";
        case EAI_FAIL:
            return "Fallo al resolver el nombre del equipo";
        case EAI_FAMILY:
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return "El equipo no tiene una direccion utilizable";
        case EAI_MEMORY:
            return "Memoria insuficiente para resolver el nombre del equipo";
        case EAI_SYSTEM:
            return os_error_text(err);
        default:
            // Unlisted codes keep their number and the resolver's own text.
            return "Error al resolver el nombre del equipo " + std::to_string(code) + " (" + ::gai_strerror(code) + ")";
    }
}

}  // namespace velmora
