/*
 * Runs the RTU traffic log over a real termios port opened on the pseudo-terminal of an RtuBusSim,
 * with CapturingSerialPort recording what passes through it into a TrafficLog. The simulated bus
 * adds the request's echo, three stray bytes and a frame from another card before each reply,
 * delays bytes by their wire time, and spoils card 2's CRC. seen(log, after) reads only Rtu
 * entries newer than a sequence number, so the failing exchange is checked apart from the good
 * one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cardsim/rtu_bus_sim.hpp"
#include "common/errors.hpp"
#include "jobs/traffic_feed.hpp"
#include "rtu/bus.hpp"
#include "rtu/capturing_serial_port.hpp"
#include "rtu/posix_serial_port.hpp"

namespace velmora {
namespace {

struct Seen {
    TrafficMark mark;
    std::string detalle;
    double since_ms;
};

std::vector<Seen> seen(const TrafficLog& log, std::uint64_t after) {
    std::vector<TrafficEntry> entries;
    log.take_since(TrafficChannel::Rtu, after, entries);
    std::vector<Seen> out;
    for (const TrafficEntry& e : entries) out.push_back({e.mark, make_traffic_row(e, log).detalle, e.since_request_ms});
    return out;
}

std::vector<TrafficMark> marks(const std::vector<Seen>& s) {
    std::vector<TrafficMark> out;
    for (const Seen& x : s) out.push_back(x.mark);
    return out;
}

// The real termios port on the virtual bus's pseudo-terminal, with the adapter's echo, line
// noise and another card's frame before every reply, and card 2 answering with a bad CRC.
TEST(TrafficOnVirtualBus, DiscardedBytesCarryTheirMarksAndTheReplyItsTime) {
    RtuBusSim sim({1, 2}, 19200);
    sim.set_echo(true);
    sim.set_stray_bytes(3);
    sim.set_foreign_frame(true);
    sim.set_wire_time(true);
    RtuCardFaults bad;
    bad.bad_crc = true;
    sim.set_card_faults(2, bad);

    TrafficLog log;
    CapturingSerialPort port(PosixSerialPort::open(sim.slave_path(), 19200), log);

    write_relay_mask(port, 1, 0x01);
    const auto good = seen(log, 0);
    EXPECT_EQ(marks(good), (std::vector<TrafficMark>{TrafficMark::Request, TrafficMark::Echo, TrafficMark::Discarded,
                                                     TrafficMark::OtherCard, TrafficMark::Reply}));
    ASSERT_EQ(good.size(), 5u);
    EXPECT_EQ(good[0].detalle, "ID 1 FC15 mascara 0x01");
    EXPECT_EQ(good[1].detalle, "eco de la peticion");
    EXPECT_EQ(good[2].detalle, "bytes descartados");
    EXPECT_EQ(good[3].detalle, "trama de otra tarjeta (ID 2)");
    EXPECT_EQ(good[4].detalle, "ID 1 respuesta FC15");
    // At 19200 baud with wire time: 10 request + 8 reply bytes and two gaps at least, well
    // inside the reply deadline.
    const double wire_ms = (10 + 3 + 8 + 8) * 11.0 / 19200 * 1000.0;
    EXPECT_GE(good[4].since_ms, wire_ms * 0.9);
    EXPECT_LT(good[4].since_ms, RESPONSE_TIMEOUT_S * 1000.0);

    // Remembering the last sequence here lets seen() return only the entries of the exchange with
    // card 2.
    const std::uint64_t before = log.last_seq(TrafficChannel::Rtu);
    // The reply with the bad CRC is logged but not accepted, so no valid reply arrives and the
    // call ends in TimeoutError.
    EXPECT_THROW(write_relay_mask(port, 2, 0x01), TimeoutError);
    const auto failed = seen(log, before);
    EXPECT_EQ(marks(failed), (std::vector<TrafficMark>{TrafficMark::Request, TrafficMark::Echo, TrafficMark::Discarded,
                                                       TrafficMark::OtherCard, TrafficMark::BadCrc}));
    ASSERT_EQ(failed.size(), 5u);
    // The other card's frame carries an ID other than the addressed card's: 2 while talking to
    // card 1, 3 while talking to card 2.
    EXPECT_EQ(failed[3].detalle, "trama de otra tarjeta (ID 3)");
    EXPECT_EQ(failed[4].detalle, "CRC incorrecto");
    EXPECT_EQ(sim.card(2)->writes, 1u) << "the card applied the write; only its reply was spoilt";
}

}  // namespace
}  // namespace velmora
