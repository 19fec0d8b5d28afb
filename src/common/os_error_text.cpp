/*
 * Maps errno values to fixed Spanish messages, folding related codes (network down and
 * unreachable, host down and unreachable, access and permission) into one text; any other code
 * keeps its number and the platform's message.
 */
#include "common/os_error_text.hpp"

#include <cerrno>
#include <system_error>

namespace velmora {

std::string os_error_text(int err) {
    switch (err) {
        case ETIMEDOUT:
            return "Tiempo de espera agotado";
        case ECONNREFUSED:
            return "Conexion rechazada por el equipo";
        case ECONNRESET:
            return "El equipo reinicio la conexion";
        case ECONNABORTED:
            return "Conexion abortada";
        case ENETUNREACH:
        case ENETDOWN:
            return "Red inalcanzable";
        case EHOSTUNREACH:
#ifdef EHOSTDOWN
        case EHOSTDOWN:
#endif
            return "Equipo inalcanzable";
        case EPIPE:
            return "Conexion interrumpida (el equipo ya no recibe)";
        case EIO:
            return "Error de entrada/salida";
        case EACCES:
        case EPERM:
            return "Permiso denegado";
        case EBUSY:
            return "Dispositivo ocupado";
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return "Recurso ocupado por ahora";
        case ENODEV:
        case ENXIO:
            return "No existe el dispositivo";
        case ENOENT:
            return "No existe el archivo o dispositivo";
        default:
            return "Error del sistema " + std::to_string(err) + " (" + std::system_category().message(err) + ")";
    }
}

}  // namespace velmora
