#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/traffic_log.hpp"

namespace velmora {

// The "Detalle" of a captured RTU frame: what a technician reads off the wire, decoded.
// Requests (sent) and replies (received) of the three functions we use, exception replies and
// broadcasts are spelled out; the discarded kinds say why the locator passed them over.
std::string describe_rtu_traffic(std::span<const std::uint8_t> bytes, TrafficDirection direction, TrafficMark mark);

}  // namespace velmora
