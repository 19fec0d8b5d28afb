#include "common/os_error_text.hpp"

#include <netdb.h>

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
        case EHOSTDOWN:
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

std::string resolver_error_text(int code, int err) {
    switch (code) {
        case EAI_NONAME:
#ifdef EAI_NODATA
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
            return "Error al resolver el nombre del equipo " + std::to_string(code) + " (" + ::gai_strerror(code) + ")";
    }
}

}  // namespace velmora
