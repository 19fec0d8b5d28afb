#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/traffic_log.hpp"

namespace velmora {

// The "Detalle" of a captured Modbus TCP message: transaction id, unit id and the function
// decoded, e.g. "tid 17 unidad 1 FC01 leer 8 coils".
std::string describe_tcp_traffic(std::span<const std::uint8_t> bytes, TrafficDirection direction, TrafficMark mark);

}  // namespace velmora
