#pragma once

#include <array>
#include <cstdint>

namespace velmora {

// Facts of Modbus and of the relay card that both transports share.

// Relays K1..K8 are coils 0..7 of the card; bit n of a relay mask is coil n.
inline constexpr int RELAY_COUNT = 8;

inline constexpr std::uint8_t FC_READ_COILS = 0x01;
inline constexpr std::uint8_t FC_READ_HOLDING = 0x03;
inline constexpr std::uint8_t FC_WRITE_SINGLE_REGISTER = 0x06;
inline constexpr std::uint8_t FC_WRITE_MULTIPLE_COILS = 0x0F;
inline constexpr std::uint8_t EXCEPTION_BIT = 0x80;

// The PDU that writes a relay mask: FC15, first coil 0x0000, count 0x0008, one data byte
// holding the mask's low 8 bits. RTU puts the slave id before it and the CRC after it; TCP
// puts the MBAP header before it. Its first five bytes are also what the card echoes back.
inline constexpr std::size_t RELAY_MASK_PDU_SIZE = 7;
inline constexpr std::size_t RELAY_MASK_ACK_SIZE = 5;
constexpr std::array<std::uint8_t, RELAY_MASK_PDU_SIZE> relay_mask_write_pdu(unsigned mask) {
    return {FC_WRITE_MULTIPLE_COILS,
            0x00,
            0x00,
            0x00,
            static_cast<std::uint8_t>(RELAY_COUNT),
            0x01,
            static_cast<std::uint8_t>(mask & 0xFFU)};
}

}  // namespace velmora
