#include "jobs/rtu_jobs.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "common/errors.hpp"
#include "jobs/card_results_hook.hpp"
#include "jobs/retries.hpp"
#include "jobs/unexpected_error.hpp"
#include "rtu/bus.hpp"
#include "rtu/frames.hpp"
#include "rtu/response_timing_port.hpp"

namespace velmora {

namespace {

std::string card_number(const CardConfig& card) { return std::to_string(card.index + 1); }

// One run of the relay sequence: the counters and the port live here, on the job thread.
class SequenceRun {
public:
    SequenceRun(const SequenceSettings& settings, RtuJobContext& ctx)
        : settings_(settings), ctx_(ctx), results_(ctx.card_results, ctx.events, ResultsSide::rtu) {}

    bool fatal_failure = false;

    // Everything from taking serial_lock to releasing it. A SerialError or any other error
    // that nothing below catches leaves through here with the lock already released.
    void run() {
        std::unique_lock lock(ctx_.shared.serial_lock);
        port_ = ctx_.shared._open_serial_locked(settings_.port, settings_.baud_rate);
        ctx_.events.post(ev::Status{"Secuencia en ejecucion"});

        try {
            initial_switch_off();
            cycles_loop();
            if (settings_.turn_off_on_stop) final_switch_off();
        } catch (const SerialDisconnectedError&) {
            // The adapter is gone: nothing more can be sent, and the port must not stay the
            // shared one, or the next start would trip over the dead descriptor.
            ctx_.shared._close_serial_locked();
            throw;
        }
        lock.unlock();
    }

    // A failure that ends the run: sets the flag and posts the text.
    void fatal(const std::string& text) {
        fatal_failure = true;
        ctx_.events.post(ev::Fatal{text});
    }

private:
    void post_log(std::string text) { ctx_.events.post(ev::Log{std::move(text)}); }

    void initial_switch_off() {
        // A mask of 0 is never refused for a stop, so a stop that came while the port opened
        // still leaves every card prepared (off).
        for (const CardConfig& card : settings_.cards) {
            if (!send_with_retries(card, 0, "Apagado inicial de tarjeta " + card_number(card))) {
                fatal("No se pudo preparar la tarjeta " + card_number(card) + ", ID " + std::to_string(card.slave_id) +
                      ".");
                ctx_.stop_event.set();
                return;
            }
        }
    }

    void cycles_loop() {
        ManualResetEvent& stop = ctx_.stop_event;
        const int total = static_cast<int>(settings_.cards.size()) * RELAY_COUNT;
        while (!stop.is_set()) {
            int step = 0;
            for (const CardConfig& card : settings_.cards) {
                if (stop.is_set()) break;
                for (int bit = 0; bit < RELAY_COUNT; ++bit) {
                    if (stop.is_set()) break;
                    ++step;
                    const std::string description = "Tarjeta " + card_number(card) + ", K" + std::to_string(bit + 1) +
                                                    "/bit " + std::to_string(bit);
                    ctx_.events.post(ev::Relay{card.index, card.slave_id, bit, step, total});
                    if (!send_with_retries(card, 1U << bit, description)) {
                        if (!stop.is_set()) {
                            fatal("Secuencia detenida: " + description + " fallo tres veces.");
                            stop.set();
                        }
                        break;
                    }
                    if (stop.wait_for(settings_.pause_s)) break;
                }
                // The card under test goes off after every way out of its relay loop: after
                // K8, after a stop and after a failed relay.
                if (!send_with_retries(card, 0, "Apagado de tarjeta " + card_number(card))) {
                    if (!stop.is_set()) {
                        fatal("No se pudo apagar la tarjeta " + card_number(card) + ", ID " +
                              std::to_string(card.slave_id) + ".");
                        stop.set();
                    }
                    break;
                }
            }
            // A cycle during which a stop came is not counted, even with all its writes done.
            if (stop.is_set()) break;
            ++cycles_;
            ctx_.events.post(ev::Cycles{cycles_});
            if (!settings_.repeat) break;
        }
    }

    // One try per card, uncounted and blind to the stop signal: the last chance to leave
    // every relay off.
    void final_switch_off() {
        for (const CardConfig& card : settings_.cards) {
            ResponseTimingPort timed(*port_);
            try {
                write(timed, card, 0);
            } catch (const std::runtime_error& exc) {  // timeout, runtime and serial-port errors
                results_.extra(card.index, card.slave_id, CardResultsHook::failed(exc));
                post_log("No se confirmo apagado final del ID " + std::to_string(card.slave_id) + ": " + exc.what());
                if (dynamic_cast<const SerialDisconnectedError*>(&exc)) throw;
                continue;
            }
            double time = 0.0;
            results_.extra(card.index, card.slave_id, AttemptOutcome::confirmed, one_time(timed.response_s(), time));
            ctx_.events.post(ev::Mask{card.index, 0});
        }
    }

    // The reply deadline of the next write. Once a stop has come, the writes still to be made
    // (switch-offs, which a stop never refuses) share one deadline counted from the stop; when
    // it is spent, each card is still sent its frame but given only the time a prompt ack
    // needs, so that a bus of silent cards cannot hold a stop or a close for long.
    double reply_timeout() const {
        const ManualResetEvent& stop = ctx_.stop_event;
        if (!stop.is_set()) return RESPONSE_TIMEOUT_S;
        const double left = stop.set_at() + RESPONSE_TIMEOUT_S - monotonic_s();
        return std::max(left, fc15_reply_allowance_s(settings_.baud_rate));
    }

    void write(SerialPort& port, const CardConfig& card, unsigned mask) {
        write_relay_mask(port, card.slave_id, mask, ctx_.shared.reply_guard, reply_timeout(),
                         [this](double seconds) { return ctx_.stop_event.wait_for(seconds); });
    }

    bool send_with_retries(const CardConfig& card, unsigned mask, const std::string& description) {
        return with_retries(ctx_.stop_event, mask != 0, [&](int attempt) {
            ResponseTimingPort timed(*port_);
            try {
                write(timed, card, mask);
            } catch (const std::runtime_error& exc) {  // timeout, runtime and serial-port errors
                ++errors_;
                results_.counted(ev::Errors{errors_}, card.index, card.slave_id, CardResultsHook::failed(exc));
                post_log(description + ", ID " + std::to_string(card.slave_id) + ", intento " +
                         std::to_string(attempt) + "/" + std::to_string(MAX_RETRIES) + ": " + exc.what());
                // No retry can reach a card through an adapter that has gone: the run ends.
                if (dynamic_cast<const SerialDisconnectedError*>(&exc)) throw;
                // A stop ended the wait for a trustworthy ack: another attempt now would meet
                // the same doubt, so the stop ends this write like it ends a retry delay.
                if (dynamic_cast<const UnconfirmedAckError*>(&exc)) return Attempt::give_up;
                return Attempt::failed;
            }
            ++successful_;
            double time = 0.0;
            results_.counted(ev::Successful{successful_}, card.index, card.slave_id, AttemptOutcome::confirmed,
                             one_time(timed.response_s(), time));
            ctx_.events.post(ev::Mask{card.index, static_cast<int>(mask)});
            if (attempt > 1)
                post_log(description + ", ID " + std::to_string(card.slave_id) + ", confirmado en intento " +
                         std::to_string(attempt) + ".");
            return Attempt::confirmed;
        });
    }

    const SequenceSettings& settings_;
    RtuJobContext& ctx_;
    std::shared_ptr<SerialPort> port_;
    CardResultsHook results_;
    long long successful_ = 0;
    long long errors_ = 0;
    long long cycles_ = 0;
};

// Holding register 8 of one card, tried MAX_RETRIES times with plain sleeps between tries.
int read_code_with_retries(SerialPort& port, const CardConfig& card, const std::string& phase, RtuJobContext& ctx) {
    std::string last_error;
    CardResultsHook results(ctx.card_results, ctx.events, ResultsSide::rtu);
    for (int attempt = 1; attempt <= MAX_RETRIES; ++attempt) {
        ResponseTimingPort timed(port);
        try {
            const int code = read_holding_register(timed, card.slave_id, BAUD_RATE_REGISTER);
            double time = 0.0;
            results.extra(card.index, card.slave_id, AttemptOutcome::confirmed, one_time(timed.response_s(), time));
            return code;
        } catch (const std::runtime_error& exc) {  // timeout, runtime and serial-port errors
            results.extra(card.index, card.slave_id, CardResultsHook::failed(exc));
            last_error = exc.what();
            ctx.events.post(ev::Log{phase + ", ID " + std::to_string(card.slave_id) + ", intento " +
                                    std::to_string(attempt) + "/" + std::to_string(MAX_RETRIES) + ": " + last_error});
            if (attempt < MAX_RETRIES) ctx.sleep(RETRY_DELAY_S);
        }
    }
    throw std::runtime_error("ID " + std::to_string(card.slave_id) + " no pudo verificarse: " + last_error);
}

// "a; b; c": the failure texts of the cards that could not be verified.
std::string join_failures(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += "; ";
        out += parts[i];
    }
    return out;
}

}  // namespace

void _sequence_worker(const SequenceSettings& settings, RtuJobContext& ctx) {
    SequenceRun run(settings, ctx);
    try {
        run.run();
    } catch (const SerialDisconnectedError& exc) {
        // The run dropped the shared port before it released the lock.
        run.fatal("Error del puerto " + settings.port + ": adaptador desconectado (" + exc.what() + ")");
    } catch (const SerialError& exc) {
        // The run's lock was released while leaving it; take it again only to forget the
        // port, so that the next job opens the device anew.
        try {
            std::lock_guard lock(ctx.shared.serial_lock);
            ctx.shared._close_serial_locked();
        } catch (const std::exception&) {
            // serial_port is none whether or not the close succeeded; the fatal below says why.
        }
        run.fatal("Error del puerto " + settings.port + ": " + exc.what());
    } catch (...) {
        run.fatal(unexpected_text(std::current_exception()));
    }
    ctx.events.post(ev::SequenceFinished{run.fatal_failure});
}

void _manual_worker(const std::string& port_name, int baud_rate, int card_index, int slave_id, int target_mask,
                    RtuJobContext& ctx) {
    try {
        {
            std::lock_guard lock(ctx.shared.serial_lock);
            auto port = ctx.shared._open_serial_locked(port_name, baud_rate);
            ResponseTimingPort timed(*port);
            CardResultsHook results(ctx.card_results, ctx.events, ResultsSide::rtu);
            try {
                // A manual command cannot be stopped: a wait for late replies is a plain sleep.
                write_relay_mask(timed, slave_id, static_cast<unsigned>(target_mask), ctx.shared.reply_guard);
            } catch (const std::runtime_error& exc) {
                // The write was made and failed; a port that would not open is no attempt at the card.
                results.extra(static_cast<std::size_t>(card_index), slave_id, CardResultsHook::failed(exc));
                if (dynamic_cast<const SerialDisconnectedError*>(&exc)) ctx.shared._close_serial_locked();
                throw;
            }
            double time = 0.0;
            results.extra(static_cast<std::size_t>(card_index), slave_id, AttemptOutcome::confirmed,
                          one_time(timed.response_s(), time));
        }
        ctx.events.post(ev::ManualSuccess{card_index, slave_id, target_mask});
    } catch (const std::runtime_error& exc) {  // timeout, runtime and serial-port errors
        ctx.events.post(ev::ManualError{"Tarjeta " + std::to_string(card_index + 1) + ", ID " +
                                        std::to_string(slave_id) + ": " + exc.what()});
    } catch (...) {
        ctx.events.post(ev::ManualError{unexpected_text(std::current_exception())});
    }
    ctx.events.post(ev::ManualFinished{});
}

void _baud_change_worker(const std::string& port_name, int current_baud, int target_baud,
                         const std::vector<CardConfig>& cards, RtuJobContext& ctx) {
    try {
        const int current_code = rs485_baud_code_or_throw(current_baud);
        const int target_code = rs485_baud_code_or_throw(target_baud);
        bool broadcast_sent = false;

        std::unique_lock lock(ctx.shared.serial_lock);
        auto port = ctx.shared._open_serial_locked(port_name, current_baud);

        for (const CardConfig& card : cards) {
            const int code = read_code_with_retries(*port, card, "Comprobacion previa", ctx);
            if (code != current_code) {
                const std::string reported = code >= 0 && code < static_cast<int>(RS485_BAUD_RATES.size())
                                                 ? std::to_string(RS485_BAUD_RATES[code])
                                                 : "codigo " + std::to_string(code);
                throw std::runtime_error("El ID " + std::to_string(card.slave_id) + " reporta " + reported + ", no " +
                                         std::to_string(current_baud) + " baudios. No se envio ningun cambio.");
            }
        }
        ctx.events.post(
            ev::BaudChangeProgress{"Velocidad actual confirmada en " + std::to_string(cards.size()) + " tarjeta(s)."});

        if (current_baud != target_baud) {
            broadcast_baud_change(*port, target_baud);
            broadcast_sent = true;
            // The cards store the new code and switch their UART; give them that time before
            // the port's rate changes under them.
            ctx.sleep(BAUD_CHANGE_SETTLE_S);
            // The cards may already listen at the target rate while the port does not: the
            // text tells the user to select that rate and verify again.
            const auto switch_failed = [&](const std::exception& exc) {
                return std::runtime_error("La orden ya fue enviada a las relevadoras, pero el puerto " + port_name +
                                          " no pudo cambiar a " + std::to_string(target_baud) +
                                          ". Seleccione esa velocidad e intente verificar nuevamente: " + exc.what());
            };
            try {
                set_serial_baud(*port, target_baud, ctx.sleep);
            } catch (const ValueError& exc) {
                throw switch_failed(exc);
            } catch (const SerialError& exc) {
                throw switch_failed(exc);
            }
            ctx.events.post(ev::BaudActive{target_baud});
            ctx.events.post(
                ev::BaudChangeProgress{"Orden enviada; verificando a " + std::to_string(target_baud) + " baudios..."});
        }

        std::vector<std::string> failures;
        std::vector<int> confirmed_ids;
        for (const CardConfig& card : cards) {
            try {
                const int code = read_code_with_retries(*port, card, "Verificacion posterior", ctx);
                if (code != target_code)
                    failures.push_back("ID " + std::to_string(card.slave_id) + " devolvio codigo " +
                                       std::to_string(code));
                else
                    confirmed_ids.push_back(card.slave_id);
            } catch (const std::runtime_error& exc) {
                failures.push_back(exc.what());
            }
        }
        if (!failures.empty()) {
            const std::string detail = join_failures(failures);
            if (broadcast_sent)
                throw std::runtime_error("El cambio a " + std::to_string(target_baud) +
                                         " fue enviado, pero no pudo confirmarse en todas las tarjetas: " + detail);
            throw std::runtime_error("No se pudo confirmar el baud: " + detail);
        }
        ctx.events.post(ev::BaudChangeSuccess{target_baud, std::move(confirmed_ids)});
        lock.unlock();
    } catch (const std::runtime_error& exc) {  // timeout, runtime and serial-port errors
        ctx.events.post(ev::BaudChangeError{exc.what()});
    } catch (const ValueError& exc) {
        ctx.events.post(ev::BaudChangeError{exc.what()});
    } catch (...) {
        ctx.events.post(ev::BaudChangeError{unexpected_text(std::current_exception())});
    }
    ctx.events.post(ev::BaudChangeFinished{});
}

}  // namespace velmora
