// The socket calls of the virtual TCP card live only here, so the rest of the simulator stays
// free of platform networking.
#include "cardsim/tcp_card_sim.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velmora {

namespace {

// The MBAP header holds transaction id, protocol id, length and unit id; its length field counts
// the unit id plus the PDU.
constexpr std::size_t MBAP_SIZE = 7;
constexpr std::uint8_t RELAY_COILS = 8;

// Reads a big-endian 16-bit field at offset at; the caller must already have checked that at + 1
// lies inside b.
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// An exception reply is the function code with its high bit set, then the code: fc 0x0F with code
// 0x02 gives 0x8F 0x02.
std::vector<std::uint8_t> exception_pdu(std::uint8_t fc, std::uint8_t code) {
    return {static_cast<std::uint8_t>(fc | 0x80), code};
}

}  // namespace

// Binds to loopback only. Port 0 lets the system pick one, and getsockname then reads the chosen
// port back so that port() reports it.
TcpCardSim::TcpCardSim(int unit_id, int port) {
    if (unit_id < 0 || unit_id > 255) throw std::invalid_argument("unit id out of 0..255");
    if (port < 0 || port > 65535) throw std::invalid_argument("port out of 0..65535");
    st_.unit_id = unit_id;

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
        // errno is saved before close, which may overwrite it.
        const int err = errno;
        ::close(listen_fd_);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);

    // The eventfd wakes the service thread out of poll at shutdown; it must exist before the
    // thread starts, because run polls it.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        ::close(listen_fd_);
        throw std::runtime_error("eventfd failed");
    }
    thread_ = std::thread([this] { run(); });
}

// stop_ is set under the lock before the eventfd is signalled, so the woken thread sees it at the
// top of its loop; the write is retried on EINTR.
TcpCardSim::~TcpCardSim() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    const std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The descriptors are closed only after the join, because the thread polls them until it
    // exits.
    if (thread_.joinable()) thread_.join();
    ::close(wake_fd_);
    ::close(listen_fd_);
}

TcpCardState TcpCardSim::state() const {
    std::lock_guard lk(mu_);
    return st_;
}

void TcpCardSim::set_coils(std::uint8_t coils) {
    std::lock_guard lk(mu_);
    st_.coils = coils;
}

void TcpCardSim::set_write_log(bool on) {
    std::lock_guard lk(mu_);
    log_on_ = on;
}

std::vector<std::uint8_t> TcpCardSim::write_log() const {
    std::lock_guard lk(mu_);
    return log_;
}

void TcpCardSim::set_reported_unit(std::optional<int> unit) {
    std::lock_guard lk(mu_);
    reported_unit_ = unit;
}

void TcpCardSim::set_driver_fault(bool on) {
    std::lock_guard lk(mu_);
    driver_fault_ = on;
}

void TcpCardSim::set_readback_xor(std::uint8_t mask, std::optional<int> reads) {
    std::lock_guard lk(mu_);
    xor_mask_ = mask;
    xor_reads_ = reads;
}

void TcpCardSim::set_drop_every(int n) {
    std::lock_guard lk(mu_);
    drop_every_ = n > 0 ? n : 0;
}

void TcpCardSim::set_byte_segments(bool on) {
    std::lock_guard lk(mu_);
    segments_ = on;
}

void TcpCardSim::set_wrong_transaction_id(bool on) {
    std::lock_guard lk(mu_);
    wrong_tid_ = on;
}

void TcpCardSim::set_no_reply(bool on) {
    std::lock_guard lk(mu_);
    no_reply_ = on;
}

void TcpCardSim::set_on_request(std::function<void()> callback) {
    std::lock_guard lk(mu_);
    on_request_ = std::move(callback);
}

bool TcpCardSim::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
    return changes_.wait_for(pred, timeout);
}

void TcpCardSim::notify_changed() { changes_.notify(); }

bool TcpCardSim::stopping() const {
    std::lock_guard lk(mu_);
    return stop_;
}

// Serves each accepted connection to its end before polling the listener again, so a second client
// waits in the listen backlog.
void TcpCardSim::run() {
    while (!stopping()) {
        std::array<pollfd, 2> fds = {{{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
        const int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) continue;                   // EINTR
        if (fds[1].revents & POLLIN) continue;  // stop_ is checked at the top
        if (!(fds[0].revents & POLLIN)) continue;
        const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        const int yes = 1;
        ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        {
            std::lock_guard lk(mu_);
            ++st_.connections;
        }
        notify_changed();
        serve(conn);
        ::close(conn);
    }
}

// Reads exactly n bytes, polling the connection together with the eventfd so that shutdown
// interrupts a blocked read. It returns false on stop, close or error, and out may then be partly
// filled.
bool TcpCardSim::read_exact(int conn, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        std::array<pollfd, 2> fds = {{{conn, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
        const int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) continue;
        // The eventfd is never drained, so after stop it stays readable and every later poll
        // returns at once.
        if (fds[1].revents & POLLIN) return false;
        const ssize_t r = ::recv(conn, out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;  // closed by the client or reset
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// With segments, one byte is sent per call; without, the rest is sent in one call, looping on
// partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
bool TcpCardSim::send_reply(int conn, const std::vector<std::uint8_t>& bytes, bool segments) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t chunk = segments ? 1 : bytes.size() - sent;
        const ssize_t w = ::send(conn, bytes.data() + sent, chunk, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        sent += static_cast<std::size_t>(w);
        if (segments && sent < bytes.size()) {
            // A short pause between the one-byte segments, so that the client really receives
            // them apart rather than coalesced in its socket buffer. Stop cuts it short.
            pollfd p{wake_fd_, POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) return false;
        }
    }
    return true;
}

// Handles requests one after another on one connection: read the header, read the PDU, apply it,
// then read the switches and decide whether and how to reply. handle runs before any fault switch
// is looked at, so dropped and unanswered requests still change the coils.
void TcpCardSim::serve(int conn) {
    std::uint64_t on_this_connection = 0;
    for (;;) {
        std::array<std::uint8_t, MBAP_SIZE> mbap{};
        if (!read_exact(conn, mbap.data(), mbap.size())) return;
        const std::uint16_t tid = static_cast<std::uint16_t>((mbap[0] << 8) | mbap[1]);
        const std::uint16_t protocol = static_cast<std::uint16_t>((mbap[2] << 8) | mbap[3]);
        const std::uint16_t length = static_cast<std::uint16_t>((mbap[4] << 8) | mbap[5]);
        // A header that is not Modbus, or a length no PDU can have: the stream cannot be resynchronised,
        // so the card drops the connection as real devices do.
        if (protocol != 0 || length < 2 || length > 254) return;
        // length counts the unit id, so the PDU is one byte shorter: length 6 gives a 5-byte FC01
        // read. The check length >= 2 guarantees pdu[0] exists for handle.
        std::vector<std::uint8_t> pdu(length - 1U);
        if (!read_exact(conn, pdu.data(), pdu.size())) return;

        std::vector<std::uint8_t> reply_pdu = handle(pdu);
        // Counted per connection. With drop_every 3, the third, sixth and so on request of each
        // connection is applied, and then the connection is closed.
        ++on_this_connection;
        std::function<void()> callback;
        bool drop = false;
        bool no_reply = false;
        bool segments = false;
        bool wrong_tid = false;
        {
            std::lock_guard lk(mu_);
            callback = on_request_;
            drop = drop_every_ > 0 && on_this_connection % static_cast<std::uint64_t>(drop_every_) == 0;
            no_reply = no_reply_;
            segments = segments_;
            wrong_tid = wrong_tid_;
        }
        // The callback runs after the lock is released, so it may call the card's setters or
        // state() without deadlocking.
        if (callback) callback();
        notify_changed();
        if (drop) return;
        if (no_reply) continue;

        // The wrong-id switch answers with tid + 1, which wraps from 0xFFFF to 0.
        const std::uint16_t out_tid = wrong_tid ? static_cast<std::uint16_t>(tid + 1) : tid;
        // The reply length is the PDU plus the unit id byte, and mbap[6] echoes the request's unit
        // id.
        const std::size_t out_len = reply_pdu.size() + 1;
        std::vector<std::uint8_t> msg = {
            static_cast<std::uint8_t>(out_tid >> 8), static_cast<std::uint8_t>(out_tid & 0xFF), 0,      0,
            static_cast<std::uint8_t>(out_len >> 8), static_cast<std::uint8_t>(out_len & 0xFF), mbap[6]};
        msg.insert(msg.end(), reply_pdu.begin(), reply_pdu.end());
        if (!send_reply(conn, msg, segments)) return;
    }
}

// Applies one PDU and builds its reply under the lock. Every PDU counts as a request, and any
// reply whose first byte has the high bit set counts as an exception.
std::vector<std::uint8_t> TcpCardSim::handle(const std::vector<std::uint8_t>& pdu) {
    std::lock_guard lk(mu_);
    ++st_.requests;
    const std::uint8_t fc = pdu[0];
    std::vector<std::uint8_t> out;
    if (fc == 0x01) {
        // A wrong size or a count outside 1..2000 is an illegal value (0x03). A range past coil 7
        // is an illegal address (0x02): start 6 with count 3 gives 9 > 8.
        if (pdu.size() != 5 || be16(pdu, 3) == 0 || be16(pdu, 3) > 2000) {
            out = exception_pdu(fc, 0x03);
        } else if (be16(pdu, 1) + be16(pdu, 3) > RELAY_COILS) {
            out = exception_pdu(fc, 0x02);
        } else {
            std::uint8_t seen = st_.coils;
            // The XOR applies while reads remain, or on every read when no count was given; a
            // remaining count of 0 gives truthful answers.
            if (xor_mask_ != 0 && (!xor_reads_ || *xor_reads_ > 0)) {
                seen ^= xor_mask_;
                if (xor_reads_) --*xor_reads_;
            }
            const unsigned start = be16(pdu, 1);
            const unsigned count = be16(pdu, 3);
            // Here count is at most 8, so one data byte holds the answer. With coils 0b10110100,
            // start 2 and count 3, the shift gives 0b101101, and the mask keeps 0b101.
            const unsigned keep = (1U << count) - 1U;
            out = {fc, 1, static_cast<std::uint8_t>((seen >> start) & keep)};
            ++st_.reads;
        }
    } else if (fc == 0x03) {
        if (pdu.size() != 5 || be16(pdu, 3) == 0 || be16(pdu, 3) > 125) {
            out = exception_pdu(fc, 0x03);
        } else if (be16(pdu, 1) < 1 || be16(pdu, 1) + be16(pdu, 3) - 1 > 3) {
            out = exception_pdu(fc, 0x02);
        } else {
            const std::array<std::uint16_t, 3> regs = {static_cast<std::uint16_t>(reported_unit_.value_or(st_.unit_id)),
                                                       static_cast<std::uint16_t>(port_),
                                                       static_cast<std::uint16_t>(driver_fault_ ? 0 : 1)};
            const unsigned start = be16(pdu, 1);
            const unsigned count = be16(pdu, 3);
            // The byte count is two per register, each register sent high byte first; regs is
            // indexed from register 1.
            out = {fc, static_cast<std::uint8_t>(2 * count)};
            for (unsigned r = start; r < start + count; ++r) {
                out.push_back(static_cast<std::uint8_t>(regs[r - 1] >> 8));
                out.push_back(static_cast<std::uint8_t>(regs[r - 1] & 0xFF));
            }
            ++st_.register_reads;
        }
    } else if (fc == 0x0F) {
        // The byte count at pdu[5] must match the data that follows, so a PDU with one data byte
        // is 7 bytes long.
        if (pdu.size() < 6 || pdu.size() != 6U + pdu[5]) {
            out = exception_pdu(fc, 0x03);
        } else if (be16(pdu, 1) != 0 || be16(pdu, 3) != RELAY_COILS) {
            out = exception_pdu(fc, 0x02);
        } else if (pdu[5] != 1) {
            out = exception_pdu(fc, 0x03);
        } else {
            st_.coils = pdu[6];
            ++st_.writes;
            if (log_on_) log_.push_back(pdu[6]);
            out.assign(pdu.begin(), pdu.begin() + 5);  // function, first coil and count, no data
        }
    } else {
        out = exception_pdu(fc, 0x01);
    }
    if (out[0] & 0x80) ++st_.exceptions;
    return out;
}

}  // namespace velmora
