/*
 * Checks that os_error_text and resolver_error_text give the window its own Spanish text for the
 * common errno and resolver codes. For every other code they give a generic text that quotes the
 * platform message, and for every code tried the text is printable ASCII.
 */
#include "common/os_error_text.hpp"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace velmora {
namespace {

// Printable ASCII is 0x20 to 0x7E, so tabs, newlines and any byte of an accented letter fail.
bool plain_ascii(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// The causes a technician meets on a card's socket or a serial adapter have our own text; no
// English platform text reaches the window for them.
TEST(OsErrorText, CommonCausesHaveOurOwnSpanishText) {
    struct Row {
        int err;
        const char* text;
    };
    const Row rows[] = {
        {ETIMEDOUT, "Tiempo de espera agotado"},
        {ECONNREFUSED, "Conexion rechazada por el equipo"},
        {ECONNRESET, "El equipo reinicio la conexion"},
        {ENETUNREACH, "Red inalcanzable"},
        {EHOSTUNREACH, "Equipo inalcanzable"},
        {EPIPE, "Conexion interrumpida (el equipo ya no recibe)"},
        {EIO, "Error de entrada/salida"},
        {EACCES, "Permiso denegado"},
        {EPERM, "Permiso denegado"},
        {EBUSY, "Dispositivo ocupado"},
        {ENODEV, "No existe el dispositivo"},
        {ENXIO, "No existe el dispositivo"},
        {ENOENT, "No existe el archivo o dispositivo"},
    };
    for (const Row& row : rows) {
        // The trace names the platform's message for the code, so a failing row is easy to spot.
        SCOPED_TRACE(std::system_category().message(row.err));
        EXPECT_EQ(os_error_text(row.err), row.text);
    }
}

TEST(OsErrorText, OtherCodesGetTheGenericTextWithThePlatformsInParentheses) {
    // None of these codes has a row of its own, so each must fall back to its number plus the
    // platform message.
    for (int err : {EMFILE, ENOBUFS, 4095}) {
        const std::string platform = std::system_category().message(err);
        const std::string text = os_error_text(err);
        SCOPED_TRACE(text);
        EXPECT_EQ(text, "Error del sistema " + std::to_string(err) + " (" + platform + ")");
    }
}

TEST(OsErrorText, ResolverCodesHaveOurOwnText) {
    EXPECT_EQ(resolver_error_text(EAI_NONAME), "Nombre de equipo desconocido");
    EXPECT_EQ(resolver_error_text(EAI_AGAIN), "El servidor de nombres no respondio");
    // EAI_SYSTEM carries its cause in errno.
    EXPECT_EQ(resolver_error_text(EAI_SYSTEM, ECONNREFUSED), os_error_text(ECONNREFUSED));
    // A resolver code with no text of its own must start with the generic phrase and carry
    // gai_strerror's text in parentheses; rfind at position 0 tests only the start.
    const std::string other = resolver_error_text(EAI_SERVICE);
    EXPECT_NE(other.find(std::string("(") + ::gai_strerror(EAI_SERVICE) + ")"), std::string::npos) << other;
    EXPECT_EQ(other.rfind("Error al resolver el nombre del equipo", 0), 0u) << other;
}

// The window's texts are written without accents; every text here must be plain ASCII.
TEST(OsErrorText, EveryTextIsPlainAscii) {
    // Sweeps errno values 0 to 199 and resolver codes -20 to 0, known or not.
    for (int err = 0; err < 200; ++err) EXPECT_TRUE(plain_ascii(os_error_text(err))) << os_error_text(err);
    for (int code = -20; code <= 0; ++code) {
        EXPECT_TRUE(plain_ascii(resolver_error_text(code))) << resolver_error_text(code);
    }
}

}  // namespace
}  // namespace velmora
