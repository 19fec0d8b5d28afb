// Windows and Winsock codes read as the same Spanish texts as their Linux counterparts.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <string>

#include "common/os_error_text.hpp"

namespace velmora {
namespace {

// Each row pairs a Windows or Winsock code with the errno it must map to, and the loop checks that
// three functions agree: errno_for_win32_error and portable_error_code both give that errno, and
// win32_error_text gives the same text as os_error_text of it. Several codes share one errno, e.g.
// WSAEHOSTDOWN becomes EHOSTUNREACH, and ERROR_NOT_READY, ERROR_BAD_COMMAND and ERROR_GEN_FAILURE
// all become EIO.
TEST(Win32ErrorText, EachCauseHasTheTextAndCodeOfItsErrnoCounterpart) {
    struct Row {
        unsigned long code;
        int err;
    };
    const Row rows[] = {
        {WSAETIMEDOUT, ETIMEDOUT},
        {ERROR_SEM_TIMEOUT, ETIMEDOUT},
        {WSAECONNREFUSED, ECONNREFUSED},
        {WSAECONNRESET, ECONNRESET},
        {WSAECONNABORTED, ECONNABORTED},
        {WSAENETUNREACH, ENETUNREACH},
        {WSAENETDOWN, ENETDOWN},
        {WSAEHOSTUNREACH, EHOSTUNREACH},
        {WSAEHOSTDOWN, EHOSTUNREACH},
        {WSAESHUTDOWN, EPIPE},
        {ERROR_BROKEN_PIPE, EPIPE},
        {ERROR_NOT_READY, EIO},
        {ERROR_BAD_COMMAND, EIO},
        {ERROR_GEN_FAILURE, EIO},
        {ERROR_DEVICE_NOT_CONNECTED, ENODEV},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_SHARING_VIOLATION, EBUSY},
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {WSAEWOULDBLOCK, EWOULDBLOCK},
        {WSAENOTSOCK, EBADF},
    };
    for (const Row& row : rows) {
        // Tags any failure inside the loop with the Windows code being checked, since the rows
        // otherwise look alike in the output.
        SCOPED_TRACE(row.code);
        EXPECT_EQ(errno_for_win32_error(row.code), row.err);
        EXPECT_EQ(portable_error_code(row.code), row.err);
        EXPECT_EQ(win32_error_text(row.code), os_error_text(row.err));
    }
    // The loop only proves both sides agree, so these two fix the actual wording a user reads.
    EXPECT_EQ(win32_error_text(WSAECONNREFUSED), "Conexion rechazada por el equipo");
    EXPECT_EQ(win32_error_text(ERROR_NOT_READY), "Error de entrada/salida");
}

// For codes with no errno counterpart, errno_for_win32_error gives 0, portable_error_code passes
// the number through unchanged, and the text is the number followed by the system's own message in
// parentheses.
TEST(Win32ErrorText, OtherCodesKeepTheirNumberAndTheSystemsMessage) {
    for (unsigned long code : {static_cast<unsigned long>(ERROR_NOT_ENOUGH_MEMORY), 987654ul}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(errno_for_win32_error(code), 0);
        EXPECT_EQ(portable_error_code(code), static_cast<int>(code));
        const std::string text = win32_error_text(code);
        const std::string prefix = "Error del sistema " + std::to_string(code) + " (";
        // rfind with position 0 can only match at the start, so a result of 0 means the text
        // begins with the prefix.
        EXPECT_EQ(text.rfind(prefix, 0), 0U) << text;
        EXPECT_EQ(text.back(), ')');
        // The prefix ends with "(" and the text ends with ")", so being longer than prefix plus
        // one means the system message between them is not empty.
        EXPECT_GT(text.size(), prefix.size() + 1) << text;
        // The system's message must reach the text without its line break, so the result stays on
        // one line.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

// EAI_NONAME and EAI_NODATA read the same; EAI_SERVICE has no text of its own and is checked only
// for the generic prefix.
TEST(Win32ErrorText, ResolverCodesReadAsOnLinux) {
    EXPECT_EQ(resolver_error_text(EAI_NONAME), "Nombre de equipo desconocido");
    EXPECT_EQ(resolver_error_text(EAI_NODATA), "Nombre de equipo desconocido");
    EXPECT_EQ(resolver_error_text(EAI_AGAIN), "El servidor de nombres no respondio");
    EXPECT_EQ(resolver_error_text(EAI_FAIL), "Fallo al resolver el nombre del equipo");
    EXPECT_EQ(resolver_error_text(EAI_FAMILY), "El equipo no tiene una direccion utilizable");
    EXPECT_EQ(resolver_error_text(EAI_MEMORY), "Memoria insuficiente para resolver el nombre del equipo");
    EXPECT_EQ(resolver_error_text(EAI_SERVICE).rfind("Error al resolver el nombre del equipo ", 0), 0U);
}

}  // namespace
}  // namespace velmora
