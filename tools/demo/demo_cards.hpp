#pragma once

#include "cardsim/rtu_bus_sim.hpp"
#include "cardsim/tcp_card_sim.hpp"

namespace velmora {

class ModbusRelayApp;

// The virtual cards of the demo: an RS-485 bus with cards 1, 2 and 3 at 9600 baud whose
// frames take their real wire time, and a Modbus TCP card (unit 1) on 127.0.0.1. They run
// until the object is destroyed.
class DemoCards {
public:
    static constexpr int RTU_BAUD = 9600;
    static constexpr int TCP_UNIT_ID = 1;

    DemoCards();

    RtuBusSim bus;
    TcpCardSim tcp;

    // Fills the window for them: the bus's port selected at its rate, card rows 2 and 3 added
    // so that IDs 1, 2 and 3 are in the table, and the TCP card's host and port entered.
    void fill_window(ModbusRelayApp& app) const;
};

}  // namespace velmora
