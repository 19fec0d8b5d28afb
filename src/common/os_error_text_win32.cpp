// Windows system and Winsock codes told in the same words as their errno counterparts.
// Winsock first: windows.h would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cerrno>
#include <string>

#include "common/os_error_text.hpp"

namespace velmora {

namespace {

// The system's own message for `code`, without the line end FormatMessage puts after it.
std::string system_message(unsigned long code) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text =
        length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string("codigo desconocido");
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace

int errno_for_win32_error(unsigned long code) {
    switch (code) {
        case WSAETIMEDOUT:
        case WAIT_TIMEOUT:
        case ERROR_SEM_TIMEOUT:
        case ERROR_TIMEOUT:
            return ETIMEDOUT;
        case WSAECONNREFUSED:
        case ERROR_CONNECTION_REFUSED:
            return ECONNREFUSED;
        case WSAECONNRESET:
        case ERROR_NETNAME_DELETED:
            return ECONNRESET;
        case WSAECONNABORTED:
        case ERROR_CONNECTION_ABORTED:
            return ECONNABORTED;
        case WSAENETUNREACH:
        case ERROR_NETWORK_UNREACHABLE:
            return ENETUNREACH;
        case WSAENETDOWN:
            return ENETDOWN;
        case WSAEHOSTUNREACH:
        case WSAEHOSTDOWN:
        case ERROR_HOST_UNREACHABLE:
            return EHOSTUNREACH;
        case WSAESHUTDOWN:
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        // What a serial adapter reports once it has gone: the pseudo-terminal's hang-up under
        // wine and the USB drivers' own codes on Windows.
        case ERROR_NOT_READY:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
            return EIO;
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return ENODEV;
        case ERROR_ACCESS_DENIED:
        case WSAEACCES:
            return EACCES;
        case ERROR_BUSY:
        case ERROR_SHARING_VIOLATION:
            return EBUSY;
        case WSAEWOULDBLOCK:
            return EWOULDBLOCK;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case WSAEINVAL:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case WSAEBADF:
        case WSAENOTSOCK:
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case WSAEADDRNOTAVAIL:
            return EADDRNOTAVAIL;
        default:
            return 0;
    }
}

std::string win32_error_text(unsigned long code) {
    if (const int err = errno_for_win32_error(code); err != 0) return os_error_text(err);
    return "Error del sistema " + std::to_string(code) + " (" + system_message(code) + ")";
}

int portable_error_code(unsigned long code) {
    const int err = errno_for_win32_error(code);
    return err != 0 ? err : static_cast<int>(code);
}

std::string resolver_error_text(int code, int /*err: Winsock has no EAI_SYSTEM*/) {
    // Winsock's resolver codes are its own error codes (EAI_NONAME is WSAHOST_NOT_FOUND).
    switch (code) {
        case EAI_NONAME:
        case EAI_NODATA:
            return "Nombre de equipo desconocido";
        case EAI_AGAIN:
            return "El servidor de nombres no respondio";
        case EAI_FAIL:
            return "Fallo al resolver el nombre del equipo";
        case EAI_FAMILY:
            return "El equipo no tiene una direccion utilizable";
        case EAI_MEMORY:
            return "Memoria insuficiente para resolver el nombre del equipo";
        default:
            return "Error al resolver el nombre del equipo " + std::to_string(code) + " (" +
                   system_message(static_cast<unsigned long>(code)) + ")";
    }
}

}  // namespace velmora
