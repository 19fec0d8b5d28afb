/*
 * Turns the card-search form's field texts into ScanSettings, and a list of cards found at other
 * rates into RescueSettings. Each returns either the settings or the DialogText of the first
 * problem found, so later checks run only once the earlier fields have passed.
 */
#include "jobs/scan_validation.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "rtu/frames.hpp"

namespace velmora {

namespace {

// Blank means empty or made only of space, tab, LF, VT, FF and CR, so a timeout field of "  "
// still means automatic.
bool is_blank_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

Validated<int> validate_range_id(std::string_view text, const char* title, const char* which) {
    const auto value = parse_int(text);
    if (!value) return DialogText{title, std::string("El ID ") + which + " no es valido."};
    // The range is checked on the parsed value before the cast to int, so a huge number gets the
    // range dialog instead of a wrapped int.
    if (*value < MIN_SLAVE_ID || *value > MAX_SLAVE_ID)
        return DialogText{title, std::string("El ID ") + which + " debe estar entre 1 y 31."};
    return static_cast<int>(*value);
}

}  // namespace

Validated<ScanSettings> validate_scan_settings(const ScanFieldTexts& f) {
    auto port = validate_port(f.facility_available, f.port);
    if (auto* d = std::get_if<DialogText>(&port)) return *d;
    auto baud = validate_baud_rate(f.baud);
    if (auto* d = std::get_if<DialogText>(&baud)) return *d;
    const int bus = std::get<int>(baud);

    std::vector<int> rates;
    // With every rate, the bus rate comes first and the other RS485_BAUD_RATES follow in their own
    // order, with the bus rate skipped so it is searched once. Any text other than the two choices
    // gives the dialog.
    if (f.rates == SCAN_RATES_ALL) {
        rates.push_back(bus);
        for (int rate : RS485_BAUD_RATES)
            if (rate != bus) rates.push_back(rate);
    } else if (f.rates == SCAN_RATES_BUS_ONLY) {
        rates.push_back(bus);
    } else {
        return DialogText{"Velocidades", "Seleccione las velocidades de la busqueda."};
    }

    auto first = validate_range_id(f.first_id, "ID desde", "inicial");
    if (auto* d = std::get_if<DialogText>(&first)) return *d;
    auto last = validate_range_id(f.last_id, "ID hasta", "final");
    if (auto* d = std::get_if<DialogText>(&last)) return *d;
    // Equal ids pass and make a search of a single card.
    if (std::get<int>(last) < std::get<int>(first))
        return DialogText{"ID hasta", "El ID final no puede ser menor que el ID inicial."};

    std::optional<double> timeout;
    if (!is_blank_text(f.timeout)) {
        const auto ms = parse_int(f.timeout);
        if (!ms)
            return DialogText{"Timeout por ID", "El timeout por ID debe ser un numero entero, o vacio (automatico)."};
        // The limits apply to whole milliseconds before conversion: "250" passes and becomes 0.25
        // s, and "5" gets this dialog.
        if (*ms < SCAN_TIMEOUT_MIN_MS || *ms > SCAN_TIMEOUT_MAX_MS)
            return DialogText{"Timeout por ID", "El timeout por ID debe estar entre 10 y 10000 ms."};
        timeout = static_cast<double>(*ms) / 1000.0;
    }
    return ScanSettings{std::get<std::string>(port), bus,    std::move(rates), std::get<int>(first),
                        std::get<int>(last),         timeout};
}

Validated<RescueSettings> rescue_settings(const std::string& port, int bus_baud,
                                          const std::vector<RescueGroup>& stranded) {
    // The std::map keeps rates ascending and each std::set drops repeated ids and sorts them.
    // Groups at the bus rate or at a rate with no RS485 code are skipped.
    std::map<int, std::set<int>> by_rate;
    for (const RescueGroup& group : stranded) {
        if (group.baud_rate == bus_baud || !RS485_BAUD_CODE(group.baud_rate)) continue;
        by_rate[group.baud_rate].insert(group.slave_ids.begin(), group.slave_ids.end());
    }
    // A rate whose groups all had empty id lists is removed, so every group that is built has at
    // least one id.
    std::erase_if(by_rate, [](const auto& entry) { return entry.second.empty(); });
    if (by_rate.empty())
        return DialogText{"Mover al baud del bus", "No hay tarjetas encontradas a otro baud. Busque tarjetas primero."};
    RescueSettings settings{port, bus_baud, {}};
    for (const auto& [rate, ids] : by_rate) settings.groups.push_back({rate, {ids.begin(), ids.end()}});
    return settings;
}

}  // namespace velmora
