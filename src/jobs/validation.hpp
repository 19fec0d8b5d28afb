#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jobs/settings.hpp"

namespace velmora {

// The validation rules as pure functions: texts in, a value or the one dialog to show out.
// The window reads its fields, calls these, and shows the dialog when there is one.

struct DialogText {
    std::string title;
    std::string text;
    bool operator==(const DialogText&) const = default;
};

template <class T>
using Validated = std::variant<T, DialogText>;

// Base-10 integer: blanks around ignored, one leading '+' or '-', leading zeros allowed.
std::optional<long long> parse_int(std::string_view text);

// Title and text of the dialog shown when serial support is missing.
DialogText serial_facility_missing_dialog();

Validated<std::string> validate_port(bool facility_available, std::string_view port_text);
Validated<int> validate_baud_rate(std::string_view text);         // "Baud RS485"
Validated<int> validate_target_baud_rate(std::string_view text);  // "Nuevo baud"
Validated<int> validate_card_id(int card_index, std::string_view id_text);

// The card selection walk over all rows (one flag and one id text per row).
enum class SelectionPurpose { Sequence, BaudChange };
Validated<std::vector<CardConfig>> select_cards(const std::vector<bool>& enabled,
                                                const std::vector<std::string>& id_texts, SelectionPurpose purpose);

struct RtuFieldTexts {
    bool facility_available = true;
    std::string port;
    std::string baud;
    std::string pause;
    bool repeat = true;
    bool turn_off = true;
    std::vector<bool> card_enabled;
    std::vector<std::string> card_ids;
};
Validated<SequenceSettings> validate_sequence_settings(const RtuFieldTexts& fields);

// The host field takes an IP address (IPv4, or IPv6 written bare, a scope such as "%2"
// allowed) or a host name; the port has its own field. A host written with brackets or
// followed by ":port" gives the dialog that says so; nothing else about a name is checked
// here, it is resolved when connecting. `host` comes trimmed.
std::optional<DialogText> tcp_host_problem(std::string_view host);

struct TcpFieldTexts {
    std::string host;
    std::string port;
    std::string unit_id;
    std::string timeout;
    std::string pause;
    bool repeat = true;
    bool turn_off = true;
};
Validated<TcpConnectionSettings> validate_tcp_connection_settings(const TcpFieldTexts& fields);
Validated<TcpSequenceSettings> validate_tcp_sequence_settings(const TcpFieldTexts& fields);

}  // namespace velmora
