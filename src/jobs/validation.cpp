/*
 * Checks the texts of the window's fields and turns them into settings, or into the single dialog
 * to show. parse_int reads a saturating long long. in_range narrows that value to int within
 * inclusive limits. Each validator checks its steps in a fixed order and returns the first failing
 * dialog. The sequence and TCP validators chain the smaller ones and stop at the first DialogText
 * they get back.
 */
#include "jobs/validation.hpp"

#include <algorithm>
#include <climits>
#include <set>

#include "rtu/frames.hpp"

namespace velmora {

namespace {

// These six characters are the blanks of isspace in the "C" locale, checked here without depending
// on the current locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the same characters, so it must not outlive `text`'s storage.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Every range the window checks lies far inside int, so a parsed value that needed more
// digits than a long long holds is pinned at the nearest end and fails its range test.
std::optional<int> in_range(std::optional<long long> value, long long low, long long high) {
    // Empty when parsing failed or the value lies outside the inclusive range [low, high].
    if (!value || *value < low || *value > high) return std::nullopt;
    return static_cast<int>(*value);
}

const char* const PAUSE_TITLE = "Pausa";
const char* const PAUSE_NOT_INT = "La pausa debe ser un numero entero.";
const char* const PAUSE_RANGE = "La pausa debe estar entre 0 y 60000 ms.";

// Milliseconds become seconds: "250" gives 0.25, "60000" gives 60.0. "60001" gets the range
// dialog, and "1.5" gets the not-an-integer dialog.
Validated<double> validate_pause(std::string_view text) {
    auto value = parse_int(text);
    if (!value) return DialogText{PAUSE_TITLE, PAUSE_NOT_INT};
    auto ms = in_range(value, 0, 60000);
    if (!ms) return DialogText{PAUSE_TITLE, PAUSE_RANGE};
    return *ms / 1000.0;
}

Validated<int> validate_rate(std::string_view text, const char* title) {
    auto value = parse_int(text);
    if (!value) return DialogText{title, "Seleccione un baud rate valido."};
    // Only narrows to int. The real check is that RS485_BAUD_CODE accepts the rate, and otherwise
    // the second dialog is shown.
    auto rate = in_range(value, INT_MIN, INT_MAX);
    if (!rate || !RS485_BAUD_CODE(*rate)) return DialogText{title, "El baud rate seleccionado no es valido."};
    return *rate;
}

}  // namespace

std::optional<DialogText> tcp_host_problem(std::string_view host) {
    const DialogText dialog{"Direccion TCP",
                            "Escriba solo la direccion IP o el nombre del equipo, sin corchetes ni puerto (por "
                            "ejemplo 192.168.1.50, fe80::1 o tarjeta-3.local); el puerto va en \"Puerto:\"."};
    if (host.find_first_of("[]") != std::string_view::npos) return dialog;
    const auto colons = std::count(host.begin(), host.end(), ':');
    // One colon is a name or IPv4 address followed by a port; an IPv6 address has at least two.
    if (colons == 1) return dialog;
    if (colons >= 2) {
        // Bare IPv6: hexadecimal groups, colons and an IPv4 tail; after '%' the scope (an
        // interface number or name) is the resolver's business.
        const std::string_view address = host.substr(0, host.find('%'));
        for (char c : address) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') return dialog;
        }
    }
    return std::nullopt;
}

std::optional<long long> parse_int(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // An empty text, or a sign with no digits after it, is rejected.
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so that LLONG_MIN itself fits; past either end the
    // value saturates instead of overflowing.
    long long value = 0;
    bool saturated = false;
    for (char c : text) {
        // A non-digit anywhere rejects the text, even after saturation: "99999999999999999999x"
        // gives nullopt.
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (saturated) continue;
        // Testing before multiplying keeps value * 10 - digit from going below LLONG_MIN.
        if (value < (LLONG_MIN + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) return negative ? LLONG_MIN : LLONG_MAX;
    if (negative) return value;
    // A positive text of exactly 2^63 accumulates to LLONG_MIN, which cannot be negated. It is
    // pinned at LLONG_MAX like any other overflow.
    return value == LLONG_MIN ? LLONG_MAX : -value;
}

DialogText serial_facility_missing_dialog() {
    return {"Soporte serie no disponible",
            "El sistema no ofrece soporte de puertos serie. Instale los controladores USB-serie del kernel con: "
            "sudo apt-get install --reinstall linux-image-$(uname -r)"};
}

Validated<std::string> validate_port(bool facility_available, std::string_view port_text) {
    // Missing serial support is reported first, even when a port is filled in.
    if (!facility_available) return serial_facility_missing_dialog();
    auto port = trim(port_text);
    if (port.empty()) return DialogText{"Puerto", "Seleccione el puerto COM del adaptador RS485."};
    return std::string(port);
}

Validated<int> validate_baud_rate(std::string_view text) { return validate_rate(text, "Baud RS485"); }

Validated<int> validate_target_baud_rate(std::string_view text) { return validate_rate(text, "Nuevo baud"); }

Validated<int> validate_card_id(int card_index, std::string_view id_text) {
    // card_index is zero-based and shown one-based: index 0 appears as "tarjeta 1".
    const std::string card = std::to_string(card_index + 1);
    auto value = parse_int(id_text);
    if (!value) return DialogText{"ID Modbus", "El ID de la tarjeta " + card + " no es valido."};
    auto id = in_range(value, MIN_SLAVE_ID, MAX_SLAVE_ID);
    if (!id) return DialogText{"ID Modbus", "El ID de la tarjeta " + card + " debe estar entre 1 y 31."};
    return *id;
}

Validated<std::vector<CardConfig>> select_cards(const std::vector<bool>& enabled,
                                                const std::vector<std::string>& id_texts, SelectionPurpose purpose) {
    std::vector<CardConfig> cards;
    std::set<int> seen;
    // Disabled rows are skipped and their ids are never checked. A row beyond id_texts is read as
    // empty text, which fails parsing.
    for (std::size_t row = 0; row < enabled.size(); ++row) {
        if (!enabled[row]) continue;
        const std::string_view id_text = row < id_texts.size() ? std::string_view(id_texts[row]) : std::string_view();
        auto id = validate_card_id(static_cast<int>(row), id_text);
        if (auto* dialog = std::get_if<DialogText>(&id)) return *dialog;
        const int slave_id = std::get<int>(id);
        // Only enabled cards are compared. The walk stops at the first bad or repeated id.
        if (!seen.insert(slave_id).second) {
            return DialogText{"ID duplicado",
                              "El ID " + std::to_string(slave_id) + " esta repetido entre las tarjetas habilitadas."};
        }
        // Each CardConfig keeps the row index with its slave id.
        cards.push_back({static_cast<int>(row), slave_id});
    }
    // An empty selection is always an error. Only the wording depends on the purpose.
    if (cards.empty()) {
        if (purpose == SelectionPurpose::BaudChange) {
            return DialogText{"Cambiar baud", "Habilite al menos una tarjeta en la columna Sec. para verificarla."};
        }
        return DialogText{"Secuencia", "Habilite al menos una tarjeta en la columna Sec."};
    }
    return cards;
}

Validated<SequenceSettings> validate_sequence_settings(const RtuFieldTexts& fields) {
    // Checked in the order port, baud, pause, cards. The first dialog wins.
    auto port = validate_port(fields.facility_available, fields.port);
    if (auto* dialog = std::get_if<DialogText>(&port)) return *dialog;
    auto baud = validate_baud_rate(fields.baud);
    if (auto* dialog = std::get_if<DialogText>(&baud)) return *dialog;
    auto pause = validate_pause(fields.pause);
    if (auto* dialog = std::get_if<DialogText>(&pause)) return *dialog;
    auto cards = select_cards(fields.card_enabled, fields.card_ids, SelectionPurpose::Sequence);
    if (auto* dialog = std::get_if<DialogText>(&cards)) return *dialog;
    return SequenceSettings{std::get<std::string>(std::move(port)),
                            std::get<int>(baud),
                            std::get<double>(pause),
                            fields.repeat,
                            fields.turn_off,
                            std::get<std::vector<CardConfig>>(std::move(cards))};
}

Validated<TcpConnectionSettings> validate_tcp_connection_settings(const TcpFieldTexts& fields) {
    // The host is trimmed here, because tcp_host_problem expects trimmed text.
    auto host = trim(fields.host);
    if (host.empty()) return DialogText{"Direccion TCP", "Escriba la direccion IP o el nombre del equipo."};
    if (auto problem = tcp_host_problem(host)) return *problem;
    // The three numbers parse as one step: a text in any of them is reported before any range.
    auto port = parse_int(fields.port);
    auto unit_id = parse_int(fields.unit_id);
    auto timeout = parse_int(fields.timeout);
    if (!port || !unit_id || !timeout)
        return DialogText{"Parametros TCP", "Puerto, Unit ID y timeout deben ser enteros."};
    // After all three parse, the ranges are checked in the order port, unit id, timeout.
    auto port_value = in_range(port, 1, 65535);
    if (!port_value) return DialogText{"Puerto TCP", "El puerto debe estar entre 1 y 65535."};
    auto unit_value = in_range(unit_id, 1, 247);
    if (!unit_value) return DialogText{"Unit ID", "El Unit ID debe estar entre 1 y 247."};
    auto timeout_ms = in_range(timeout, 100, 10000);
    if (!timeout_ms) return DialogText{"Timeout", "El timeout debe estar entre 100 y 10000 ms."};
    // The timeout becomes seconds: "1500" gives 1.5. The trimmed host view is copied into the
    // settings.
    return TcpConnectionSettings{std::string(host), *port_value, *unit_value, *timeout_ms / 1000.0};
}

Validated<TcpSequenceSettings> validate_tcp_sequence_settings(const TcpFieldTexts& fields) {
    // The connection is checked before the pause. repeat and turn_off pass through unchanged.
    auto connection = validate_tcp_connection_settings(fields);
    if (auto* dialog = std::get_if<DialogText>(&connection)) return *dialog;
    auto pause = validate_pause(fields.pause);
    if (auto* dialog = std::get_if<DialogText>(&pause)) return *dialog;
    return TcpSequenceSettings{std::get<TcpConnectionSettings>(std::move(connection)), std::get<double>(pause),
                               fields.repeat, fields.turn_off};
}

}  // namespace velmora
