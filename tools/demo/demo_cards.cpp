/*
 * Starts the demo's simulated cards and points the window at them. The bus runs cards 1 to 3 with
 * wire timing, and the TCP card takes a free port. fill_window copies the bus path, rate, card ids
 * and TCP address into the tabs.
 */
#include "demo/demo_cards.hpp"

#include <QString>

#include "app/modbus_relay_app.hpp"
#include "ui/rtu_tab.hpp"
#include "ui/tcp_tab.hpp"

namespace velmora {

DemoCards::DemoCards() : bus({1, 2, 3}, RTU_BAUD), tcp(TCP_UNIT_ID, 0) { bus.set_wire_time(true); }

void DemoCards::fill_window(ModbusRelayApp& app) const {
    RtuTab& rtu = app.rtu();
    app.refresh_ports();
    rtu.port_var.set(QString::fromStdString(bus.slave_path()));
    rtu.baud_var.set(QString::number(RTU_BAUD));
    rtu.add_rtu_card();
    rtu.add_rtu_card();
    // These are the existing first row plus the two rows just added.
    for (int row = 0; row < 3; ++row) rtu.card_id_vars[row].set(QString::number(row + 1));

    TcpTab& t = app.tcp();
    t.tcp_host_var.set(QString::fromStdString(tcp.host()));
    t.tcp_port_var.set(QString::number(tcp.port()));
    t.tcp_unit_id_var.set(QString::number(TCP_UNIT_ID));
}

}  // namespace velmora
