#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/card_counts.hpp"

namespace velmora {

// The kinds of job-to-window event. The order is that of `EventVariant` below (checked
// at compile time); the kinds of the TCP side begin with `tcp_`, those of the card search with
// `scan_` and `rescue_`.
enum class EventKind : std::uint8_t {
    relay,
    mask,
    successful,
    cycles,
    errors,
    status,
    log,
    fatal,
    sequence_finished,
    manual_success,
    manual_error,
    manual_finished,
    baud_change_progress,
    baud_active,
    baud_change_success,
    baud_change_error,
    baud_change_finished,
    tcp_relay,
    tcp_mask,
    tcp_successful,
    tcp_cycles,
    tcp_errors,
    tcp_health,
    tcp_status,
    tcp_log,
    tcp_fatal,
    tcp_sequence_finished,
    tcp_manual_success,
    tcp_manual_error,
    tcp_manual_finished,
    card_result,
    tcp_card_result,
    scan_status,
    scan_found,
    scan_progress,
    scan_finished,
    rescue_result,
    rescue_error,
    rescue_finished,
};

// Which events of one pump batch may be skipped: an event that only sets fields can go when
// a later event of the batch sets the same fields again (same kind; for `by_card`, the same
// kind and the same card). Events that log, count a cycle, end a job or carry a manual result
// are `never` skipped.
enum class Coalesce : std::uint8_t { never, by_kind, by_card };

// One type per kind: its name, its coalescing rule and its payload fields. A job posts
// `ev::Log{"text"}`, `ev::Mask{card_index, mask}`, `ev::ManualFinished{}` and so on.
namespace ev {

#define VELMORA_EVENT_TRAITS(kind_name, rule)               \
    static constexpr EventKind kind = EventKind::kind_name; \
    static constexpr std::string_view name = #kind_name;    \
    static constexpr Coalesce coalesce = Coalesce::rule

// RTU side.
struct Relay {  // before each relay's write of the RTU sequence
    VELMORA_EVENT_TRAITS(relay, by_kind);
    int card_index;
    int slave_id;
    int bit;
    int step;
    int total;
    bool operator==(const Relay&) const = default;
};
struct Mask {  // a confirmed RTU write
    VELMORA_EVENT_TRAITS(mask, by_card);
    int card_index;
    int mask;
    bool operator==(const Mask&) const = default;
};
struct Successful {
    VELMORA_EVENT_TRAITS(successful, by_kind);
    long long value;
    bool operator==(const Successful&) const = default;
};
struct Cycles {
    VELMORA_EVENT_TRAITS(cycles, never);
    long long value;
    bool operator==(const Cycles&) const = default;
};
struct Errors {
    VELMORA_EVENT_TRAITS(errors, by_kind);
    long long value;
    bool operator==(const Errors&) const = default;
};
struct Status {
    VELMORA_EVENT_TRAITS(status, by_kind);
    std::string text;
    bool operator==(const Status&) const = default;
};
struct Log {
    VELMORA_EVENT_TRAITS(log, never);
    std::string text;
    bool operator==(const Log&) const = default;
};
struct Fatal {
    VELMORA_EVENT_TRAITS(fatal, never);
    std::string text;
    bool operator==(const Fatal&) const = default;
};
struct SequenceFinished {
    VELMORA_EVENT_TRAITS(sequence_finished, never);
    bool fatal;  // the run ended by a fatal failure
    bool operator==(const SequenceFinished&) const = default;
};
struct ManualSuccess {
    VELMORA_EVENT_TRAITS(manual_success, never);
    int card_index;
    int slave_id;
    int mask;
    bool operator==(const ManualSuccess&) const = default;
};
struct ManualError {
    VELMORA_EVENT_TRAITS(manual_error, never);
    std::string text;
    bool operator==(const ManualError&) const = default;
};
struct ManualFinished {
    VELMORA_EVENT_TRAITS(manual_finished, never);
    bool operator==(const ManualFinished&) const = default;
};
struct BaudChangeProgress {
    VELMORA_EVENT_TRAITS(baud_change_progress, never);
    std::string text;
    bool operator==(const BaudChangeProgress&) const = default;
};
struct BaudActive {
    VELMORA_EVENT_TRAITS(baud_active, never);
    long long value;  // the rate the port and the bus now use
    bool operator==(const BaudActive&) const = default;
};
struct BaudChangeSuccess {
    VELMORA_EVENT_TRAITS(baud_change_success, never);
    int baud_rate;
    std::vector<int> confirmed_ids;
    bool operator==(const BaudChangeSuccess&) const = default;
};
struct BaudChangeError {
    VELMORA_EVENT_TRAITS(baud_change_error, never);
    std::string text;
    bool operator==(const BaudChangeError&) const = default;
};
struct BaudChangeFinished {
    VELMORA_EVENT_TRAITS(baud_change_finished, never);
    bool operator==(const BaudChangeFinished&) const = default;
};

// TCP side.
struct TcpRelay {
    VELMORA_EVENT_TRAITS(tcp_relay, by_kind);
    int bit;
    int step;
    int total;
    bool operator==(const TcpRelay&) const = default;
};
struct TcpMask {
    VELMORA_EVENT_TRAITS(tcp_mask, by_kind);
    long long value;  // the mask read back from the card
    bool operator==(const TcpMask&) const = default;
};
struct TcpSuccessful {
    VELMORA_EVENT_TRAITS(tcp_successful, by_kind);
    long long value;
    bool operator==(const TcpSuccessful&) const = default;
};
struct TcpCycles {
    VELMORA_EVENT_TRAITS(tcp_cycles, never);
    long long value;
    bool operator==(const TcpCycles&) const = default;
};
struct TcpErrors {
    VELMORA_EVENT_TRAITS(tcp_errors, by_kind);
    long long value;
    bool operator==(const TcpErrors&) const = default;
};
struct TcpHealth {
    VELMORA_EVENT_TRAITS(tcp_health, by_kind);
    std::string text;
    bool operator==(const TcpHealth&) const = default;
};
struct TcpStatus {
    VELMORA_EVENT_TRAITS(tcp_status, by_kind);
    std::string text;
    bool operator==(const TcpStatus&) const = default;
};
struct TcpLog {
    VELMORA_EVENT_TRAITS(tcp_log, never);
    std::string text;
    bool operator==(const TcpLog&) const = default;
};
struct TcpFatal {
    VELMORA_EVENT_TRAITS(tcp_fatal, never);
    std::string text;
    bool operator==(const TcpFatal&) const = default;
};
struct TcpSequenceFinished {
    VELMORA_EVENT_TRAITS(tcp_sequence_finished, never);
    bool fatal;  // the run ended by a fatal failure
    bool operator==(const TcpSequenceFinished&) const = default;
};
struct TcpManualSuccess {
    VELMORA_EVENT_TRAITS(tcp_manual_success, never);
    int mask;
    std::string health_text;
    std::string description;
    bool operator==(const TcpManualSuccess&) const = default;
};
struct TcpManualError {
    VELMORA_EVENT_TRAITS(tcp_manual_error, never);
    std::string text;
    bool operator==(const TcpManualError&) const = default;
};
struct TcpManualFinished {
    VELMORA_EVENT_TRAITS(tcp_manual_finished, never);
    bool operator==(const TcpManualFinished&) const = default;
};

// Per-card results: a card's totals after an attempt, posted together with the counter the
// attempt adds to (or alone, for an attempt outside the counters).
struct CardResult {
    VELMORA_EVENT_TRAITS(card_result, never);
    CardResultPayload totals;
    bool operator==(const CardResult&) const = default;
};
struct TcpCardResult {
    VELMORA_EVENT_TRAITS(tcp_card_result, never);
    CardResultPayload totals;
    bool operator==(const TcpCardResult&) const = default;
};

// Card search and rescue.
struct ScanStatus {
    VELMORA_EVENT_TRAITS(scan_status, never);
    std::string text;
    bool operator==(const ScanStatus&) const = default;
};
struct ScanFound {  // a card answered the search's read of register 8
    VELMORA_EVENT_TRAITS(scan_found, never);
    int slave_id;
    int baud_rate;   // the rate it answered at
    bool exception;  // it answered with an exception reply
    int code;        // register 8, or the exception code when `exception`
    bool operator==(const ScanFound&) const = default;
};
struct ScanProgress {  // after each probe of the card search
    VELMORA_EVENT_TRAITS(scan_progress, never);
    int done;            // probes made
    int total;           // probes of the whole search
    int found;           // cards found so far
    double remaining_s;  // what the probes left would cost if no card answered them
    bool operator==(const ScanProgress&) const = default;
};
struct ScanFinished {
    VELMORA_EVENT_TRAITS(scan_finished, never);
    bool operator==(const ScanFinished&) const = default;
};
struct RescueResult {  // the moved cards, read back at the bus rate
    VELMORA_EVENT_TRAITS(rescue_result, never);
    int baud_rate;               // the bus rate they were moved to
    std::vector<int> answering;  // ids that answered with the bus rate's code
    std::vector<int> silent;     // ids that did not (or held another code)
    bool operator==(const RescueResult&) const = default;
};
struct RescueError {
    VELMORA_EVENT_TRAITS(rescue_error, never);
    std::string text;
    bool operator==(const RescueError&) const = default;
};
struct RescueFinished {
    VELMORA_EVENT_TRAITS(rescue_finished, never);
    bool operator==(const RescueFinished&) const = default;
};

#undef VELMORA_EVENT_TRAITS

}  // namespace ev

using EventVariant =
    std::variant<ev::Relay, ev::Mask, ev::Successful, ev::Cycles, ev::Errors, ev::Status, ev::Log, ev::Fatal,
                 ev::SequenceFinished, ev::ManualSuccess, ev::ManualError, ev::ManualFinished, ev::BaudChangeProgress,
                 ev::BaudActive, ev::BaudChangeSuccess, ev::BaudChangeError, ev::BaudChangeFinished, ev::TcpRelay,
                 ev::TcpMask, ev::TcpSuccessful, ev::TcpCycles, ev::TcpErrors, ev::TcpHealth, ev::TcpStatus, ev::TcpLog,
                 ev::TcpFatal, ev::TcpSequenceFinished, ev::TcpManualSuccess, ev::TcpManualError, ev::TcpManualFinished,
                 ev::CardResult, ev::TcpCardResult, ev::ScanStatus, ev::ScanFound, ev::ScanProgress, ev::ScanFinished,
                 ev::RescueResult, ev::RescueError, ev::RescueFinished>;

inline constexpr std::size_t EVENT_KIND_COUNT = std::variant_size_v<EventVariant>;

namespace detail {
template <class E, class V>
struct is_alternative;
template <class E, class... T>
struct is_alternative<E, std::variant<T...>> : std::bool_constant<(std::is_same_v<E, T> || ...)> {};

template <std::size_t... I>
constexpr bool kinds_in_variant_order(std::index_sequence<I...>) {
    return ((static_cast<std::size_t>(std::variant_alternative_t<I, EventVariant>::kind) == I) && ...);
}
template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> kind_names(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, EventVariant>::name...};
}
}  // namespace detail

// True for the event types, and only for them.
template <class E>
inline constexpr bool is_event_v = detail::is_alternative<E, EventVariant>::value;

static_assert(detail::kinds_in_variant_order(std::make_index_sequence<EVENT_KIND_COUNT>{}),
              "EventKind and EventVariant list the kinds in the same order");
static_assert(static_cast<std::size_t>(EventKind::rescue_finished) + 1 == EVENT_KIND_COUNT);

inline constexpr std::array<std::string_view, EVENT_KIND_COUNT> EVENT_KIND_NAMES =
    detail::kind_names(std::make_index_sequence<EVENT_KIND_COUNT>{});

constexpr std::string_view event_kind_name(EventKind kind) { return EVENT_KIND_NAMES[static_cast<std::size_t>(kind)]; }

// A job-to-window event: one of the event types. Built only from one of them, so a kind
// that does not exist or a payload of the wrong shape does not compile; the kind is the
// variant's index, with nothing to allocate.
class Event {
public:
    template <class E>
    requires is_event_v<std::remove_cvref_t<E>> Event(E&& event)
        : event_(std::forward<E>(event)) {}  // NOLINT(google-explicit-constructor)

    EventKind kind() const { return static_cast<EventKind>(event_.index()); }
    std::string_view name() const { return event_kind_name(kind()); }

    template <class E>
    requires is_event_v<E>
    bool is() const { return std::holds_alternative<E>(event_); }
    // The payload as its own type; throws std::bad_variant_access for another kind.
    template <class E>
    requires is_event_v<E>
    const E& as() const { return std::get<E>(event_); }
    template <class E>
    requires is_event_v<E>
    const E* get_if() const { return std::get_if<E>(&event_); }

    // Calls `f` with the event as its own type.
    template <class F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), event_);
    }

    bool operator==(const Event&) const = default;

private:
    EventVariant event_;
};

}  // namespace velmora
