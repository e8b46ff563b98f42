#pragma once

#include <array>
#include <memory>

#include <asio.hpp>
#include <spdlog/logger.h>

#include "server/core/InviteLimiter.h"

namespace oskel::server {

class SessionServer;

// The UDP rendezvous: answers "cserver" probes with the address and port they came
// from, and relays "avinvite" records to the addressee's TCP connections after writing
// the sender's public address into them, at most InvitesPerSecond from one source
// address and to one addressee (what is over is dropped and counted). Runs on the
// network thread.
class UdpRendezvous {
public:
    UdpRendezvous(asio::io_context& io, SessionServer& sessions, std::shared_ptr<spdlog::logger> log);

    // Throws asio::system_error when the port cannot be bound.
    void open(const asio::ip::udp::endpoint& endpoint);
    void close();
    std::uint16_t port() const;
    // Invitations relayed per second per source address and per addressee; 0: no bound.
    void setInviteRate(int perSecond) { limiter_.setRate(perSecond); }
    std::uint64_t droppedInvites() const { return limiter_.dropped(); }

private:
    void doReceive();
    void handle(std::size_t size);

    asio::io_context& io_;
    SessionServer& sessions_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<asio::ip::udp::socket> socket_;
    asio::ip::udp::endpoint sender_;
    std::array<std::uint8_t, 2048> buffer_{};
    InviteLimiter limiter_;
    std::chrono::steady_clock::time_point lastDropLog_{};
};

} // namespace oskel::server
