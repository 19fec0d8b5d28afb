#pragma once

// The RTU jobs' surroundings over the virtual RS-485 bus: the real termios port on its
// pseudo-terminal, shared as in the window, the job's queue and stop signal, and a recorder of
// what the job posts. Each test starts `sim` with the cards it needs.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "cardsim/rtu_bus_sim.hpp"
#include "common/event_queue.hpp"
#include "common/manual_reset_event.hpp"
#include "rtu/posix_serial.hpp"
#include "rtu/shared_serial_port.hpp"
#include "support/event_recorder.hpp"

namespace velmora::test {

class VirtualBusFixture : public ::testing::Test {
protected:
    std::unique_ptr<RtuBusSim> sim;
    PosixSerialFacility facility;
    EventQueue queue;
    // A pseudo-terminal has no board behind it that boots when the port opens.
    SharedSerialPort shared{facility, queue, [](double) {}};
    ManualResetEvent stop;
    EventRecorder rec{queue};

    void TearDown() override {
        std::lock_guard lock(shared.serial_lock);
        shared._close_serial_locked();
    }
};

}  // namespace velmora::test
