#include "jobs/scan_jobs.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "jobs/settings.hpp"
#include "jobs/unexpected_error.hpp"
#include "rtu/bus.hpp"
#include "rtu/frames.hpp"
#include "rtu/register_probe.hpp"

namespace velmora {

namespace {

// An FC03 request of one register is 8 bytes; its normal reply 7.
constexpr int FC03_REQUEST_BYTES = 8;
constexpr int FC03_REPLY_BYTES = 7;

std::string join(const std::vector<int>& values, const char* separator = ", ") {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += separator;
        out += std::to_string(values[i]);
    }
    return out;
}

std::string timeout_text(const ScanSettings& s) {
    if (s.timeout_s) return std::to_string(static_cast<int>(std::lround(*s.timeout_s * 1000.0))) + " ms";
    int low = scan_auto_timeout_ms(s.baud_rates.front());
    int high = low;
    for (int rate : s.baud_rates) {
        low = std::min(low, scan_auto_timeout_ms(rate));
        high = std::max(high, scan_auto_timeout_ms(rate));
    }
    if (low == high) return "automatico, " + std::to_string(low) + " ms";
    return "automatico, " + std::to_string(low) + " a " + std::to_string(high) + " ms";
}

std::string found_text(const ev::ScanFound& f, int bus_baud) {
    std::string text =
        "Tarjeta encontrada: ID " + std::to_string(f.slave_id) + " a " + std::to_string(f.baud_rate) + " baudios, ";
    if (f.exception) return text + "excepcion Modbus " + hex2(f.code) + ".";
    return text + "codigo " + std::to_string(f.code) + " (" + scan_state_text(f, bus_baud) + ").";
}

// One run of the search; the counts live here, on the job thread.
class ScanRun {
public:
    ScanRun(const ScanSettings& settings, ScanJobContext& ctx)
        : s_(settings),
          ctx_(ctx),
          per_rate_(settings.last_id - settings.first_id + 1),
          total_(per_rate_ * static_cast<int>(settings.baud_rates.size())) {}

    // Everything from taking serial_lock to releasing it; a serial-port error forgets the
    // port (the adapter is most likely gone) before it leaves.
    void run() {
        std::lock_guard lock(ctx_.shared.serial_lock);
        try {
            auto port = ctx_.shared._open_serial_locked(s_.port, s_.bus_baud);
            for (std::size_t r = 0; r < s_.baud_rates.size() && !stopped_; ++r) search_rate(*port, r);
            set_serial_baud(*port, s_.bus_baud, ctx_.sleep);
        } catch (const SerialError&) {
            try {
                ctx_.shared._close_serial_locked();
            } catch (const std::exception&) {
                // serial_port is none whether or not the close succeeded.
            }
            throw;
        }
    }

    std::string end_text() const {
        const std::string cards = std::to_string(found_) + " tarjeta(s) encontrada(s)";
        if (stopped_)
            return "Busqueda detenida: " + std::to_string(done_) + " de " + std::to_string(total_) + " consultas, " +
                   cards + ".";
        return "Busqueda terminada: " + std::to_string(done_) + " consultas, " + cards + ".";
    }

private:
    void search_rate(SerialPort& port, std::size_t r) {
        const int rate = s_.baud_rates[r];
        if (ctx_.stop_event.is_set()) {
            stopped_ = true;
            return;
        }
        set_serial_baud(port, rate, ctx_.sleep);
        ctx_.events.post(ev::ScanStatus{"Buscando tarjetas a " + std::to_string(rate) + " baudios..."});
        const double timeout = scan_timeout_s(s_, rate);
        for (int id = s_.first_id; id <= s_.last_id; ++id) {
            // A stop takes effect between probes: the one under way ends within its deadline.
            if (ctx_.stop_event.is_set()) {
                stopped_ = true;
                return;
            }
            std::optional<RegisterReply> reply;
            try {
                reply = probe_holding_register(port, id, BAUD_RATE_REGISTER, timeout);
            } catch (const SerialError&) {
                throw;
            } catch (const std::runtime_error& exc) {
                // A frame of this id with a good CRC and a wrong shape: no code to report.
                ctx_.events.post(ev::Log{std::string(exc.what()) + " (a " + std::to_string(rate) + " baudios)"});
            }
            ++done_;
            if (reply) {
                ++found_;
                const ev::ScanFound found{id, rate, reply->exception, reply->value};
                ctx_.events.post(found);
                ctx_.events.post(ev::Log{found_text(found, s_.bus_baud)});
            }
            ctx_.events.post(ev::ScanProgress{done_, total_, found_, remaining_s(r, id)});
        }
    }

    // What is left if no other card answers: the probes at this rate after `id`, and every
    // later rate's probes and rate switch.
    double remaining_s(std::size_t r, int id) const {
        double left = (s_.last_id - id) * scan_timeout_s(s_, s_.baud_rates[r]);
        for (std::size_t later = r + 1; later < s_.baud_rates.size(); ++later)
            left += per_rate_ * scan_timeout_s(s_, s_.baud_rates[later]) + BAUD_SWITCH_WAIT_S;
        return left;
    }

    const ScanSettings& s_;
    ScanJobContext& ctx_;
    const int per_rate_;
    const int total_;
    int done_ = 0;
    int found_ = 0;
    bool stopped_ = false;
};

// Holding register 8 of a moved card at the bus rate, tried MAX_RETRIES times as the baud
// change verifies its cards. Serial-port errors go on: the adapter is gone.
std::optional<int> read_moved_code(SerialPort& port, int slave_id, ScanJobContext& ctx) {
    for (int attempt = 1; attempt <= MAX_RETRIES; ++attempt) {
        try {
            return read_holding_register(port, slave_id, BAUD_RATE_REGISTER);
        } catch (const SerialError&) {
            throw;
        } catch (const std::runtime_error& exc) {  // time-out, exception reply, unexpected reply
            ctx.events.post(ev::Log{"Verificacion al baud del bus, ID " + std::to_string(slave_id) + ", intento " +
                                    std::to_string(attempt) + "/" + std::to_string(MAX_RETRIES) + ": " + exc.what()});
            if (attempt < MAX_RETRIES) ctx.sleep(RETRY_DELAY_S);
        }
    }
    return std::nullopt;
}

}  // namespace

double scan_auto_timeout_s(int baud_rate) {
    return (FC03_REQUEST_BYTES + FC03_REPLY_BYTES) * rtu_char_time_s(baud_rate) + 2 * rtu_frame_gap_s(baud_rate) +
           SCAN_CARD_ALLOWANCE_S;
}

int scan_auto_timeout_ms(int baud_rate) {
    // A nanosecond of slack keeps an exact whole millisecond from rounding up to the next.
    return static_cast<int>(std::ceil(scan_auto_timeout_s(baud_rate) * 1000.0 - 1e-6));
}

double scan_timeout_s(const ScanSettings& settings, int baud_rate) {
    return settings.timeout_s ? *settings.timeout_s : scan_auto_timeout_s(baud_rate);
}

ScanState scan_state(const ev::ScanFound& found, int bus_baud) {
    if (found.exception) return ScanState::Exception;
    const auto code = RS485_BAUD_CODE(found.baud_rate);
    if (!code || found.code != *code) return ScanState::CodeMismatch;
    return found.baud_rate == bus_baud ? ScanState::OnBus : ScanState::OtherBaud;
}

std::string scan_state_text(const ev::ScanFound& found, int bus_baud) {
    switch (scan_state(found, bus_baud)) {
        case ScanState::OnBus:
            return "En el bus";
        case ScanState::OtherBaud:
            return "A otro baud";
        case ScanState::CodeMismatch:
            return "Codigo distinto";
        case ScanState::Exception:
            break;
    }
    return "Excepcion " + hex2(found.code);
}

void _scan_worker(const ScanSettings& settings, ScanJobContext& ctx) {
    std::vector<int> rates(settings.baud_rates.begin(), settings.baud_rates.end());
    ctx.events.post(ev::Log{"Busqueda de tarjetas en " + settings.port + ": " + join(rates) + " baudios; IDs " +
                            std::to_string(settings.first_id) + " a " + std::to_string(settings.last_id) +
                            "; timeout por ID " + timeout_text(settings) + "."});
    ScanRun run(settings, ctx);
    std::string end;
    try {
        run.run();
        end = run.end_text();
    } catch (const SerialError& exc) {
        end = "Busqueda interrumpida. Error del puerto " + settings.port + ": " + exc.what();
    } catch (...) {
        end = "Busqueda interrumpida. " + unexpected_text(std::current_exception());
    }
    ctx.events.post(ev::ScanStatus{end});
    ctx.events.post(ev::Log{end});
    ctx.events.post(ev::ScanFinished{});
}

void _rescue_worker(const RescueSettings& settings, ScanJobContext& ctx) {
    try {
        const int bus_code = rs485_baud_code_or_throw(settings.bus_baud);
        ev::RescueResult result{settings.bus_baud, {}, {}};
        {
            std::lock_guard lock(ctx.shared.serial_lock);
            try {
                auto port = ctx.shared._open_serial_locked(settings.port, settings.bus_baud);
                for (const RescueGroup& group : settings.groups) {
                    set_serial_baud(*port, group.baud_rate, ctx.sleep);
                    // Broadcast, as the bus baud change sends it: every card at this rate
                    // takes the bus rate's code, listed or not.
                    broadcast_baud_change(*port, settings.bus_baud);
                    ctx.events.post(ev::Log{"Orden de cambio a " + std::to_string(settings.bus_baud) +
                                            " baudios enviada a " + std::to_string(group.baud_rate) + " baudios (IDs " +
                                            join(group.slave_ids) + ")."});
                    // The cards store the code and switch their UART before the port moves.
                    ctx.sleep(BAUD_CHANGE_SETTLE_S);
                }
                set_serial_baud(*port, settings.bus_baud, ctx.sleep);
                for (const RescueGroup& group : settings.groups) {
                    for (int id : group.slave_ids) {
                        const std::optional<int> code = read_moved_code(*port, id, ctx);
                        (code && *code == bus_code ? result.answering : result.silent).push_back(id);
                    }
                }
            } catch (const SerialError&) {
                try {
                    ctx.shared._close_serial_locked();
                } catch (const std::exception&) {
                    // serial_port is none whether or not the close succeeded.
                }
                throw;
            }
        }
        ctx.events.post(ev::Log{rescue_result_text(result)});
        ctx.events.post(std::move(result));
    } catch (const SerialError& exc) {
        const std::string text = "Error del puerto " + settings.port + ": " + exc.what();
        ctx.events.post(ev::Log{"Mover al baud del bus interrumpido. " + text});
        ctx.events.post(ev::RescueError{text});
    } catch (...) {
        // Runtime and value errors carry their own text; anything else is unexpected.
        std::string text;
        try {
            throw;
        } catch (const std::runtime_error& exc) {
            text = exc.what();
        } catch (const ValueError& exc) {
            text = exc.what();
        } catch (...) {
            text = unexpected_text(std::current_exception());
        }
        ctx.events.post(ev::Log{"Mover al baud del bus interrumpido. " + text});
        ctx.events.post(ev::RescueError{text});
    }
    ctx.events.post(ev::RescueFinished{});
}

std::string rescue_result_text(const ev::RescueResult& result) {
    std::string text = "Tarjetas movidas a " + std::to_string(result.baud_rate) + " baudios";
    if (!result.answering.empty()) text += "; responden: IDs " + join(result.answering);
    if (!result.silent.empty()) text += "; no responden: IDs " + join(result.silent);
    return text + ".";
}

}  // namespace velmora
