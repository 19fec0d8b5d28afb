#include "rtu/response_timing_port.hpp"

#include <gtest/gtest.h>

#include "rtu/bus.hpp"
#include "rtu/frames.hpp"
#include "support/scripted_port.hpp"

namespace velmora {
namespace {

// Every look at the clock moves it on by one millisecond.
double ticking_clock() {
    static double now = 0.0;
    return now += 0.001;
}

std::vector<std::uint8_t> fc15_reply(std::uint8_t id) {
    const std::uint8_t body[] = {id, 0x0F, 0x00, 0x00, 0x00, 0x08};
    return add_crc(body);
}

TEST(ResponseTimingPort, TimesFromTheDrainToTheReadThatCompletedTheReply) {
    testing::ScriptedPort port;
    // The echo of the request, a turn with nothing, then the reply in two pieces.
    port.on_write = [](const std::vector<std::uint8_t>& request) {
        const auto reply = fc15_reply(5);
        return std::deque<std::vector<std::uint8_t>>{
            request, {}, {reply.begin(), reply.begin() + 3}, {reply.begin() + 3, reply.end()}};
    };
    ResponseTimingPort timed(port, &ticking_clock);
    EXPECT_FALSE(timed.response_s());
    write_relay_mask(timed, 5, 0x04);
    // Three reads after the drain, each one tick: the last one ends the exchange.
    ASSERT_TRUE(timed.response_s());
    EXPECT_NEAR(*timed.response_s(), 0.003, 1e-9);
    EXPECT_EQ(port.written.size(), 1u);
    EXPECT_EQ(port.written[0][7], 0x04);

    // A silent card: the next request forgets the previous exchange's time.
    port.on_write = nullptr;
    EXPECT_THROW(write_relay_mask(timed, 5, 0x08), TimeoutError);
    EXPECT_FALSE(timed.response_s());
}

TEST(ResponseTimingPort, PassesEveryOtherCallThrough) {
    testing::ScriptedPort port("/dev/ttyUSB7", 9600);
    ResponseTimingPort timed(port);
    EXPECT_EQ(timed.name(), "/dev/ttyUSB7");
    timed.set_baudrate(19200);
    EXPECT_EQ(timed.baudrate(), 19200);
    timed.reset_input_buffer();
    timed.reset_output_buffer();
    EXPECT_TRUE(timed.is_open());
    timed.close();
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(port.journal, (std::vector<std::string>{"set_baudrate 19200", "reset_input", "reset_output", "close"}));
    port.fail_on = "drain";
    const std::uint8_t frame[] = {1, 2};
    timed.write(frame);
    EXPECT_THROW(timed.drain(), SerialError);
    EXPECT_FALSE(timed.response_s());
}

}  // namespace
}  // namespace velmora
