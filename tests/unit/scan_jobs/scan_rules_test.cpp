// The pure rules of the card search: its inputs, the automatic probe deadline and how a
// card that answered is classed.

#include <gtest/gtest.h>

#include "jobs/scan_jobs.hpp"
#include "jobs/scan_validation.hpp"

namespace velmora {
namespace {

// Baseline texts that pass every check: bus-only rates and a blank time-out. Each table row edits
// only one or two fields, so the dialog it gets comes from that edit alone.
ScanFieldTexts fields() {
    ScanFieldTexts f;
    f.port = "/dev/ttyUSB0";
    f.baud = "9600";
    f.rates = SCAN_RATES_BUS_ONLY;
    f.first_id = "1";
    f.last_id = "31";
    f.timeout = "";
    return f;
}

// Returns the DialogText held by the result, or a placeholder pair when settings came back. An
// unexpected success then shows as a readable mismatch in EXPECT_EQ instead of a
// bad_variant_access.
DialogText dialog_of(const Validated<ScanSettings>& result) {
    if (const auto* d = std::get_if<DialogText>(&result)) return *d;
    return {"<no dialog>", ""};
}

// Expected dialogs shared by several rows. Each pairs the title naming the field with its message.
const DialogText FIRST_NOT_INT{"ID desde", "El ID inicial no es valido."};
const DialogText FIRST_RANGE{"ID desde", "El ID inicial debe estar entre 1 y 31."};
const DialogText LAST_NOT_INT{"ID hasta", "El ID final no es valido."};
const DialogText LAST_RANGE{"ID hasta", "El ID final debe estar entre 1 y 31."};
const DialogText REVERSED{"ID hasta", "El ID final no puede ser menor que el ID inicial."};
const DialogText TIMEOUT_NOT_INT{"Timeout por ID",
                                 "El timeout por ID debe ser un numero entero, o vacio (automatico)."};
const DialogText TIMEOUT_RANGE{"Timeout por ID", "El timeout por ID debe estar entre 10 y 10000 ms."};

TEST(ScanValidation, BadFieldsGiveTheDialogOfTheFirstOneInOrder) {
    struct Row {
        const char* name;
        void (*edit)(ScanFieldTexts&);
        DialogText expected;
    };
    // The rows together fix the order of the checks: port, bus rate, first id, last id, reversed
    // range, then time-out. A port of only spaces counts as empty and wins over the bad first id.
    // "-3" parses as an integer, so it is a range fault, while "1.5" and "" are not integers at
    // all.
    const Row rows[] = {
        {"empty port, checked before everything",
         [](ScanFieldTexts& f) { f.port = "  ", f.first_id = "x"; },
         {"Puerto", "Seleccione el puerto COM del adaptador RS485."}},
        {"bus rate that is no rate",
         [](ScanFieldTexts& f) { f.baud = "9601"; },
         {"Baud RS485", "El baud rate seleccionado no es valido."}},
        {"first id zero", [](ScanFieldTexts& f) { f.first_id = "0"; }, FIRST_RANGE},
        {"first id 32", [](ScanFieldTexts& f) { f.first_id = "32"; }, FIRST_RANGE},
        {"first id negative is a range fault", [](ScanFieldTexts& f) { f.first_id = "-3"; }, FIRST_RANGE},
        {"first id with a decimal point", [](ScanFieldTexts& f) { f.first_id = "1.5"; }, FIRST_NOT_INT},
        {"first id empty", [](ScanFieldTexts& f) { f.first_id = ""; }, FIRST_NOT_INT},
        {"first id wins over a bad last id", [](ScanFieldTexts& f) { f.first_id = "a", f.last_id = "b"; },
         FIRST_NOT_INT},
        {"last id 32", [](ScanFieldTexts& f) { f.last_id = "32"; }, LAST_RANGE},
        {"last id letters", [](ScanFieldTexts& f) { f.last_id = "treinta"; }, LAST_NOT_INT},
        {"range upside down", [](ScanFieldTexts& f) { f.first_id = "9", f.last_id = "8"; }, REVERSED},
        {"range checks come before the time-out", [](ScanFieldTexts& f) { f.last_id = "0", f.timeout = "x"; },
         LAST_RANGE},
        {"time-out with a decimal point", [](ScanFieldTexts& f) { f.timeout = "75.5"; }, TIMEOUT_NOT_INT},
        {"time-out 9 ms", [](ScanFieldTexts& f) { f.timeout = "9"; }, TIMEOUT_RANGE},
        {"time-out 10001 ms", [](ScanFieldTexts& f) { f.timeout = "10001"; }, TIMEOUT_RANGE},
        {"time-out negative", [](ScanFieldTexts& f) { f.timeout = "-100"; }, TIMEOUT_RANGE},
    };
    // Each row starts from a fresh baseline so edits from earlier rows never pile up.
    for (const Row& row : rows) {
        ScanFieldTexts f = fields();
        row.edit(f);
        EXPECT_EQ(dialog_of(validate_scan_settings(f)), row.expected) << row.name;
    }

    // With otherwise good texts, a missing serial facility alone yields its own dialog.
    ScanFieldTexts f = fields();
    f.facility_available = false;
    EXPECT_EQ(dialog_of(validate_scan_settings(f)), serial_facility_missing_dialog());
}

TEST(ScanValidation, GoodFieldsGiveTheSettingsWithTheBusRateSearchedFirst) {
    ScanFieldTexts f = fields();
    f.port = " /dev/ttyUSB1 ";
    f.baud = "19200";
    f.rates = SCAN_RATES_ALL;
    // " +07" is accepted as 7: blanks, a plus sign and a leading zero are all tolerated. The
    // time-out " 250 " becomes 0.25 s. The rate list starts with the bus rate 19200, then the
    // other rates ascending, with 19200 not repeated.
    f.first_id = " +07";
    f.last_id = "7";
    f.timeout = " 250 ";
    const auto all = validate_scan_settings(f);
    ASSERT_TRUE(std::holds_alternative<ScanSettings>(all)) << dialog_of(all).text;
    EXPECT_EQ(std::get<ScanSettings>(all),
              (ScanSettings{"/dev/ttyUSB1", 19200, {19200, 1200, 2400, 4800, 9600, 38400, 57600, 115200}, 7, 7, 0.25}));

    f.rates = SCAN_RATES_BUS_ONLY;
    // Both ends of the 10 to 10000 ms range are accepted.
    for (const char* limit : {"10", "10000"}) {
        f.timeout = limit;
        EXPECT_TRUE(std::holds_alternative<ScanSettings>(validate_scan_settings(f))) << limit;
    }
    // An empty or all-blank time-out gives nullopt (automatic), and bus-only rates give just the
    // bus rate.
    for (const char* automatic : {"", "   "}) {
        f.timeout = automatic;
        const auto bus_only = validate_scan_settings(f);
        ASSERT_TRUE(std::holds_alternative<ScanSettings>(bus_only));
        EXPECT_EQ(std::get<ScanSettings>(bus_only).baud_rates, std::vector<int>{19200});
        EXPECT_EQ(std::get<ScanSettings>(bus_only).timeout_s, std::nullopt) << "blank means automatic";
    }
}

TEST(ScanTimeout, AutomaticDeadlineIsTheProbesWireTimeAndTwoGapsPlusTheCardsAllowance) {
    // Request 8 bytes and reply 7, 11 bits each; gaps of 3.5 characters up to 19200 baud
    // and 1.75 ms above; 50 ms for the card.
    struct Row {
        int rate;
        double seconds;
        int shown_ms;
    };
    // Worked: at 9600, 165/9600 = 0.0171875 s on the wire plus 77/9600 = 0.0080208 s of gaps plus
    // 0.05 gives 0.0752083 s, shown as 76 ms. The shown milliseconds are rounded up: at 1200 the
    // total is 0.25167 s, shown as 252. 7*11 is the two 3.5-character gaps.
    const Row rows[] = {
        {1200, 15 * 11 / 1200.0 + 7 * 11 / 1200.0 + 0.050, 252},
        {9600, 15 * 11 / 9600.0 + 7 * 11 / 9600.0 + 0.050, 76},
        {19200, 15 * 11 / 19200.0 + 7 * 11 / 19200.0 + 0.050, 63},
        {38400, 15 * 11 / 38400.0 + 2 * 0.00175 + 0.050, 58},
        {115200, 15 * 11 / 115200.0 + 2 * 0.00175 + 0.050, 55},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(scan_auto_timeout_s(row.rate), row.seconds, 1e-9) << row.rate;
        EXPECT_EQ(scan_auto_timeout_ms(row.rate), row.shown_ms) << row.rate;
    }
    // A chosen time-out is used as is, whatever the probe rate. An automatic one is worked out for
    // the rate being probed (1200 here), not for the bus rate 9600.
    const ScanSettings chosen{"p", 9600, {9600}, 1, 31, 0.2};
    EXPECT_EQ(scan_timeout_s(chosen, 1200), 0.2) << "a chosen time-out holds at every rate";
    const ScanSettings automatic{"p", 9600, {9600}, 1, 31, std::nullopt};
    EXPECT_EQ(scan_timeout_s(automatic, 1200), scan_auto_timeout_s(1200));
}

TEST(ScanState, ACardIsClassedByTheRateItAnsweredAtAndTheCodeItHolds) {
    struct Row {
        ev::ScanFound found;
        const char* text;
    };
    const Row rows[] = {
        {{4, 9600, false, 3}, "En el bus"},       {{4, 19200, false, 4}, "A otro baud"},
        {{4, 9600, false, 4}, "Codigo distinto"}, {{4, 19200, false, 3}, "Codigo distinto"},
        {{4, 9600, false, 9}, "Codigo distinto"}, {{4, 9600, false, 0x0103}, "Codigo distinto"},
        {{4, 9600, true, 2}, "Excepcion 0x02"},   {{4, 1200, true, 0x0B}, "Excepcion 0x0B"},
    };
    // With bus rate 9600: code 3 at the bus rate is "En el bus", and code 4 at another rate is "A
    // otro baud". Code 4 at the bus rate, code 3 at another rate, and any other code are "Codigo
    // distinto"; 0x0103 shows the whole code is compared. An exception shows its code as two
    // uppercase hex digits at any rate.
    for (const Row& row : rows)
        EXPECT_EQ(scan_state_text(row.found, 9600), row.text) << row.found.baud_rate << " code " << row.found.code;
}

// Groups with the same rate are merged: 19200 {12, 3} and {3} give {3, 12}, sorted and without the
// repeat. Groups come out in ascending rate, and the group already at the bus rate 9600 is left
// out.
TEST(RescueSettings, StrandedCardsAreGroupedByRateAndTheBusRateIsNeverMoved) {
    const auto settings =
        rescue_settings("/dev/ttyUSB0", 9600, {{19200, {12, 3}}, {1200, {5}}, {19200, {3}}, {9600, {1}}});
    ASSERT_TRUE(std::holds_alternative<RescueSettings>(settings));
    EXPECT_EQ(std::get<RescueSettings>(settings),
              (RescueSettings{"/dev/ttyUSB0", 9600, {{1200, {5}}, {19200, {3, 12}}}}));

    const DialogText nothing{"Mover al baud del bus",
                             "No hay tarjetas encontradas a otro baud. Busque tarjetas primero."};
    // Nothing to move gives the same dialog: no groups, only groups at the bus rate, or a group
    // with no ids.
    for (const auto& stranded : {std::vector<RescueGroup>{}, std::vector<RescueGroup>{{9600, {1, 2}}},
                                 std::vector<RescueGroup>{{19200, {}}}}) {
        const auto none = rescue_settings("/dev/ttyUSB0", 9600, stranded);
        ASSERT_TRUE(std::holds_alternative<DialogText>(none));
        EXPECT_EQ(std::get<DialogText>(none), nothing);
    }
}

TEST(RescueResult, TextNamesTheIdsThatAnswerAndThoseThatDoNot) {
    // Each list of ids appears only when it is non-empty, joined with ", ", after the rate the
    // cards were moved to.
    EXPECT_EQ(rescue_result_text({9600, {3, 12}, {}}), "Tarjetas movidas a 9600 baudios; responden: IDs 3, 12.");
    EXPECT_EQ(rescue_result_text({9600, {3}, {7}}),
              "Tarjetas movidas a 9600 baudios; responden: IDs 3; no responden: IDs 7.");
    EXPECT_EQ(rescue_result_text({19200, {}, {7, 8}}), "Tarjetas movidas a 19200 baudios; no responden: IDs 7, 8.");
}

}  // namespace
}  // namespace velmora
