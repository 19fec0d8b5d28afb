// Reads the port that libmodbus bound with the socket API, so this test includes it directly.
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "tcp/modbus_tcp_client.hpp"

using namespace velmora;

namespace {

// An independent Modbus TCP server: libmodbus on 127.0.0.1 with coils 0..7 and holding
// registers 1..3, answering one connection until the client hangs up.
class LibmodbusServer {
public:
    LibmodbusServer() {
        // Port 0 lets the system pick a free port, which is read back below.
        ctx_ = modbus_new_tcp("127.0.0.1", 0);
        // Eight coils from address 0 and three holding registers from address 1, with no discrete
        // inputs or input registers.
        mapping_ = modbus_mapping_new_start_address(0, 8, 0, 0, 1, 3, 0, 0);
        if (ctx_ == nullptr || mapping_ == nullptr) throw std::runtime_error("libmodbus set-up failed");
        // A backlog of one is enough, since serve accepts only a single connection.
        listen_fd_ = modbus_tcp_listen(ctx_, 1);
        if (listen_fd_ < 0) throw std::runtime_error(modbus_strerror(errno));
        sockaddr_in address{};
        socklen_t len = sizeof address;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &len);
        // The port is known only after binding, through getsockname on the listening socket.
        port_ = ntohs(address.sin_port);
        // The thread starts last, once every member serve uses is set.
        thread_ = std::thread([this] { serve(); });
    }

    ~LibmodbusServer() {
        // Normally the thread has ended with the client's hang-up; this wakes it otherwise.
        ::shutdown(listen_fd_, SHUT_RDWR);
        // The connection is stored by the server thread, so it is read atomically; it stays -1 if
        // no client ever connected.
        const int conn = conn_fd_.load();
        if (conn >= 0) ::shutdown(conn, SHUT_RDWR);
        thread_.join();
        // The context owns the accepted connection; the listening socket is closed on its own
        // next.
        modbus_close(ctx_);
        ::close(listen_fd_);
        modbus_mapping_free(mapping_);
        modbus_free(ctx_);
    }

    int port() const { return port_; }

    // Bit n of the mask sets coil n; bits above 7 are ignored. The mutex keeps this from
    // interleaving with a reply.
    void set_coils(unsigned mask) {
        std::lock_guard lock(mutex_);
        for (int bit = 0; bit < 8; ++bit) mapping_->tab_bits[bit] = (mask >> bit) & 1;
    }

    unsigned coils() {
        std::lock_guard lock(mutex_);
        unsigned mask = 0;
        for (int bit = 0; bit < 8; ++bit) mask |= (mapping_->tab_bits[bit] != 0 ? 1u : 0u) << bit;
        return mask;
    }

    void set_registers(std::uint16_t first, std::uint16_t second, std::uint16_t third) {
        std::lock_guard lock(mutex_);
        mapping_->tab_registers[0] = first;
        mapping_->tab_registers[1] = second;
        mapping_->tab_registers[2] = third;
    }

private:
    // Only one connection is served; once it breaks, the thread ends.
    void serve() {
        const int conn = modbus_tcp_accept(ctx_, &listen_fd_);
        if (conn < 0) return;
        conn_fd_.store(conn);
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            const int rc = modbus_receive(ctx_, query);
            if (rc == -1) return;  // hang-up or broken connection
            // A zero result gives nothing to answer, so the loop reads on without replying.
            if (rc == 0) continue;
            std::lock_guard lock(mutex_);
            // Replying under the mutex lets set_coils and coils see a mask either wholly before or
            // wholly after a request.
            modbus_reply(ctx_, query, rc, mapping_);
        }
    }

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<int> conn_fd_{-1};
    std::mutex mutex_;
    std::thread thread_;
};

}  // namespace

TEST(ModbusTcpClientWithLibmodbus, ReadsAndWritesCoilsAndReadsRegisters) {
    LibmodbusServer server;
    // 0x82 sets coils 1 and 7.
    server.set_coils(0x82);
    server.set_registers(1, 502, 1);
    ModbusTcpClient client("127.0.0.1", server.port(), 1, 5.0);
    ScopedConnection scope(client);

    EXPECT_EQ(client.read_relay_mask(), 0x82);
    client.write_relay_mask(0x5A);
    EXPECT_EQ(server.coils(), 0x5Au);
    EXPECT_EQ(client.verify_relay_mask(0x5A), 0x5A);
    // Only eight coils exist, so 0x1FF reads back as 0xFF on the server.
    client.write_relay_mask(0x1FF);
    EXPECT_EQ(server.coils(), 0xFFu);
    client.write_relay_mask(0x00);
    EXPECT_EQ(server.coils(), 0x00u);

    // The registers start at address 1, so reading three from 1 gives all of them and one from 2
    // gives the middle one.
    EXPECT_EQ(client.read_holding_registers(1, 3), (std::vector<std::uint16_t>{1, 502, 1}));
    EXPECT_EQ(client.read_holding_registers(2, 1), (std::vector<std::uint16_t>{502}));
    // Register 4 is outside the mapping: libmodbus answers exception 2, illegal data address.
    try {
        client.read_holding_registers(1, 4);
        FAIL() << "a read past the mapping was accepted";
    } catch (const ModbusTcpError& exc) {
        EXPECT_STREQ(exc.what(), "Excepcion Modbus 0x02");
    }
}
