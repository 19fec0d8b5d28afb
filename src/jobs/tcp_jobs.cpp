#include "jobs/tcp_jobs.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include "common/errors.hpp"
#include "jobs/card_results_hook.hpp"
#include "jobs/retries.hpp"
#include "rtu/frames.hpp"

namespace velmora {

namespace {

std::string connecting_text(const TcpConnectionSettings& connection) {
    return "Conectando a " + connection.host + ":" + std::to_string(connection.port) + "...";
}

// Holding registers 1..3 of the card: the unit id it reports, the TCP port it reports and
// the outputs-OK flag (1 while the output driver is healthy). Only the unit id and the flag
// decide; the reported port is shown, never compared, since a card behind a port forward
// legitimately reports another one.
std::string health_check(ModbusTcpClient& client, int unit_id) {
    const auto regs = client.read_holding_registers(1, 3);
    const int reported_unit = regs.at(0);
    const int reported_port = regs.at(1);
    const int outputs_ok = regs.at(2);
    if (reported_unit != unit_id) {
        throw ModbusTcpError("El equipo reporto Unit ID " + std::to_string(reported_unit) + "; se esperaba " +
                             std::to_string(unit_id));
    }
    if (outputs_ok != 1) throw ModbusTcpError("El controlador de salidas reporta una falla");
    return "Controlador de salidas OK \u00B7 Unit ID " + std::to_string(reported_unit) + " \u00B7 puerto reportado " +
           std::to_string(reported_port);
}

using Clock = ModbusTcpClient::Clock;

// The end that a stop or a close request gives the rest of a job: one time-out after the
// stop signal was set by a set() made at or after `since`, or nothing while there is none.
// Every connect and exchange of the job ends by then, whatever the card does.
std::optional<Clock::time_point> stop_deadline(const ManualResetEvent& stop, Clock::time_point since,
                                               double timeout_s) {
    const auto stopped_at = stop.set_since(since);
    if (!stopped_at) return std::nullopt;
    const double bounded = timeout_s > 0.0 ? timeout_s : 0.0;
    return *stopped_at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

// The state of one TCP relay sequence run. Private to the job thread.
class TcpSequenceRun {
public:
    TcpSequenceRun(const TcpSequenceSettings& settings, TcpJobContext& ctx)
        : settings_(settings), ctx_(ctx), results_(ctx.card_results, ctx.events, ResultsSide::tcp) {}

    void run() {
        bool fatal = false;
        try {
            steps();
        } catch (const OsError& exc) {
            fatal = true;
            post_fatal(std::string("Error Modbus TCP: ") + exc.what());
        } catch (const ModbusTcpError& exc) {
            fatal = true;
            post_fatal(std::string("Error Modbus TCP: ") + exc.what());
        } catch (const std::exception& exc) {
            fatal = true;
            post_fatal(std::string("Error inesperado: ") + exc.what());
        } catch (...) {
            fatal = true;
            post_fatal("Error inesperado: error desconocido");
        }
        close_client();
        ctx_.events.post(ev::TcpSequenceFinished{fatal});
    }

private:
    void steps() {
        auto& stop = ctx_.tcp_stop_event;

        const std::string health = health_check(connected_client(), settings_.connection.unit_id);
        ctx_.events.post(ev::TcpHealth{health});
        ctx_.events.post(ev::TcpStatus{"Conexion y hardware de salidas OK"});

        if (!send_with_retries(0, "Apagado inicial")) throw ModbusTcpError("No se pudo preparar la tarjeta");

        while (!stop.is_set()) {
            for (int bit = 0; bit < RELAY_COUNT; ++bit) {
                if (stop.is_set()) break;
                const int relay = bit + 1;
                ctx_.events.post(ev::TcpRelay{bit, relay, RELAY_COUNT});
                const std::string description = "K" + std::to_string(relay) + "/bit " + std::to_string(bit);
                if (!send_with_retries(1u << bit, description)) {
                    if (stop.is_set()) break;
                    throw ModbusTcpError("K" + std::to_string(relay) + " fallo despues de " +
                                         std::to_string(MAX_RETRIES) + " intentos");
                }
                if (stop.wait_for(settings_.pause_s)) break;
            }
            // A stop leaves the relay under test as it is; only the final switch-off touches it.
            if (stop.is_set()) break;
            if (!send_with_retries(0, "Apagado al terminar el ciclo")) {
                throw ModbusTcpError("No se pudo apagar la tarjeta");
            }
            ++cycles_;
            ctx_.events.post(ev::TcpCycles{cycles_});
            if (!settings_.repeat) break;
        }

        if (settings_.turn_off_on_stop && !send_with_retries(0, "Apagado final")) {
            ctx_.events.post(ev::TcpLog{"No se pudo confirmar el apagado final."});
        }
    }

    ModbusTcpClient& connected_client() {
        if (!client_) {
            ctx_.events.post(ev::TcpStatus{connecting_text(settings_.connection)});
            auto client = ctx_.new_client(settings_.connection);
            client->set_deadline_limit([this] { return stop_deadline_(); });
            client->connect();
            client_ = std::move(client);
        }
        return *client_;
    }

    // The connection is spent whatever its close reports: a failing close is not allowed to
    // take the finished event or the next attempt with it.
    void close_client() noexcept {
        if (!client_) return;
        try {
            client_->close();
        } catch (...) {
        }
        client_.reset();
    }

    std::optional<Clock::time_point> stop_deadline_() const {
        // The starter clears the signal before the run begins, so any stop counts, also one
        // that came before this thread got going.
        return stop_deadline(ctx_.tcp_stop_event, Clock::time_point::min(), settings_.connection.timeout_s);
    }

    // Up to MAX_RETRIES attempts at a write confirmed by reading the coils back. A stop cuts
    // short the writing of a relay at once. A switch-off (mask 0) goes on after a stop, but
    // only until one time-out after it: its attempts, reconnects and retry waits share that
    // end, and the attempts it leaves no time for are not made.
    bool send_with_retries(unsigned mask, const std::string& description) {
        return with_retries(ctx_.tcp_stop_event, mask != 0, [&](int attempt) {
            if (const auto end = stop_deadline_(); end && Clock::now() >= *end) return Attempt::give_up;
            try {
                ModbusTcpClient& client = connected_client();
                // Each exchange from its request sent to its reply received: the write, then
                // the read-back of the coils.
                ExchangeTimes times;
                times.time([&] { client.write_relay_mask(mask); });
                const int read_back = times.time([&] { return client.verify_relay_mask(mask); });
                ++successful_;
                results_.counted(ev::TcpSuccessful{successful_}, 0, settings_.connection.unit_id,
                                 AttemptOutcome::confirmed, times.span());
                ctx_.events.post(ev::TcpMask{read_back});
                if (attempt > 1) {
                    ctx_.events.post(
                        ev::TcpLog{description + ", confirmado en intento " + std::to_string(attempt) + "."});
                }
                return Attempt::confirmed;
            } catch (const OsError& exc) {
                attempt_failed(description, attempt, exc);
            } catch (const ModbusTcpError& exc) {
                attempt_failed(description, attempt, exc);
            }
            return Attempt::failed;
        });
    }

    void attempt_failed(const std::string& description, int attempt, const std::exception& exc) {
        ++errors_;
        results_.counted(ev::TcpErrors{errors_}, 0, settings_.connection.unit_id, CardResultsHook::failed(exc));
        ctx_.events.post(ev::TcpLog{description + ", intento " + std::to_string(attempt) + "/" +
                                    std::to_string(MAX_RETRIES) + ": " + exc.what()});
        close_client();
    }

    void post_fatal(std::string text) { ctx_.events.post(ev::TcpFatal{std::move(text)}); }

    const TcpSequenceSettings& settings_;
    TcpJobContext& ctx_;
    CardResultsHook results_;
    long long successful_ = 0;
    long long errors_ = 0;
    long long cycles_ = 0;
    std::unique_ptr<ModbusTcpClient> client_;
};

ev::TcpManualSuccess manual_command(ModbusTcpClient& client, const TcpConnectionSettings& settings,
                                    const std::string& action, std::optional<int> bit, ExchangeTimes& times) {
    const std::string health = health_check(client, settings.unit_id);
    int mask = action == "read" ? times.time([&] { return client.read_relay_mask(); }) : client.read_relay_mask();
    std::string description = "Estado leido";
    if (action == "toggle") {
        if (!bit || *bit < 0 || *bit >= RELAY_COUNT) throw ModbusTcpError("Numero de relevador invalido");
        // The target comes from the card's own coils, not from what the window last showed.
        const unsigned target = static_cast<unsigned>(mask) ^ (1u << *bit);
        times.time([&] { client.write_relay_mask(target); });
        mask = times.time([&] { return client.verify_relay_mask(target); });
        description = "K" + std::to_string(*bit + 1) + " conmutado";
    } else if (action == "off") {
        times.time([&] { client.write_relay_mask(0); });
        mask = times.time([&] { return client.verify_relay_mask(0); });
        description = "Todos los relevadores apagados";
    } else if (action != "read") {
        throw ModbusTcpError("Accion TCP desconocida");
    }
    return {mask, health, description};
}

}  // namespace

std::unique_ptr<ModbusTcpClient> _new_tcp_client(const TcpConnectionSettings& settings) {
    return std::make_unique<ModbusTcpClient>(settings.host, settings.port, settings.unit_id, settings.timeout_s);
}

void _tcp_sequence_worker(const TcpSequenceSettings& settings, TcpJobContext& ctx) {
    TcpSequenceRun(settings, ctx).run();
}

void _tcp_manual_worker(const TcpConnectionSettings& settings, const std::string& action, std::optional<int> bit,
                        TcpJobContext& ctx) {
    CardResultsHook results(ctx.card_results, ctx.events, ResultsSide::tcp);
    ExchangeTimes times;
    const Clock::time_point started = Clock::now();
    try {
        auto client = ctx.new_client(settings);
        // A command cannot be stopped, but a close request of the window (which sets the stop
        // signal) must not wait for more than one time-out of it. A stop left set by an earlier
        // sequence does not count; the signal cannot tell it from a close request made in the
        // instant before this thread got going, which then waits for the command's own time-outs.
        client->set_deadline_limit([&ctx, started, timeout_s = settings.timeout_s] {
            return stop_deadline(ctx.tcp_stop_event, started, timeout_s);
        });
        ev::TcpManualSuccess result{};
        {
            // Closed on every way out of this block; on the normal path the close is explicit
            // so that its own failure is reported instead of a success.
            ScopedConnection connection(*client);
            result = manual_command(connection.client(), settings, action, bit, times);
            client->close();
        }
        results.extra(0, settings.unit_id, AttemptOutcome::confirmed, times.span());
        // Posted only once the card's connection is gone.
        ctx.events.post(std::move(result));
    } catch (const OsError& exc) {
        results.extra(0, settings.unit_id, CardResultsHook::failed(exc));
        ctx.events.post(ev::TcpManualError{std::string("Error Modbus TCP: ") + exc.what()});
    } catch (const ModbusTcpError& exc) {
        results.extra(0, settings.unit_id, CardResultsHook::failed(exc));
        ctx.events.post(ev::TcpManualError{std::string("Error Modbus TCP: ") + exc.what()});
    } catch (const std::exception& exc) {
        ctx.events.post(ev::TcpManualError{std::string("Error inesperado: ") + exc.what()});
    } catch (...) {
        ctx.events.post(ev::TcpManualError{"Error inesperado: error desconocido"});
    }
    ctx.events.post(ev::TcpManualFinished{});
}

}  // namespace velmora
