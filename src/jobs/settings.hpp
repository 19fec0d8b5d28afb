#pragma once

#include <string>
#include <vector>

namespace velmora {

// Immutable values built only by the validation and copied into the job that gets them.

struct CardConfig {
    int index;     // 0-based row of the card table; shown as index + 1
    int slave_id;  // 1..31
    bool operator==(const CardConfig&) const = default;
};

struct SequenceSettings {
    std::string port;
    int baud_rate;
    double pause_s;
    bool repeat;
    bool turn_off_on_stop;
    std::vector<CardConfig> cards;
    bool operator==(const SequenceSettings&) const = default;
};

struct TcpConnectionSettings {
    std::string host;
    int port;
    int unit_id;
    double timeout_s;
    bool operator==(const TcpConnectionSettings&) const = default;
};

struct TcpSequenceSettings {
    TcpConnectionSettings connection;
    double pause_s;
    bool repeat;
    bool turn_off_on_stop;
    bool operator==(const TcpSequenceSettings&) const = default;
};

inline constexpr int CARD_COUNT = 31;  // rows of the RTU card table
// The slave ids a card takes: 1 to 31 (0 is the broadcast address).
inline constexpr int MIN_SLAVE_ID = 1;
inline constexpr int MAX_SLAVE_ID = 31;
inline constexpr int MAX_RETRIES = 3;
inline constexpr double RETRY_DELAY_S = 0.1;
inline constexpr double BAUD_CHANGE_SETTLE_S = 0.15;

}  // namespace velmora
