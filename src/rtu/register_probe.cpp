#include "rtu/register_probe.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "rtu/frames.hpp"
#include "rtu/reply_locator.hpp"

namespace velmora {

std::optional<RegisterReply> probe_holding_register(SerialPort& port, int slave_id, int register_address,
                                                    double timeout_s) {
    // Address, function, register (big-endian), count 1 (big-endian): the same request as
    // read_holding_register, so that a card cannot tell a probe from a read.
    const std::array<std::uint8_t, 6> request = {static_cast<std::uint8_t>(slave_id & 0xFF),
                                                 FC_READ_HOLDING,
                                                 static_cast<std::uint8_t>((register_address >> 8) & 0xFF),
                                                 static_cast<std::uint8_t>(register_address & 0xFF),
                                                 0x00,
                                                 0x01};
    // Whatever is still waiting (a late reply to the previous probe, noise) belongs to no one.
    port.reset_input_buffer();
    port.write(add_crc(request));
    port.drain();
    std::vector<std::uint8_t> frame;
    try {
        frame = read_holding_register_response(port, slave_id, timeout_s);
    } catch (const TimeoutError&) {
        return std::nullopt;
    }
    // The locator only hands over frames of this id with a good CRC and a known shape.
    if (frame[1] == (FC_READ_HOLDING | EXCEPTION_BIT)) return RegisterReply{true, frame[2]};
    if (frame.size() != 7 || frame[2] != 2)
        throw std::runtime_error("ID " + std::to_string(slave_id) + ": respuesta FC03 inesperada: " + byte_dump(frame));
    return RegisterReply{false, (frame[3] << 8) | frame[4]};
}

}  // namespace velmora
