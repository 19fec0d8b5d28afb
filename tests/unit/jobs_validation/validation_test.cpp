/*
 * Drives the window-input validators through a table of named cases. Each case either builds the
 * settings struct and compares it whole, or must return the one DialogText for the first bad field
 * in the order the validators check. The helpers build a valid RTU and TCP baseline that each case
 * spoils one field at a time. dialog_of and value_of pull either side out of a Validated result,
 * so a result of the wrong kind fails with a readable message.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "jobs/validation.hpp"

namespace velmora {
namespace {

// What one validation gives: either the settings it built, compared field by field, or the
// dialog it asks the window to show.
struct Case {
    // The label shown through SCOPED_TRACE when any expectation inside check fails.
    const char* name;
    std::function<void()> check;
};

// Returns a placeholder dialog when the result holds settings, so the comparison with an expected
// dialog fails and prints the placeholder.
template <class T>
DialogText dialog_of(const Validated<T>& result) {
    if (const auto* dialog = std::get_if<DialogText>(&result)) return *dialog;
    return {"<no dialog>", ""};
}

// Marks the test failed and returns a default T when the result is a dialog, which lets the
// comparison go on and print both sides.
template <class T>
T value_of(const Validated<T>& result) {
    if (const auto* dialog = std::get_if<DialogText>(&result)) {
        ADD_FAILURE() << "unexpected dialog " << dialog->title << " / " << dialog->text;
        return T{};
    }
    return std::get<T>(result);
}

// Dialogs shared by several cases; the two pause dialogs separate a text that is not an integer
// from an integer outside 0 to 60000 ms.
const DialogText PAUSE_NOT_INT{"Pausa", "La pausa debe ser un numero entero."};
const DialogText PAUSE_RANGE{"Pausa", "La pausa debe estar entre 0 y 60000 ms."};
const DialogText TCP_PARAMS{"Parametros TCP", "Puerto, Unit ID y timeout deben ser enteros."};
const DialogText TIMEOUT_RANGE{"Timeout", "El timeout debe estar entre 100 y 10000 ms."};

// A baseline that validates: a port, 9600 baud, a 250 ms pause, and only row 0 enabled, with every
// row's id set to 1.
RtuFieldTexts rtu_fields() {
    RtuFieldTexts f;
    f.port = "/dev/ttyUSB0";
    f.baud = "9600";
    f.pause = "250";
    f.card_enabled.assign(CARD_COUNT, false);
    f.card_ids.assign(CARD_COUNT, "1");
    f.card_enabled[0] = true;
    return f;
}

// The baseline TCP fields in order: host, port, unit id, time-out in ms, pause in ms, then two
// flags set true. The 1000 ms time-out comes back as 1.0 s.
TcpFieldTexts tcp_fields() { return {"192.168.1.50", "502", "1", "1000", "250", true, true}; }

// Builds a CARD_COUNT-long enable mask with only the listed rows set; an empty list enables none.
std::vector<bool> rows(std::initializer_list<int> enabled_rows) {
    std::vector<bool> v(CARD_COUNT, false);
    for (int r : enabled_rows) v[r] = true;
    return v;
}

TEST(Validation, WindowInputsGiveTheSettingsOrTheOneDialogOfTheFirstBadField) {
    const std::vector<Case> cases = {
        {"integer parse accepts signs, leading zeros and blanks around",
         [] {
             // Blanks, tabs included, are trimmed around the number, and a leading sign and
             // leading zeros are accepted.
             EXPECT_EQ(parse_int("  +7\t"), 7);
             EXPECT_EQ(parse_int("007"), 7);
             EXPECT_EQ(parse_int("-5"), -5);
             EXPECT_EQ(parse_int("-0"), 0);
         }},
        {"integer parse rejects decimals, inner blanks, letters, lone signs and empty text",
         [] {
             // Only an optional sign followed by decimal digits parses; a hex prefix, separators,
             // inner blanks, or a sign with no digits all give nullopt.
             for (const char* bad : {"", "   ", "2.5", "1 0", "+", "-", "+-1", "--1", "12a", "0x10", "1_000", "+ 1"}) {
                 EXPECT_EQ(parse_int(bad), std::nullopt) << '"' << bad << '"';
             }
         }},
        {"integer parse saturates far outside the range instead of overflowing",
         [] {
             EXPECT_EQ(parse_int("9223372036854775807"), LLONG_MAX);
             EXPECT_EQ(parse_int("-9223372036854775808"), LLONG_MIN);
             // One past LLONG_MAX clamps to LLONG_MAX rather than failing or wrapping.
             EXPECT_EQ(parse_int("9223372036854775808"), LLONG_MAX);
             EXPECT_EQ(parse_int("99999999999999999999999999"), LLONG_MAX);
             EXPECT_EQ(parse_int("-99999999999999999999999999"), LLONG_MIN);
             auto f = rtu_fields();
             // The clamped pause is still an integer, so it gets the range dialog, not the one for
             // a non-integer.
             f.pause = "99999999999999999999999999";
             EXPECT_EQ(dialog_of(validate_sequence_settings(f)), PAUSE_RANGE);
             // 4294967297 is 2^32 + 1; it is reported out of range rather than kept as its low 32
             // bits, which would read as 1.
             EXPECT_EQ(dialog_of(validate_card_id(0, "4294967297")),
                       (DialogText{"ID Modbus", "El ID de la tarjeta 1 debe estar entre 1 y 31."}));
         }},
        {"pause limits and the two pause texts",
         [] {
             auto f = rtu_fields();
             // The pause is typed in ms and returned in seconds, with both ends of 0 to 60000
             // included: 250 ms becomes 0.25.
             for (auto [text, seconds] : {std::pair{"0", 0.0}, {"60000", 60.0}, {" 250 ", 0.25}}) {
                 f.pause = text;
                 EXPECT_EQ(value_of(validate_sequence_settings(f)).pause_s, seconds) << text;
             }
             for (const char* text : {"60001", "-1"}) {
                 f.pause = text;
                 EXPECT_EQ(dialog_of(validate_sequence_settings(f)), PAUSE_RANGE) << text;
             }
             // A text that is not an integer, the empty one included, gets the other pause dialog.
             for (const char* text : {"2.5", ""}) {
                 f.pause = text;
                 EXPECT_EQ(dialog_of(validate_sequence_settings(f)), PAUSE_NOT_INT) << text;
             }
         }},
        {"the TCP sequence pause follows the same rules",
         [] {
             auto f = tcp_fields();
             f.pause = " 250 ";
             // The TCP validator applies the same parsing and gives the same two dialogs.
             EXPECT_EQ(value_of(validate_tcp_sequence_settings(f)).pause_s, 0.25);
             f.pause = "60001";
             EXPECT_EQ(dialog_of(validate_tcp_sequence_settings(f)), PAUSE_RANGE);
             f.pause = "2.5";
             EXPECT_EQ(dialog_of(validate_tcp_sequence_settings(f)), PAUSE_NOT_INT);
         }},
        {"card id: sign and zeros accepted, range reported with the row number",
         [] {
             // The dialog numbers rows from 1, so index 0 reads as card 1 and index 4 as card 5;
             // valid ids run from 1 to 31.
             EXPECT_EQ(value_of(validate_card_id(0, "+7")), 7);
             EXPECT_EQ(value_of(validate_card_id(0, "007")), 7);
             const DialogText range{"ID Modbus", "El ID de la tarjeta 1 debe estar entre 1 y 31."};
             EXPECT_EQ(dialog_of(validate_card_id(0, "0")), range);
             EXPECT_EQ(dialog_of(validate_card_id(0, "32")), range);
             EXPECT_EQ(dialog_of(validate_card_id(0, "-5")), range);
             EXPECT_EQ(dialog_of(validate_card_id(4, "x")),
                       (DialogText{"ID Modbus", "El ID de la tarjeta 5 no es valido."}));
         }},
        {"duplicate ids among enabled rows only; disabled rows are never parsed",
         [] {
             std::vector<std::string> ids(CARD_COUNT, "1");
             ids[0] = "5";
             ids[1] = "5";
             // Rows 0 and 1 are both enabled with id 5, which gives the duplicate dialog naming
             // that id.
             EXPECT_EQ(dialog_of(select_cards(rows({0, 1}), ids, SelectionPurpose::Sequence)),
                       (DialogText{"ID duplicado", "El ID 5 esta repetido entre las tarjetas habilitadas."}));
             // Row 1 is now disabled and holds text, and row 2 repeats id 5 but is disabled too,
             // so neither is parsed or compared. Each result pairs the row index with its id.
             ids[1] = "no es numero";
             ids[2] = "5";
             EXPECT_EQ(value_of(select_cards(rows({0, 3}), ids, SelectionPurpose::Sequence)),
                       (std::vector<CardConfig>{{0, 5}, {3, 1}}));
         }},
        {"the first wrong row in table order decides the message",
         [] {
             std::vector<std::string> ids(CARD_COUNT, "9");
             ids[1] = "abc";
             // Row 1 is the first enabled row and its text is bad, so the dialog names card 2.
             EXPECT_EQ(dialog_of(select_cards(rows({1, 4, 5}), ids, SelectionPurpose::BaudChange)),
                       (DialogText{"ID Modbus", "El ID de la tarjeta 2 no es valido."}));
         }},
        {"rows 0 and 2 enabled give indexes 0 and 2 in table order",
         [] {
             // Disabled rows may hold empty ids; the cards come back in table order, not sorted by
             // id.
             std::vector<std::string> ids(CARD_COUNT, "");
             ids[0] = "3";
             ids[2] = "1";
             EXPECT_EQ(value_of(select_cards(rows({0, 2}), ids, SelectionPurpose::BaudChange)),
                       (std::vector<CardConfig>{{0, 3}, {2, 1}}));
         }},
        {"no enabled row: each purpose has its own dialog",
         [] {
             const std::vector<std::string> ids(CARD_COUNT, "1");
             // With no row enabled, the dialog depends only on the purpose.
             EXPECT_EQ(dialog_of(select_cards(rows({}), ids, SelectionPurpose::Sequence)),
                       (DialogText{"Secuencia", "Habilite al menos una tarjeta en la columna Sec."}));
             EXPECT_EQ(
                 dialog_of(select_cards(rows({}), ids, SelectionPurpose::BaudChange)),
                 (DialogText{"Cambiar baud", "Habilite al menos una tarjeta en la columna Sec. para verificarla."}));
         }},
        {"baud rates: text and unsupported rate, each under its own title",
         [] {
             // validate_baud_rate trims blanks. A non-integer such as 9600.0 asks the user to pick
             // a rate, while an integer outside the supported set, such as 14400, gets the
             // not-valid text.
             EXPECT_EQ(value_of(validate_baud_rate(" 115200 ")), 115200);
             EXPECT_EQ(dialog_of(validate_baud_rate("9600.0")),
                       (DialogText{"Baud RS485", "Seleccione un baud rate valido."}));
             EXPECT_EQ(dialog_of(validate_baud_rate("14400")),
                       (DialogText{"Baud RS485", "El baud rate seleccionado no es valido."}));
             // The target-rate check has its own title; a huge number, once clamped, counts as
             // unsupported rather than as bad text.
             EXPECT_EQ(value_of(validate_target_baud_rate("1200")), 1200);
             EXPECT_EQ(dialog_of(validate_target_baud_rate("")),
                       (DialogText{"Nuevo baud", "Seleccione un baud rate valido."}));
             EXPECT_EQ(dialog_of(validate_target_baud_rate("99999999999999999999")),
                       (DialogText{"Nuevo baud", "El baud rate seleccionado no es valido."}));
         }},
        {"sequence settings in full, port trimmed",
         [] {
             // The port is trimmed, the 250 ms pause becomes 0.25 s, and only rows 1 and 2 come
             // back, with ids 4 and 6.
             auto f = rtu_fields();
             f.port = "  /dev/ttyUSB0\t";
             f.repeat = false;
             f.card_enabled = rows({1, 2});
             f.card_ids[1] = "4";
             f.card_ids[2] = "6";
             EXPECT_EQ(value_of(validate_sequence_settings(f)),
                       (SequenceSettings{"/dev/ttyUSB0", 9600, 0.25, false, true, {{1, 4}, {2, 6}}}));
             // A port made only of blanks counts as no port.
             f.port = "   ";
             EXPECT_EQ(dialog_of(validate_sequence_settings(f)),
                       (DialogText{"Puerto", "Seleccione el puerto COM del adaptador RS485."}));
         }},
        {"missing serial support stops before the port field or anything else is read",
         [] {
             auto f = rtu_fields();
             // Missing serial support is checked first, so the empty port and the garbage baud and
             // pause never get dialogs of their own.
             f.facility_available = false;
             f.port = "";
             f.baud = "garbage";
             f.pause = "garbage";
             const auto expected = serial_facility_missing_dialog();
             EXPECT_EQ(dialog_of(validate_sequence_settings(f)), expected);
             EXPECT_EQ(dialog_of(validate_port(false, "/dev/ttyUSB0")), expected);
             EXPECT_NE(expected.title.find("serie"), std::string::npos);
             EXPECT_NE(expected.text.find("apt-get install"), std::string::npos);
         }},
        {"TCP: any unparsable number gives the shared dialog before any range test",
         [] {
             auto f = tcp_fields();
             // The port text is bad and unit id 0 is out of range; all three numbers are parsed
             // before any range check, so the shared dialog wins.
             f.port = "abc";
             f.unit_id = "0";
             EXPECT_EQ(dialog_of(validate_tcp_connection_settings(f)), TCP_PARAMS);
             f = tcp_fields();
             f.port = "0";
             f.timeout = "rapido";
             EXPECT_EQ(dialog_of(validate_tcp_connection_settings(f)), TCP_PARAMS);
             f = tcp_fields();
             // 1.0 is not an integer, and the sequence validator gives the same shared dialog.
             f.unit_id = "1.0";
             EXPECT_EQ(dialog_of(validate_tcp_sequence_settings(f)), TCP_PARAMS);
         }},
        {"TCP ranges in order: port, unit id, time-out",
         [] {
             auto f = tcp_fields();
             // Both the port and the unit id are out of range; the port is checked first.
             f.port = "65536";
             f.unit_id = "248";
             EXPECT_EQ(dialog_of(validate_tcp_connection_settings(f)),
                       (DialogText{"Puerto TCP", "El puerto debe estar entre 1 y 65535."}));
             // With the port at its top value of 65535, the unit id 248 fails next, since its
             // limit is 247.
             f.port = "65535";
             EXPECT_EQ(dialog_of(validate_tcp_connection_settings(f)),
                       (DialogText{"Unit ID", "El Unit ID debe estar entre 1 y 247."}));
             f.unit_id = "247";
             // Time-out limits are 100 to 10000 ms; 99 and 10001 fall just outside.
             for (const char* text : {"99", "10001"}) {
                 f.timeout = text;
                 EXPECT_EQ(dialog_of(validate_tcp_connection_settings(f)), TIMEOUT_RANGE) << text;
             }
             // 100 ms, the lowest accepted value, comes back as 0.1 s.
             f.timeout = "100";
             EXPECT_EQ(value_of(validate_tcp_connection_settings(f)),
                       (TcpConnectionSettings{"192.168.1.50", 65535, 247, 0.1}));
         }},
        {"TCP host: blanks only rejected, blanks around removed",
         [] {
             auto f = tcp_fields();
             f.host = " \t ";
             EXPECT_EQ(dialog_of(validate_tcp_connection_settings(f)),
                       (DialogText{"Direccion TCP", "Escriba la direccion IP o el nombre del equipo."}));
             // The host is trimmed, and both flags come back false.
             f.host = "  tarjeta-3.local ";
             f.repeat = false;
             f.turn_off = false;
             EXPECT_EQ(value_of(validate_tcp_sequence_settings(f)),
                       (TcpSequenceSettings{{"tarjeta-3.local", 502, 1, 1.0}, 0.25, false, false}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// A host with brackets or a port in it gets the host dialog, before any number is looked at;
// bare IPv4 and IPv6 addresses (scoped too) and names pass unchanged.
TEST(Validation, TcpHostTakesAnAddressOrANameWithoutPortOrBrackets) {
    struct Row {
        const char* host;
        bool accepted;
    };
    const Row rows[] = {
        {"192.168.1.50", true},
        {"tarjeta-3.local", true},
        {"localhost", true},
        {"::1", true},
        {"fe80::1%2", true},
        {"fe80::1%eth0", true},
        {"2001:db8::10", true},
        {"::ffff:192.168.1.50", true},
        {"[::1]", false},
        {"[fe80::1%2]:502", false},
        {"127.0.0.1:502", false},
        {"tarjeta-3.local:502", false},
        {"tcp://192.168.1.50:502", false},
        {"192.168.1.50]", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        auto f = tcp_fields();
        // The blanks around each host check that trimming happens before the host is judged.
        f.host = std::string(" ") + row.host + " ";
        // A bad number too: the host is checked first, so its dialog wins.
        f.port = "abc";
        const DialogText dialog = dialog_of(validate_tcp_connection_settings(f));
        if (row.accepted) {
            // An accepted host passes its check, so the bad port decides the dialog; with a good
            // port, the host comes back without the blanks.
            EXPECT_EQ(dialog, TCP_PARAMS);
            f.port = "502";
            EXPECT_EQ(value_of(validate_tcp_connection_settings(f)).host, row.host);
        } else {
            // A rejected host gets the address dialog, whose text says the port belongs in its own
            // field.
            EXPECT_EQ(dialog.title, "Direccion TCP");
            EXPECT_NE(dialog.text.find("el puerto va en \"Puerto:\""), std::string::npos) << dialog.text;
            EXPECT_NE(dialog.text.find("direccion IP o el nombre del equipo"), std::string::npos) << dialog.text;
        }
    }
}

}  // namespace
}  // namespace velmora
